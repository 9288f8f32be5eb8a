"""Window and app commands in the running app, seen from outside: the
launcher badge on the session bus, the theme in the page, history
navigation, quitting and the window-state file."""

import json
import subprocess
import time
import urllib.parse

from conftest import geometry, x


def run_page(server, calls):
    query = urllib.parse.urlencode({"calls": json.dumps(calls)})
    server.redirect("http://kivo.test/index.html", f"http://kivo.test/run.html?{query}")


def test_badge_commands_update_the_launcher_entry(launch, server):
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
        stdout=subprocess.PIPE, text=True)
    try:
        time.sleep(0.3)
        run_page(server, [["set_dock_badge", {"count": 5}], ["increment_dock_badge"],
                          ["set_dock_badge_label", {"label": " new "}]])
        app = launch("web")
        app.wait_window()
        runs = server.wait_report("run", count=3)
        assert all(r["result"] == {"ok": True, "value": None} for r in runs)
        time.sleep(0.3)
    finally:
        monitor.terminate()
    signals = [text for text in monitor.communicate(timeout=5)[0].split("signal ")
               if "member=Update" in text]
    assert len(signals) == 3
    for text, count, visible in zip(signals, (5, 6, 0), ("true", "true", "false")):
        assert f'"application://{app.identifier}.desktop"' in text
        assert f"int64 {count}" in text
        assert f"boolean {visible}" in text


def test_theme_mode_reaches_the_page(launch, server):
    run_page(server, [["update_theme_mode", {"mode": "dark"}], ["update_theme_mode", {"mode": "Dark"}]])
    app = launch("web")
    app.wait_window()
    dark, light = server.wait_report("run", count=2)
    assert dark["dark"] is True
    assert light["dark"] is False


def test_webview_navigate_back_steps_history(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/nav-a.html")
    app = launch("web")
    app.wait_window()
    assert server.wait_report("nav-b")["result"] == {"ok": True, "value": None}
    server.wait_report("nav-a", count=2)


def test_quit_app_saves_window_state_and_exits_zero(launch, server):
    # The first call gives the window time to be revealed by the page load.
    run_page(server, [["window.isFullscreen", {}], ["quit_app"]])
    app = launch("web")
    assert app.wait_exit() == 0
    state = json.loads((app.config_dir / "window-state.json").read_text())["kivo"]
    assert state["visible"] is True
    assert (state["width"], state["height"]) == (1440, 900)


def test_window_size_is_restored_on_the_next_start(launch, server):
    app = launch("web")
    wid = app.wait_window()
    x("xdotool", "windowsize", str(wid), "1000", "700")
    deadline = time.monotonic() + 5
    while geometry(wid) != (1000, 700) and time.monotonic() < deadline:
        time.sleep(0.05)
    app.close_window(wid)
    assert app.wait_exit() == 0
    again = launch("web")
    assert geometry(again.wait_window()) == (1000, 700)


def test_dark_mode_entry_starts_dark(launch, server):
    run_page(server, [["window.theme", {}]])
    app = launch("dark")
    app.wait_window()
    report = server.wait_report("run")
    assert report["result"] == {"ok": True, "value": "dark"}
    assert report["dark"] is True


def choose_last_context_menu_item(app, wid):
    """Opens the web view's context menu in the middle of the window and
    activates its last item: "Inspect Element" when developer extras are on,
    "Reload" otherwise."""
    before = set(app.window_ids())
    x("xdotool", "mousemove", "--window", str(wid), "400", "400", "click", "3")
    deadline = time.monotonic() + 10
    while not set(app.window_ids()) - before:
        assert time.monotonic() < deadline, "no context menu"
        time.sleep(0.05)
    x("xdotool", "key", "Up", "Return")


def test_context_menu_offers_no_inspector(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    choose_last_context_menu_item(app, wid)
    # The last item reloaded the page: there was no "Inspect Element".
    server.wait_report("page", count=2)


def test_developer_tools_open_only_on_request(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/devtools.html")
    app = launch("web")
    wid = app.wait_window()
    # The page saw the docked inspector shrink its viewport and give it back.
    report = server.wait_report("devtools", timeout=30)
    assert report["opened"] == {"ok": True, "value": None}
    assert report["closed"] == {"ok": True, "value": None}
    assert 0 < report["docked"] < report["full"]
    # Closed again, the inspector leaves no "Inspect Element" behind.
    choose_last_context_menu_item(app, wid)
    server.wait_report("reloaded")
