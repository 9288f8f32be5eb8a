"""A window never stays dead: a web process that crashes (SIGKILL here) or
goes past its memory limit is reloaded, at most twice a minute across all
windows, then the runtime's "stopped working" page stands in with a button
that reloads the site; a site that cannot be reached shows the runtime's
offline page and appears by itself once it answers, and the last URL keeps
the address the user wanted."""

import os
import signal
import threading
import time

import conftest
from conftest import web_processes, x

SITE = "http://kivo.test/index.html"
REPORT = '<script src="http://127.0.0.1:__PORT__/report.js"></script>'
CALM = f"<!doctype html><title>site</title>{REPORT}<p>The site.</p><script>report('site');</script>"
# Grows by 4 MiB every 100 ms and keeps it all; stops at 1.2 GiB so that a
# limit that does not work fails the test instead of the machine.
ALLOCATING = f"""<!doctype html><title>site</title>{REPORT}<script>
report('allocating');
const kept = [];
const timer = setInterval(() => {{
  if (kept.length >= 300) {{ clearInterval(timer); report('allocated-all'); return; }}
  const block = new Uint8Array(4 << 20);
  block.fill(1);
  kept.push(block);
}}, 100);
</script>"""
# The offline variant's site: its port is held from the start but refuses
# connections, as a site that is down, until the test lets it listen.
OFFLINE_SITE = conftest.TestServer(listen=False)
OFFLINE_PORT = OFFLINE_SITE.port
WANTED = f"http://127.0.0.1:{OFFLINE_PORT}/index.html"


def wait_until(condition, timeout=20, message="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)


def wait_log(app, text, timeout=30):
    wait_until(lambda: text in app.stderr(), timeout, f"{text!r} in {app.stderr()}")


def new_web_process(app, known):
    found = []
    wait_until(lambda: found.extend(set(web_processes(app)) - set(known)) or found,
               message="a new web process")
    assert len(found) == 1, found
    return found[0]


def test_crashes_reload_twice_a_minute_across_windows_then_the_stopped_page(launch, server):
    server.route(SITE, body=CALM)
    app = launch("multi", env={"KIVO_WEB_MEMORY_LIMIT_MB": "lots"})
    app.wait_window()
    server.wait_report("site")
    # A limit that is not a number is reported and the default stays.
    assert ("[Kivo] Ignored KIVO_WEB_MEMORY_LIMIT_MB: not a whole number of megabytes from 128 "
            "to 1048576; the limit stays 2048 MB") in app.stderr()
    [main_process] = web_processes(app)
    windows = set(app.window_ids())
    assert app.run_to_end().returncode == 0  # a further window, kivo-1
    server.wait_report("site", count=2)
    further_process = new_web_process(app, [main_process])
    further_window = []
    wait_until(lambda: further_window.extend(set(app.window_ids()) - windows) or further_window,
               message="the further window")

    # One record for both windows: the main window's crash, then the
    # further window's, use up the minute's two reloads.
    os.kill(main_process, signal.SIGKILL)
    server.wait_report("site", count=3)
    wait_log(app, "[Kivo] Reloading window kivo: its web process ended, it crashed")
    known = web_processes(app)
    os.kill(further_process, signal.SIGKILL)
    server.wait_report("site", count=4)
    wait_log(app, "[Kivo] Reloading window kivo-1: its web process ended, it crashed")
    os.kill(new_web_process(app, known), signal.SIGKILL)
    wait_log(app, "[Kivo] Not reloading window kivo-1 again: its web process ended, it crashed, "
                  "after two reloads within a minute")
    # Refused: the window is not reloaded.
    time.sleep(1)
    assert sum(1 for r in server.reports if r.get("kind") == "site") == 4

    # The stopped page's button has the focus: Return presses it, and the
    # site comes back. (Pressed until the page is there to take it.)
    def pressed():
        x("xdotool", "windowactivate", "--sync", str(further_window[0]), check=False)
        x("xdotool", "key", "--clearmodifiers", "Return")
        try:
            server.wait_report("site", count=5, timeout=1)
            return True
        except AssertionError:
            return False

    wait_until(pressed, message="the stopped page's button to reload the site")
    assert app.process.poll() is None
    # The runtime's page was served, never the packaged page of the same path.
    assert not [r for r in server.reports if r.get("kind") == "shadowed"]


def test_a_page_past_the_memory_limit_is_ended_by_webkit_and_reloaded(launch, server):
    server.route(SITE, body=CALM)
    app = launch("multi", env={"KIVO_WEB_MEMORY_LIMIT_MB": "300"})
    app.wait_window()
    server.wait_report("site")
    [main_process] = web_processes(app)
    # The further window gets the page that allocates without bound; its
    # reload gets the calm page.
    server.route(SITE, body=ALLOCATING)
    assert app.run_to_end().returncode == 0
    server.wait_report("allocating")
    server.route(SITE, body=CALM)
    wait_log(app, "[Kivo] Reloading window kivo-1: its web process ended, it went past its memory limit",
             timeout=60)
    server.wait_report("site", count=2)
    assert not [r for r in server.reports if r.get("kind") == "allocated-all"]
    # The UI process and the other window's web process live on.
    assert app.process.poll() is None
    assert main_process in web_processes(app)


def test_offline_page_until_the_site_answers_and_the_last_url_keeps_the_wanted_page(launch, server):
    app = launch("offline", site_port=OFFLINE_PORT)
    # The site's server is down: the offline page stands in and shows the
    # window.
    wid = app.wait_window()
    wait_log(app, "[Kivo] Could not load " + WANTED + " in window kivo: ")
    # A close request saves the last URL (the window only hides): the page
    # the user wanted, never the runtime's page (which the file would not
    # take either: it would stay absent).
    app.close_window(wid)
    wait_until(lambda: not app.window_ids(), message="the window to hide")
    assert (app.config_dir / "last-url.txt").read_text() == WANTED

    site = OFFLINE_SITE
    site.route(WANTED, body=CALM)
    site.listen()
    thread = threading.Thread(target=site.serve_forever, daemon=True)
    thread.start()
    try:
        # Tried again by itself (after 5 s, 10 s, 30 s, ...).
        assert server.wait_report("site", timeout=60)["href"] == WANTED
        app.stop()
        assert (app.config_dir / "last-url.txt").read_text() == WANTED
    finally:
        site.shutdown()
        site.server_close()
    assert not [r for r in server.reports if r.get("kind") == "shadowed"]
