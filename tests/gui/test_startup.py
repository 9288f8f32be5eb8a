"""Start-up, the main window, the page config and the lifetime of the app."""

import time

from conftest import TITLE, geometry, x

CONFIG_KEYS = [
    "url", "hide_title_bar", "transparent_title_bar", "hide_window_decorations", "fullscreen",
    "maximize", "width", "height", "resizable", "url_type", "always_on_top", "dark_mode",
    "disabled_web_shortcuts", "activation_shortcut", "hide_on_close", "incognito",
    "restore_last_url", "password_autosave", "title", "enable_wasm", "new_window", "start_to_tray",
    "force_internal_navigation", "internal_url_regex", "enable_find", "zoom", "min_width",
    "min_height", "ignore_certificate_errors",
]


def test_main_window_shows_start_page_with_page_config(launch, server):
    app = launch("web")
    wid = app.wait_window()
    page = server.wait_report("page")
    assert page["href"] == "http://kivo.test/index.html"
    assert page["keys"] == CONFIG_KEYS
    assert page["config"]["title"] is None
    assert page["config"]["width"] == 1440 and page["config"]["zoom"] == 100
    assert page["nativeDownloads"] is True
    assert page["bridge"] == "object"
    assert geometry(wid) == (1440, 900)


def test_window_stays_hidden_until_the_page_has_loaded(launch, server):
    server.route("http://kivo.test/index.html", body="<title>slow</title>slow", delay=0.7)
    app = launch("web")
    while not app.window_ids():
        assert app.process.poll() is None
        time.sleep(0.02)
    shown = time.monotonic()
    served = server.served_at.get(("kivo.test", "/index.html"))
    assert served is not None and served <= shown, "shown before the page was in"


def test_window_is_revealed_after_three_seconds_without_a_load(launch, server):
    server.route("http://kivo.test/index.html", body="never", delay=8)
    started = time.monotonic()
    app = launch("web")
    app.wait_window(timeout=6)
    waited = time.monotonic() - started
    assert 2.5 < waited < 5.5


def test_closing_saves_the_last_url_and_the_next_start_reopens_it(launch, server, home):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    app.close_window(wid)
    assert app.wait_exit() == 0
    assert (app.config_dir / "last-url.txt").read_text() == "http://kivo.test/index.html"

    (app.config_dir / "last-url.txt").write_text("  http://kivo.test/calls.html?x=1#top\n")
    server.reset()
    again = launch("web")
    again.wait_window()
    assert server.wait_report("calls")["href"] == "http://kivo.test/calls.html?x=1#top"


def test_hide_on_close_hides_the_window_and_keeps_running(launch, server):
    app = launch("hide")
    wid = app.wait_window()
    server.wait_report("page")
    app.close_window(wid)
    deadline = time.monotonic() + 5
    while app.window_ids() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert app.window_ids() == []
    assert app.process.poll() is None
    assert (app.config_dir / "last-url.txt").read_text() == "http://kivo.test/index.html"

    # A second start brings the hidden window back; a later page load does not
    # hide or re-show it on its own.
    assert app.run_to_end().returncode == 0
    assert app.wait_window() == wid


def test_second_start_hands_over_and_exits(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowminimize", "--sync", str(wid))
    assert app.window_ids() == []
    started = time.monotonic()
    second = app.run_to_end()
    assert second.returncode == 0
    assert time.monotonic() - started < 3
    assert app.process.poll() is None
    # The running window came back from the minimised state and has the focus.
    assert app.wait_window(timeout=3) == wid
    assert int(x("xdotool", "getactivewindow")) == wid


def test_bad_url_type_stops_start_up(launch, home):
    app = launch("badtype")
    assert app.wait_exit() == 1
    assert ("[Kivo] Fatal error while building the kivo application: "
            "url_type must be 'web' or 'local', got 'Web'") in app.stderr()
