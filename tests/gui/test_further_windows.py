"""Further app windows: a page of the app's own site opened by a link with
target="_blank" and a popup its page opens with window.open are app windows
like the main one. Every command answers there as in the main window, and
its effect is the same: Ctrl+= zooms, a link to another site reaches the
system handler, download_file saves its file and a notification reaches the
notification service (python-dbusmock's daemon on a private bus)."""

import time

import pytest

from conftest import x
from modules import PrivateBus
from test_notifications_module import start_daemon

ROLES = ("main", "further", "popup")
# The answers to the table of calls each window runs (further.html) that
# every window must give; send_notification's must be the main window's.
ANSWERS = {
    "set_zoom": {"ok": True, "value": None},
    "download_file": {"ok": True, "value": None},
}


@pytest.fixture
def notifications():
    bus = PrivateBus()
    daemon, mock = start_daemon(bus, "body actions icon-static")
    yield bus, mock
    daemon.terminate()
    daemon.wait()
    bus.close()


def wait_until(condition, message, timeout=15):
    deadline = time.monotonic() + timeout
    while not (found := condition()):
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)
    return found


def report_of(server, kind, role, number=1):
    """The `number`th report of `kind` from the window of `role`."""
    def found():
        reports = [r for r in list(server.reports) if r.get("kind") == kind and r.get("role") == role]
        return reports[number - 1] if len(reports) >= number else None
    return wait_until(found, f"{kind} #{number} of the {role} window", timeout=20)


def zooms_in(server, wid, role, number=1):
    """Presses Ctrl+= in the window; whether the page's width shrank."""
    x("xdotool", "windowactivate", "--sync", str(wid))
    x("xdotool", "windowfocus", "--sync", str(wid))
    x("xdotool", "keydown", "ctrl", "key", "equal", "keyup", "ctrl")
    widths = report_of(server, "zoom-key", role, number)
    return widths["after"] < widths["before"]


def click(wid, px, py):
    x("xdotool", "windowactivate", "--sync", str(wid))
    x("xdotool", "mousemove", "--window", str(wid), str(px), str(py), "click", "1")


def test_further_windows_and_popups_answer_as_the_main_window(launch, server, home, notifications):
    bus, mock = notifications
    for role in ROLES:
        server.route(f"http://kivo.test/file-{role}.txt", body=f"file of {role}",
                     content_type="text/plain")
    server.redirect("http://kivo.test/index.html", "http://kivo.test/further.html")
    app = launch("web", env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    windows = {"main": app.wait_window()}
    main_width = int(x("xdotool", "getwindowgeometry", "--shell", str(windows["main"]))
                     .split("WIDTH=")[1].split()[0])
    # Real clicks in the main window's page: its left half is the link of
    # the site with target="_blank", its right half the window.open button.
    opened_by = {"further": 100, "popup": main_width - 100}

    for role in ROLES:
        if role in opened_by:
            known = set(windows.values())
            click(windows["main"], opened_by[role], 200)
            windows[role] = wait_until(
                lambda: next((w for w in app.windows_titled("kivo.test") if w not in known), None),
                f"the {role} window")
        results = report_of(server, "calls", role)["results"]
        assert {cmd: results[cmd] for cmd in ANSWERS} == ANSWERS, role
        assert results["send_notification"]["ok"] is True, (role, results)
        main_notification = report_of(server, "calls", "main")["results"]["send_notification"]
        assert results["send_notification"] == main_notification, role
        assert zooms_in(server, windows[role], role), role

    assert sorted(app.wait_opened(count=3)) == [
        f"http://other.test/outside.html?from={role}" for role in sorted(ROLES)]
    assert not app.windows_titled("other.test")
    for role in ROLES:
        assert (home / "Downloads" / f"{role}.txt").read_text() == f"file of {role}"
    wait_until(lambda: sorted(str(call[2][3]) for call in mock.GetCalls() if call[1] == "Notify")
               == [f"From {role}" for role in sorted(ROLES)], "a notification of every window")

    # The windows' bridge does not depend on the window that opened them.
    app.close_window(windows["main"])
    wait_until(lambda: windows["main"] not in app.window_ids(), "the main window to close")
    assert zooms_in(server, windows["further"], "further", number=2)
