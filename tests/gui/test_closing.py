"""Closing windows and quitting never lose what the user typed: every close
and quit path gives the page its beforeunload, a page that objects gets the
app's Leave/Stay dialog, and a page that hangs does not hold the quit."""

import json
import os
import signal
import time

import pytest

from conftest import TITLE, web_processes, x

DIALOG = "Leave page?"
PAGE = "http://kivo.test/closing.html"


def wait_until(condition, timeout=15, message="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)


def typed(server, value):
    """Waits until the page reported `value` as its text."""
    def seen():
        with server.lock:
            return any(r.get("kind") == "typed" and r.get("value") == value for r in server.reports)
    wait_until(seen, message=f"the page's text {value!r}")


def type_into(server, wid, text, value):
    """Types `text` at the end of the page's text area in window `wid`."""
    x("xdotool", "windowactivate", "--sync", str(wid))
    x("xdotool", "mousemove", "--window", str(wid), "200", "200", "click", "1")
    x("xdotool", "key", "ctrl+End")
    x("xdotool", "type", "--delay", "30", text)
    typed(server, value)


def dialogs(app):
    return app.windows_titled(DIALOG)


def answer(app, key, seen=()):
    """Waits for a dialog (one not in `seen`), answers it with `key` and
    returns its id."""
    dialog = wait_until(lambda: [d for d in dialogs(app) if d not in seen], message="the dialog")[0]
    x("xdotool", "windowactivate", "--sync", str(dialog))
    x("xdotool", "key", key)
    wait_until(lambda: dialog not in dialogs(app), message="the dialog to go")
    return dialog


def dirty_window(launch, server, variant="web", query=""):
    server.redirect("http://kivo.test/index.html", PAGE + query)
    app = launch(variant)
    wid = app.wait_window()
    server.wait_report("ready")
    type_into(server, wid, "hello", "hello")
    return app, wid


def close_by(app, wid, how):
    if how == "wm":
        app.close_window(wid)  # _NET_CLOSE_WINDOW, the title bar's close button
    else:
        x("xdotool", "windowactivate", "--sync", str(wid))
        x("xdotool", "key", "ctrl+w")


@pytest.mark.parametrize("how", ["wm", "keys"])
def test_closing_a_typed_in_window_asks_and_stay_keeps_the_text(launch, server, how):
    app, wid = dirty_window(launch, server)
    close_by(app, wid, how)
    # Escape is Stay: the window and its text stay, and the user types on.
    answer(app, "Escape")
    assert app.process.poll() is None
    assert app.windows_titled(TITLE) == [wid]
    type_into(server, wid, "!", "hello!")
    # Asked again, Enter is Stay too (the default), and Leave closes.
    close_by(app, wid, how)
    answer(app, "Return")
    assert app.windows_titled(TITLE) == [wid]
    close_by(app, wid, how)
    answer(app, "alt+l")
    assert app.wait_exit() == 0


def test_sigterm_asks_the_page_and_leave_quits_with_the_state_saved(launch, server):
    app, wid = dirty_window(launch, server)
    app.process.send_signal(signal.SIGTERM)
    answer(app, "alt+l")
    assert app.wait_exit() == 0
    assert (app.config_dir / "last-url.txt").read_text().strip() == PAGE
    assert "kivo" in json.loads((app.config_dir / "window-state.json").read_text())


# A page whose beforeunload never returns, and a web process that does not
# answer at all (stopped). The engine gives up on both by itself within a
# fraction of a second; the app's own bound (5 s) stands behind it.
HANGS = [("busy-beforeunload", "?hang", False), ("frozen-web-process", "", True)]


@pytest.mark.parametrize("query,freeze", [(q, f) for _, q, f in HANGS], ids=[n for n, _, _ in HANGS])
def test_a_page_that_hangs_does_not_hold_the_quit(launch, server, query, freeze):
    app, wid = dirty_window(launch, server, query=query)
    frozen = web_processes(app) if freeze else []
    assert frozen or not freeze
    try:
        for pid in frozen:
            os.kill(pid, signal.SIGSTOP)
        app.process.send_signal(signal.SIGTERM)
        assert app.wait_exit(timeout=30) == 0
    finally:
        for pid in frozen:
            os.kill(pid, signal.SIGKILL)
    if not freeze:
        # The page's beforeunload did run.
        server.wait_report("beforeunload")
    assert "kivo" in json.loads((app.config_dir / "window-state.json").read_text())


def test_quit_asks_each_window_in_turn_and_stay_cancels_it(launch, server):
    app, first = dirty_window(launch, server, variant="multi")
    # A second start opens a further window on the same page.
    assert app.run_to_end().returncode == 0
    second = wait_until(lambda: [w for w in app.windows_titled(TITLE) if w != first],
                        message="the further window")[0]
    server.wait_report("ready", count=2)
    type_into(server, second, "two", "two")

    # quit_app through the page's quit key: Stay on the first page cancels
    # the quit, and both windows stay.
    x("xdotool", "key", "ctrl+q")
    answer(app, "Escape")
    time.sleep(0.5)
    assert dialogs(app) == []
    assert sorted(app.windows_titled(TITLE)) == sorted([first, second])
    assert app.process.poll() is None

    # Quit again and leave both pages: one dialog for each window in turn.
    x("xdotool", "windowactivate", "--sync", str(second))
    x("xdotool", "key", "ctrl+q")
    one = answer(app, "alt+l")
    answer(app, "alt+l", seen=[one])
    assert app.wait_exit() == 0


@pytest.mark.parametrize("variant", ["web", "hide"])
def test_a_window_that_loses_nothing_closes_or_hides_without_asking(launch, server, variant):
    # A clean page closes at once; the main window with hide_on_close hides
    # even with typed text, since nothing is lost.
    server.redirect("http://kivo.test/index.html", PAGE)
    app = launch(variant)
    wid = app.wait_window()
    server.wait_report("ready")
    if variant == "hide":
        type_into(server, wid, "kept", "kept")
    app.close_window(wid)
    if variant == "web":
        assert app.wait_exit() == 0
    else:
        wait_until(lambda: app.window_ids() == [], message="the window to hide")
        assert app.process.poll() is None
    assert "did not answer" not in app.stderr()
    with server.lock:
        assert not any(r.get("kind") == "beforeunload" for r in server.reports)
