#!/usr/bin/python3
"""Memory of a hidden window, and how fast it comes back.

The app (bench/variant, packed with hide_on_close on and the heavy page of
bench/heavy_page.py as its start page) is started, and 60 s after the
page's load event the proportional set size (PSS) of its whole process tree
is taken: the visible figure. A close request then hides the window (the
close-to-hide path); after BENCH_HIDDEN_SECONDS (default 60) the PSS is
taken again: the hidden figure. A second start of the app shows the window
again (the hand-over to the running instance); the page reports the
wall-clock time of its first painted frame after the visibility change
(two animation frames). The running instance shows the window before it
acknowledges the hand-over, so the time from the second start's end to
that frame is the show-to-first-frame figure; the second start's own time
is a row of its own. The visible figure waits as long as the hidden one:
WebKit gives back some 60 MiB of the heavy page's load at a moment
anywhere in the first minute or so, visible or not (PSS 200 to 270 MiB at
10 s and at 30 s), so a shorter wait would credit that to hiding. BENCH_HIDDEN_RUNS runs (default 1)
give medians. The hidden figure has no target: WebKitGTK 2.50 has no call
that makes a live web process give memory back, and ending the process
would end the site's notifications; bench/endurance_bench.py shows
instead that a hidden window does not grow.

Needs an X display and a session bus; without DISPLAY the script runs
itself inside tools/with-desktop.sh.

Usage: bench/hidden_bench.py [--build DIR] [--rows FILE]
"""

import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import app_bench  # noqa: E402
import bench_server  # noqa: E402
import table  # noqa: E402

TITLE = "Hidden window"
SETTLE = 60.0
SHOW_TARGET_MS = 200
LOAD_TIMEOUT = 60.0


def pack(build, work, url):
    """The bench variant with hide_on_close and `url`, packed by kivo-pack."""
    out = work / "app"
    out.mkdir()
    result = subprocess.run(
        [str(build / "kivo-pack"), "--config", str(HERE / "variant"), "--offline", "--force",
         "--id", "com.kivo.bench.hidden", "--out", str(out),
         "--set", "hide_on_close=true", "--set", f'url="{url}"'],
        capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"kivo-pack failed: {result.stderr}")
    return out / "kivo-bench"


def main_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def one_run(server, subject, hidden_seconds):
    server.reports.clear()
    process, _, _, token = subject.start()
    try:
        if not server.reports.wait(lambda r: r.get("kind") == "heavy", LOAD_TIMEOUT):
            raise RuntimeError("the heavy page did not load")
        time.sleep(SETTLE)
        visible, _, _ = app_bench.tree_memory(process.pid, token)
        window = None
        deadline = time.monotonic() + 10
        while not window and time.monotonic() < deadline:
            window = main_window(process.pid)
            time.sleep(0.1)
        if not window:
            raise RuntimeError("no visible window")
        subprocess.run(["wmctrl", "-i", "-c", hex(int(window))], check=True)
        deadline = time.monotonic() + 10
        while main_window(process.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if main_window(process.pid):
            raise RuntimeError("the window was not hidden")
        app_bench.log("page hidden: " + str(bool(server.reports.wait(lambda r: r.get("kind") == "hidden", 5))))
        time.sleep(hidden_seconds)
        hidden, _, _ = app_bench.tree_memory(process.pid, token)
        shown_at = time.time()
        second = subprocess.run(subject.argv, env=subject.env, capture_output=True, timeout=20)
        if second.returncode != 0:
            raise RuntimeError(f"the second start failed: {second.stderr!r}")
        # The page reported "shown" at the first reveal too.
        handed_over = time.time()
        shown = server.reports.wait(lambda r: r.get("kind") == "shown" and r["at"] >= shown_at * 1000, 10)
        if not shown:
            raise RuntimeError("the page was not shown again")
        # The running instance shows the window, then acknowledges; the
        # second start ends right after.
        return visible, hidden, shown[1]["at"] - handed_over * 1000, 1000 * (handed_over - shown_at)
    finally:
        app_bench.stop_tree(process, token)


def run(build, rows_file):
    runs = app_bench.env_int("BENCH_HIDDEN_RUNS", 1)
    hidden_seconds = app_bench.env_int("BENCH_HIDDEN_SECONDS", 60)
    port = app_bench.start_port()
    work = Path(tempfile.mkdtemp(prefix="kivo-bench-hidden-"))
    server = bench_server.BenchServer(port)
    subject = None
    try:
        binary = pack(build, work, f"http://127.0.0.1:{port}/hidden.html")
        subject = app_bench.Subject("hidden", "app, hidden window", [str(binary)])
        results = []
        for number in range(runs):
            visible, hidden, show_ms, second_ms = one_run(server, subject, hidden_seconds)
            app_bench.log(f"run {number + 1}: visible {visible:.0f} MiB, after {hidden_seconds} s hidden "
                          f"{hidden:.0f} MiB, show to first frame {show_ms:.0f} ms, "
                          f"second start to hand-over {second_ms:.0f} ms")
            results.append((visible, hidden, show_ms, second_ms))
    finally:
        server.stop()
        if subject:
            subject.cleanup()
        shutil.rmtree(work, ignore_errors=True)

    visible = statistics.median(r[0] for r in results)
    hidden = statistics.median(r[1] for r in results)
    show_ms = statistics.median(r[2] for r in results)
    second_ms = statistics.median(r[3] for r in results)
    ratio = hidden / visible
    rows = [
        [TITLE, f"PSS of the process tree after {hidden_seconds} s hidden, heavy page (median of {runs})",
         f"{hidden:.0f} MiB", f"visible {visible:.0f} MiB", f"{ratio:.2f}"],
        [TITLE, f"show to first painted frame after {hidden_seconds} s hidden (median of {runs})",
         f"{show_ms:.0f} ms", "", "", f"< {SHOW_TARGET_MS} ms", "yes" if show_ms < SHOW_TARGET_MS else "no"],
        [TITLE, "  the second start that shows it, exec to its end after the hand-over",
         f"{second_ms:.0f} ms"],
    ]
    rows = [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]
    print(f"hidden/visible PSS: {ratio:.2f} ({hidden:.0f} / {visible:.0f} MiB); "
          f"show to first frame: {show_ms:.0f} ms")
    table.emit(rows_file, rows)


if __name__ == "__main__":
    table.bench_main(__doc__, run)
