#!/usr/bin/python3
"""Find in page and the whole page-script bundle with find on.

1. Find: the find page (bench/find_page.py: 10,000 paragraphs, 1,500
   matches) in the app packed with `enable_find` on (bench/find-variant)
   times the find script's search step, the one that runs when the typing
   debounce expires (collecting the matches, setting the highlights,
   scrolling to the first), against a plain TreeWalker scan of the same
   page's text in the same page, alternating; and the search followed by
   two animation frames, i.e. with the highlights painted.
2. Bundle: the heavy page of the page-script benchmark (bench/app_bench.py)
   in that app and in the same documents packed onto the runtime without
   page scripts, interleaved: navigation start to the load event.

Needs an X display and a session bus; without DISPLAY the script runs
itself inside tools/with-desktop.sh. Settings (environment):

    BENCH_FIND_RUNS     app processes for the find page (default 3)
    BENCH_PAGE_ROUNDS   app processes per build for the heavy page (default 4)
    BENCH_PAGE_LOADS    measured heavy-page loads per process (default 6)
    BENCH_DISPLAY       X display number for the virtual desktop (default: a free one)

Usage: bench/find_bench.py [--build DIR] [--rows FILE]
"""

import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import app_bench  # noqa: E402
import bench_server  # noqa: E402
import table  # noqa: E402
from app_bench import Subject, env_int, log, median, ratio_row  # noqa: E402

FIND_TIMEOUT = 120.0
SEARCH_TARGET_MS = 30.0


def find_run(server, subject):
    """One app process: the find page's own measurement, or None."""
    server.reports.clear(lambda report: {"next": "/find.html"} if report.get("kind") == "start" else {})
    process, _, _, token = subject.start()
    try:
        item = server.reports.wait(lambda r: r.get("kind") == "find", FIND_TIMEOUT)
        if item is None:
            log(f"  {subject.label}: no find measurement within {FIND_TIMEOUT:.0f} s; "
                f"see {subject.stderr_path}")
            return None
        report = item[1]
        if report.get("error"):
            log(f"  {subject.label}: {report['error']}")
            return None
        return report
    finally:
        app_bench.stop_tree(process, token)
        time.sleep(0.3)


def summarise(finds, pages):
    rows = []
    title = "Find in page, 10,000 paragraphs, 1,500 matches (median)"

    def med(field):
        values = [r[field] for r in finds if r.get(field) is not None]
        return median(values) if values else None

    search, scan, painted = med("searchMs"), med("scanMs"), med("paintedMs")
    row = ratio_row(title, f"search and highlight step (n={len(finds)} processes)", search, scan, "ms",
                    "TreeWalker scan", f"< {SEARCH_TARGET_MS:.0f} ms", None, digits=1)
    if search is not None:
        row[6] = "yes" if search < SEARCH_TARGET_MS else "no"
    rows.append(row)
    rows.append(ratio_row(title, "search, highlight and two frames (painted)", painted, scan, "ms",
                          "TreeWalker scan", digits=1))
    checks = {(r.get("matchCount"), r.get("truncated"), r.get("customHighlights"), r.get("marks"))
              for r in finds}
    rows.append([title, "check: matches / truncated / custom highlights / mark elements",
                 "; ".join(" / ".join(str(v) for v in c) for c in sorted(checks, key=str)) or "n/a",
                 "", "", "1000 / True / True / 0",
                 "yes" if checks == {(1000, True, True, 0)} else "no"])

    title = "Page scripts with find on, heavy page (median)"
    rows.extend(app_bench.page_script_rows(title, pages))
    return rows


def run(build, rows_file):
    runs = env_int("BENCH_FIND_RUNS", 3)
    rounds = env_int("BENCH_PAGE_ROUNDS", 4)
    loads = env_int("BENCH_PAGE_LOADS", 6)
    app = build / "bench" / "find" / "kivo-bench-find"
    plain = build / "bench" / "find" / "plain" / "kivo-bench-find"
    for binary in (app, plain):
        if not binary.exists():
            sys.exit(f"missing {binary}: build the target kivo_bench_find_apps first")

    server = bench_server.BenchServer(app_bench.start_port())
    subjects = {"app": Subject("find", "app with find", [str(app)]),
                "plain": Subject("find_plain", "app with find, without page scripts", [str(plain)])}
    began = time.monotonic()
    try:
        finds = []
        for number in range(runs):
            result = find_run(server, subjects["app"])
            if result:
                finds.append(result)
                log(f"find run {number + 1}/{runs}: search {result['searchMs']:.1f} ms, "
                    f"painted {result['paintedMs']:.1f} ms, scan {result['scanMs']:.1f} ms, "
                    f"{result['matchCount']} matches")
        pages = app_bench.page_scripts(server, subjects, rounds, loads)
    finally:
        server.stop()
        for subject in subjects.values():
            subject.cleanup()
    log(f"took {time.monotonic() - began:.0f} s")
    table.emit(rows_file, summarise(finds, pages))


if __name__ == "__main__":
    table.bench_main(__doc__, run)
