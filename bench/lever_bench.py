#!/usr/bin/python3
"""The memory levers: the app with one benchmark switch at a time
(BENCHMARKS.md, "Memory levers") against the app as shipped, in three
parts: the heavy page, the start page against Chromium's app mode, and two
windows.

The start page: each setting and Chromium's app mode, BENCH_LEVER_START_RUNS
starts each, interleaved, the PSS of the tree 5 s after the page's load
event (app_bench.py's memory figure). Two windows: the app packed with
multi_window on; the PSS and the number of web processes 5 s after the first
window's load, and again after a second start has opened a further window,
with a web process per window (as shipped) and with KIVO_BENCH_SHARED_WINDOWS=1.

The heavy page:

Each process loads the start page, then the heavy page (bench/heavy_page.py)
1 + BENCH_LEVER_LOADS times, each load a new navigation to it (the first
warms the caches and is not counted), then stays on it: the PSS of the
process tree 5 s after the last load event, as app_bench.py measures it
(app_bench.tree_memory), and, for the cost, the median time from
navigation start to the load event of the later loads. BENCH_LEVER_ROUNDS
processes per setting, the settings interleaved, their order rotating.

Settings (environment):

    BENCH_LEVERS        "label:VAR=value+VAR=value;..." (default: the levers of BENCHMARKS.md)
    BENCH_LEVER_ROUNDS  processes per setting (default 3)
    BENCH_LEVER_LOADS   counted heavy-page loads per process (default 3)
    BENCH_LEVER_PORT    port of the pages (default 18481; the next one is the second origin)
    BENCH_LEVER_PHASES  which parts: heavy, start, windows (default all three)
    BENCH_LEVER_START_RUNS  start-page runs per setting and of Chromium (default 5)

Usage: bench/lever_bench.py [--build DIR] [--rows FILE]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import app_bench  # noqa: E402
import bench_server  # noqa: E402
import table  # noqa: E402

DEFAULT_LEVERS = ("page cache on:KIVO_BENCH_PAGE_CACHE=1;"
                  "cache model document browser:KIVO_BENCH_CACHE_MODEL=document;"
                  "cache model document viewer:KIVO_BENCH_CACHE_MODEL=viewer;"
                  "memory pressure 0.05/0.1:KIVO_BENCH_MEMORY_PRESSURE=0.05,0.1;"
                  "memory pressure 0.03/0.05:KIVO_BENCH_MEMORY_PRESSURE=0.03,0.05")
SETTLE_S = 5
TIMEOUT_S = 120


def pack(build, work, url, name="app", extra=()):
    out = work / name
    out.mkdir()
    result = subprocess.run(
        [str(build / "kivo-pack"), "--config", str(HERE / "variant"), "--offline", "--force",
         "--id", f"com.kivo.bench.levers.{name}", "--out", str(out), "--set", f'url="{url}"', *extra],
        capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"kivo-pack failed: {result.stderr}")
    return out / "kivo-bench"


def one_round(server, subject, number, loads):
    def answer(report):
        kind = report.get("kind")
        if kind == "start":
            return {"next": f"/heavy.html?round={number}&i=0"}
        if kind == "heavy" and int(report.get("index", 0)) < loads:
            return {"next": f"/heavy.html?round={number}&i={int(report['index']) + 1}"}
        return {}

    server.reports.clear(answer)
    process, _, _, token = subject.start()
    try:
        last = server.reports.wait(lambda r: r.get("kind") == "heavy" and int(r.get("index", 0)) == loads,
                                   TIMEOUT_S)
        if not last:
            app_bench.log(f"  {subject.label}: no last heavy load; see {subject.stderr_path}")
            return None
        time.sleep(SETTLE_S)
        pss, anon, _ = app_bench.tree_memory(process.pid, token)
        with server.reports.lock:
            times = [r["loadEventStart"] for _, r in server.reports.items
                     if r.get("kind") == "heavy" and int(r.get("index", 0)) > 0]
        return pss, anon, statistics.median(times)
    finally:
        app_bench.stop_tree(process, token)
        time.sleep(0.3)


def start_page_round(server, subject):
    """The start page, and the PSS of the tree 5 s after its load event, as
    app_bench.py's memory figure."""
    server.reports.clear()
    process, _, _, token = subject.start()
    try:
        if not server.reports.wait(lambda r: r.get("kind") == "start", 60):
            app_bench.log(f"  {subject.label}: the start page did not load; see {subject.stderr_path}")
            return None
        time.sleep(app_bench.MEMORY_DELAY)
        pss, anon, _ = app_bench.tree_memory(process.pid, token)
        return pss, anon
    finally:
        app_bench.stop_tree(process, token)
        time.sleep(0.3)


def web_processes(root, token):
    return sum(1 for pid in app_bench.process_tree(root, token)
               if app_bench.process_name(pid).startswith("WebKitWebProces"))


def two_windows_round(server, subject):
    """One window, then a second start opens a further one (multi_window):
    the PSS of the tree and the number of web processes with each."""
    server.reports.clear()
    process, _, _, token = subject.start()
    try:
        if not server.reports.wait(lambda r: r.get("kind") == "start", 60):
            return None
        time.sleep(app_bench.MEMORY_DELAY)
        one = app_bench.tree_memory(process.pid, token)[:2] + (web_processes(process.pid, token),)
        subprocess.run(subject.argv, env=subject.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with server.reports.lock:
                if sum(1 for _, r in server.reports.items if r.get("kind") == "start") >= 2:
                    break
            time.sleep(0.2)
        else:
            return None
        time.sleep(app_bench.MEMORY_DELAY)
        two = app_bench.tree_memory(process.pid, token)[:2] + (web_processes(process.pid, token),)
        return one, two
    finally:
        app_bench.stop_tree(process, token)
        time.sleep(0.3)


def chromium_subject(url):
    chromium = app_bench.Subject("lever-chromium", "Chromium app mode", [])
    chromium.argv = app_bench.chromium_argv(url, chromium.home / "profile")
    return chromium


def start_page_rows(server, build, work, subjects, port, rounds):
    """Start page PSS of every setting and of Chromium's app mode, the
    subjects interleaved, their order rotating."""
    chromium = chromium_subject(f"http://127.0.0.1:{port}/start.html")
    everyone = subjects + [chromium]
    got = {subject.label: [] for subject in everyone}
    try:
        for number in range(rounds):
            order = everyone[number % len(everyone):] + everyone[:number % len(everyone)]
            for subject in order:
                result = start_page_round(server, subject)
                if result:
                    got[subject.label].append(result)
                    app_bench.log(f"start page {number + 1} {subject.label}: {result[0]:.0f} MiB "
                                  f"(anon {result[1]:.0f})")
    finally:
        chromium.cleanup()
    title = "Memory levers, start page, PSS of the tree 5 s after load (median)"
    base = statistics.median(r[0] for r in got[chromium.label])
    base_anon = statistics.median(r[1] for r in got[chromium.label])
    rows = []
    for subject in subjects:
        values = got[subject.label]
        if not values:
            continue
        pss = statistics.median(r[0] for r in values)
        anon = statistics.median(r[1] for r in values)
        rows.append([title, f"{subject.label} vs Chromium app mode (n={len(values)})",
                     f"{pss:.0f} MiB (anon {anon:.0f})", f"Chromium {base:.0f} MiB (anon {base_anon:.0f})",
                     f"{pss / base:.3f} (anon {anon / base_anon:.2f})", "<= 0.55",
                     "yes" if pss / base <= 0.55 else "no"])
    return rows


def two_window_rows(server, build, work, port, rounds):
    binary = pack(build, work, f"http://127.0.0.1:{port}/start.html", "windows",
                  ["--set", "multi_window=true"])
    settings = [("each window its own web process (as shipped)", {}),
                ("further windows share the main window's web process", {"KIVO_BENCH_SHARED_WINDOWS": "1"})]
    subjects = [app_bench.Subject(f"windows{i}", label, [str(binary)], env)
                for i, (label, env) in enumerate(settings)]
    got = {label: [] for label, _ in settings}
    try:
        for number in range(rounds):
            for subject in subjects if number % 2 == 0 else subjects[::-1]:
                result = two_windows_round(server, subject)
                if result:
                    got[subject.label].append(result)
                    (p1, a1, w1), (p2, a2, w2) = result
                    app_bench.log(f"two windows {number + 1} {subject.label}: one {p1:.0f} MiB "
                                  f"(anon {a1:.0f}, {w1} web), two {p2:.0f} MiB (anon {a2:.0f}, {w2} web)")
    finally:
        for subject in subjects:
            subject.cleanup()
    title = "Memory levers, two windows on the start page (median)"
    rows = []
    for label, _ in settings:
        values = got[label]
        if not values:
            rows.append([title, label, "n/a"])
            continue
        one = statistics.median(r[0][0] for r in values)
        two = statistics.median(r[1][0] for r in values)
        one_anon = statistics.median(r[0][1] for r in values)
        two_anon = statistics.median(r[1][1] for r in values)
        webs = max(r[1][2] for r in values)
        rows.append([title, f"{label}: PSS with two windows vs one (n={len(values)}), web processes",
                     f"{two:.0f} MiB (anon {two_anon:.0f}), {webs} web",
                     f"one window {one:.0f} MiB (anon {one_anon:.0f})", f"{two / one:.3f}"])
    return rows


def run(build, rows_file):
    rounds = app_bench.env_int("BENCH_LEVER_ROUNDS", 3)
    loads = app_bench.env_int("BENCH_LEVER_LOADS", 3)
    port = app_bench.env_int("BENCH_LEVER_PORT", 18481)
    levers = [("as shipped", {})]
    for item in filter(None, os.environ.get("BENCH_LEVERS", DEFAULT_LEVERS).split(";")):
        label, _, settings = item.partition(":")
        levers.append((label.strip(), dict(pair.split("=", 1) for pair in filter(None, settings.split("+")))))
    work = Path(tempfile.mkdtemp(prefix="kivo-bench-levers-"))
    server = bench_server.BenchServer(port)
    subjects = []
    results = {label: [] for label, _ in levers}
    extra_rows = []
    phases = os.environ.get("BENCH_LEVER_PHASES", "heavy,start,windows").split(",")
    try:
        binary = pack(build, work, f"http://127.0.0.1:{port}/start.html")
        subjects = [app_bench.Subject(f"lever{i}", label, [str(binary)], env)
                    for i, (label, env) in enumerate(levers)]
        if "start" in phases:
            extra_rows += start_page_rows(server, build, work, subjects,
                                          port, app_bench.env_int("BENCH_LEVER_START_RUNS", 5))
        if "windows" in phases:
            extra_rows += two_window_rows(server, build, work, port, rounds)
        for number in range(rounds if "heavy" in phases else 0):
            order = subjects[number % len(subjects):] + subjects[:number % len(subjects)]
            for subject in order:
                result = one_round(server, subject, number, loads)
                if result:
                    results[subject.label].append(result)
                    app_bench.log(f"round {number + 1} {subject.label}: {result[0]:.0f} MiB "
                                  f"(anon {result[1]:.0f}), load {result[2]:.0f} ms")
    finally:
        server.stop()
        for subject in subjects:
            subject.cleanup()
        shutil.rmtree(work, ignore_errors=True)

    rows = []
    title = "Memory levers, heavy page (median)"
    base = results["as shipped"]
    if not base:
        table.emit(rows_file, [row + [""] * (len(table.COLUMNS) - len(row)) for row in extra_rows])
        return
    base_pss = statistics.median(r[0] for r in base)
    base_load = statistics.median(r[2] for r in base)
    for label, _ in levers:
        got = results[label]
        if not got:
            rows.append([title, label, "n/a"])
            continue
        pss = statistics.median(r[0] for r in got)
        anon = statistics.median(r[1] for r in got)
        load = statistics.median(r[2] for r in got)
        rows.append([title, f"{label}: PSS of the tree 5 s after the last load (n={len(got)})",
                     f"{pss:.0f} MiB (anon {anon:.0f})", f"as shipped {base_pss:.0f} MiB",
                     f"{pss / base_pss:.3f}"])
        rows.append([title, f"{label}: navigation start to load event, later loads",
                     f"{load:.0f} ms", f"as shipped {base_load:.0f} ms", f"{load / base_load:.3f}"])
    rows += extra_rows
    rows = [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]
    table.emit(rows_file, rows)
    if rows_file:
        print(table.format_table(rows))


if __name__ == "__main__":
    table.bench_main(__doc__, run)
