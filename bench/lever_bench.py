#!/usr/bin/python3
"""The memory levers on the heavy page: the app with one benchmark switch
at a time (BENCHMARKS.md, "Memory levers") against the app as shipped.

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


def pack(build, work, url):
    out = work / "app"
    out.mkdir()
    result = subprocess.run(
        [str(build / "kivo-pack"), "--config", str(HERE / "variant"), "--offline", "--force",
         "--id", "com.kivo.bench.levers", "--out", str(out), "--set", f'url="{url}"'],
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
    try:
        binary = pack(build, work, f"http://127.0.0.1:{port}/start.html")
        subjects = [app_bench.Subject(f"lever{i}", label, [str(binary)], env)
                    for i, (label, env) in enumerate(levers)]
        for number in range(rounds):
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

    title = "Memory levers, heavy page (median)"
    base = results["as shipped"]
    base_pss = statistics.median(r[0] for r in base)
    base_load = statistics.median(r[2] for r in base)
    rows = []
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
    rows = [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]
    table.emit(rows_file, rows)
    if rows_file:
        print(table.format_table(rows))


if __name__ == "__main__":
    table.bench_main(__doc__, run)
