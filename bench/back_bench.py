#!/usr/bin/python3
"""What WebKit's page cache (back/forward cache) costs and saves on Back.

One web view on the default web context, as in the app (compositing off, as
the app has it on a machine without a GPU), loads the heavy page of
bench/heavy_page.py, leaves it for the start page and goes back with
webkit_web_view_go_back, BENCH_BACK_LOOPS (5) times per process. Back time:
from go_back to the heavy page's `pageshow` (a restore from the cache fires
it without a load). Memory: the PSS of the process tree, with its anonymous
part, BENCH_BACK_SETTLE (10) s after arriving on the start page the last
time (the heavy page is then in the cache, or gone) and as long after the
last Back. BENCH_BACK_RUNS (3) processes with the page cache on and as many
with it off, alternating; medians.

Needs an X display; without DISPLAY it runs itself inside
tools/with-desktop.sh. Each process is this script with `--child on|off`.

Usage: bench/back_bench.py [--build DIR] [--rows FILE]
"""

import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import app_bench  # noqa: E402
import table  # noqa: E402

TITLE = "Back to the heavy page, page cache on vs off"
SETTLE = float(os.environ.get("BENCH_BACK_SETTLE", "10"))

# Tells the harness when the top document is shown, whether loaded or
# restored from the cache.
PAGESHOW = """addEventListener('pageshow', (event) => webkit.messageHandlers.bench.postMessage(
  JSON.stringify({path: location.pathname, persisted: event.persisted})));"""


def child(cache, origin, loops):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2  # noqa: F401

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript(PAGESHOW, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    content.register_script_message_handler("bench")
    settings = WebKit2.Settings()
    settings.set_enable_page_cache(cache)
    view = WebKit2.WebView(user_content_manager=content, settings=settings)
    window = Gtk.Window()
    window.set_default_size(1440, 900)
    window.add(view)
    window.show_all()

    context = GLib.MainContext.default()
    shows = []
    content.connect("script-message-received::bench",
                    lambda _, value: shows.append((time.monotonic(), json.loads(value.get_js_value().to_string()))))

    def wait(predicate, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = [s for s in shows if predicate(s[1])]
            if found:
                return found[-1]
            context.iteration(False) or time.sleep(0.001)
        raise RuntimeError("no pageshow")

    def pause(seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            context.iteration(False) or time.sleep(0.001)

    def pss():
        return app_bench.tree_memory(os.getpid(), None)[:2]

    result = {"back_ms": [], "persisted": []}
    view.load_uri(origin + "/heavy.html")
    wait(lambda s: s["path"] == "/heavy.html", 60)
    for loop in range(loops):
        pause(2)
        shows.clear()
        view.load_uri(origin + "/start.html")
        wait(lambda s: s["path"] == "/start.html", 30)
        pause(SETTLE if loop == loops - 1 else 2)
        if loop == loops - 1:
            result["pss_away"] = pss()
        shows.clear()
        started = time.monotonic()
        view.go_back()
        shown_at, show = wait(lambda s: s["path"] == "/heavy.html", 60)
        result["back_ms"].append(1000 * (shown_at - started))
        result["persisted"].append(show["persisted"])
    pause(SETTLE)
    result["pss_back"] = pss()
    print(json.dumps(result), flush=True)


def run(build, rows_file):
    del build  # the engine alone: nothing of the build is needed
    runs = app_bench.env_int("BENCH_BACK_RUNS", 3)
    loops = app_bench.env_int("BENCH_BACK_LOOPS", 5)
    import bench_server
    port = app_bench.start_port()
    server = bench_server.BenchServer(port)
    results = {True: [], False: []}
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    try:
        for number in range(runs):
            for cache in ((True, False) if number % 2 == 0 else (False, True)):
                out = subprocess.run([sys.executable, __file__, "--child", "on" if cache else "off",
                                      server.origin, str(loops)],
                                     env=env, capture_output=True, text=True, timeout=300)
                lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
                if not lines:
                    raise RuntimeError(f"the child failed: {out.stderr[-2000:]}")
                result = json.loads(lines[-1])
                app_bench.log(f"page cache {'on' if cache else 'off'}: back "
                              f"{[round(v) for v in result['back_ms']]} ms, restored {result['persisted']}, "
                              f"PSS away {result['pss_away'][0]:.0f} MiB, after Back {result['pss_back'][0]:.0f} MiB")
                results[cache].append(result)
    finally:
        server.stop()

    def med(cache, key, part=None):
        values = [r[key] if part is None else r[key][part] for r in results[cache]]
        return statistics.median(v for value in values for v in (value if isinstance(value, list) else [value]))

    def memory(key, when):
        off, on = med(False, key, 0), med(True, key, 0)
        return [TITLE, f"PSS of the tree {SETTLE:.0f} s {when} (anonymous part; median of {runs})",
                f"off {off:.0f} MiB ({med(False, key, 1):.0f})", f"on {on:.0f} MiB ({med(True, key, 1):.0f})",
                f"{off / on:.2f}"]

    restored = {c: sum(sum(r["persisted"]) for r in results[c]) for c in results}
    count = runs * loops
    rows = [
        [TITLE, f"go_back to pageshow (median of {count})", f"off {med(False, 'back_ms'):.0f} ms",
         f"on {med(True, 'back_ms'):.0f} ms", f"{med(False, 'back_ms') / med(True, 'back_ms'):.1f}"],
        memory("pss_away", "after leaving the page"),
        memory("pss_back", "after the last Back"),
        [TITLE, "Backs restored from the cache", f"off {restored[False]} of {count}",
         f"on {restored[True]} of {count}"],
    ]
    table.emit(rows_file, [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows])


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2] == "on", sys.argv[3], int(sys.argv[4]))
    else:
        table.bench_main(__doc__, run)
