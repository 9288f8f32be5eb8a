"""The window behaviours where the display server matters, in both passes:
under Xvfb with openbox (label gui) and under GNOME's compositor on Wayland
(label wayland, tools/with-wayland.sh). The facts come from the page itself,
which reports its size, document.visibilityState and document.hasFocus() at
every change, and on Wayland from the app's protocol lines (WAYLAND_DEBUG);
keys go through xdotool on X11 and mutter's RemoteDesktop on Wayland.

Covered: the configured size and the minimum size (the content's, whatever
frame the toolkit draws), the tray's Hide, Show and Activate, minimise then
Activate, close-to-hide, the activation shortcut without a portal, F11, a
second start and the drag strip of an undecorated window."""

import json
import os
import re
import time

import pytest

from conftest import x
from test_background import desktop, item_object, registered_item  # noqa: F401 (fixture)

WAYLAND = os.environ.get("GDK_BACKEND") == "wayland" and bool(os.environ.get("WAYLAND_DISPLAY"))
SCREEN = (1920, 1080)  # the virtual monitor of either wrapper


class Keys:
    """Key presses and the pointer on the desktop of this pass: keys as
    "F11", "alt+F4"."""

    def __init__(self):
        # mutter has a keyboard and a pointer only while an input session
        # lives: without a keyboard no window gets the focus.
        self.remote = None
        if WAYLAND:
            from wayland_input import Input
            self.remote = Input()

    def press(self, combo):
        if self.remote:
            self.remote.key(combo)
        else:
            x("xdotool", "key", combo)

    def close(self):
        if self.remote:
            self.remote.close()


@pytest.fixture(scope="module", autouse=True)
def keys():
    keys = Keys()
    yield keys
    keys.close()


def wait_until(predicate, message, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < deadline, message
        time.sleep(0.05)


def window_state(server):
    """The page's latest report of its window, or None."""
    with server.lock:
        states = [r for r in server.reports if r.get("kind") == "state"]
    return states[-1] if states else None


def wait_window(server, message, timeout=10, **wanted):
    """Waits until the page's latest report has every `wanted` value."""
    def matches():
        state = window_state(server)
        return state if state and all(state[k] == v for k, v in wanted.items()) else None
    try:
        return wait_until(matches, message, timeout)
    except AssertionError:
        raise AssertionError(f"{message}: the page last saw {window_state(server)}") from None


SHOWN = dict(visibility="visible", focus=True)
STARTED = 30  # seconds for a start on a busy machine

_seq = [0]


def bridge(server, cmd, **args):
    """Has the page call the app's bridge; returns the call's result."""
    _seq[0] += 1
    seq = _seq[0]
    server.route("http://kivo.test/command", content_type="application/json",
                 body=json.dumps(dict(seq=seq, cmd=cmd, args=args)))
    done = wait_until(lambda: [r for r in list(server.reports)
                               if r.get("kind") == "done" and r["seq"] == seq],
                      f"the page did not call {cmd}")
    return done[0]["result"]


def start_window_page(server, path="/index.html"):
    server.redirect("http://kivo.test" + path, "http://kivo.test/window.html")


# The variant, what it asks for, and the page's viewport: "web" asks for
# 1440x900; "wayland" for 500x400 with a minimum of 640x480, which the
# content gets whatever frame the toolkit draws around it.
SIZES = [("web", (1440, 900)), ("wayland", (640, 480))]


@pytest.mark.parametrize("variant, size", SIZES)
def test_the_page_gets_the_configured_size_and_no_less_than_the_minimum(launch, server, variant, size):
    start_window_page(server)
    app = launch(variant)
    state = wait_window(server, "the window shows its page", visibility="visible",
                        timeout=STARTED)
    assert (state["innerWidth"], state["innerHeight"]) == size, app.stderr()


def test_tray_hide_show_minimise_activate_and_close_to_hide(launch, server, desktop, keys):
    import dbus
    bus, _, watcher = desktop
    server.route("http://kivo.test/command", content_type="application/json", body='{"seq": 0}')
    app = launch("wayland", env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    wait_window(server, "the window shows its page with the focus",
                **SHOWN, timeout=STARTED)
    service = registered_item(watcher)
    sni = dbus.Interface(item_object(bus, service), "org.kde.StatusNotifierItem")
    menu = dbus.Interface(bus.connection.get_object(service.split("/")[0], "/MenuBar"),
                          "com.canonical.dbusmenu")
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    labels = {str(child[1].get("label", "")): int(child[0]) for child in children}

    def menu_item(label):
        menu.Event(labels[label], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))

    # The tray menu's Hide and Show.
    menu_item("Hide")
    wait_window(server, "Hide hides the window", visibility="hidden")
    menu_item("Show")
    wait_window(server, "Show shows and focuses the window", **SHOWN)

    # Activate hides a shown window and shows a hidden one.
    sni.Activate(0, 0)
    wait_window(server, "Activate hides the shown window", visibility="hidden")
    sni.Activate(0, 0)
    wait_window(server, "Activate shows the hidden window", **SHOWN)

    # A minimised window comes back on Activate. Wayland never tells a
    # client it is minimised: the page only loses the focus there.
    assert bridge(server, "window.minimize") == {"ok": True, "value": None}
    wait_until(lambda: window_state(server)["visibility"] == "hidden" or not window_state(server)["focus"],
               "the minimised window loses the focus")
    sni.Activate(0, 0)
    wait_window(server, "Activate brings the minimised window back", **SHOWN)

    # The compositor's close (Alt+F4) hides the window; the app runs on.
    keys.press("alt+F4")
    wait_window(server, "the close request hides the window", visibility="hidden")
    assert app.process.poll() is None
    sni.Activate(0, 0)
    wait_window(server, "Activate shows the window hidden on close", **SHOWN)

    # The activation shortcut: an X11 key grab, or on Wayland the desktop
    # portal, which this session has not.
    plugin_line = "[Kivo] Failed to register global shortcut plugin '<Control><Alt>k': "
    if WAYLAND:
        assert plugin_line in app.stderr()
        assert "org.freedesktop.portal.Desktop" in app.stderr()
    else:
        assert plugin_line not in app.stderr()


def test_f11_fills_the_monitor_and_gives_the_size_back(launch, server, keys):
    start_window_page(server)
    launch("web")
    before = wait_window(server, "the window shows its page with the focus",
                **SHOWN, timeout=STARTED)
    keys.press("F11")
    wait_window(server, "F11 fills the monitor", innerWidth=SCREEN[0], innerHeight=SCREEN[1])
    keys.press("F11")
    wait_window(server, "F11 again gives the size back",
                innerWidth=before["innerWidth"], innerHeight=before["innerHeight"])


def test_a_second_start_brings_the_window_to_the_front(launch, server):
    start_window_page(server)
    server.route("http://kivo.test/command", content_type="application/json", body='{"seq": 0}')
    app = launch("web")
    wait_window(server, "the window shows its page with the focus",
                **SHOWN, timeout=STARTED)
    assert bridge(server, "window.minimize") == {"ok": True, "value": None}
    wait_until(lambda: window_state(server)["visibility"] == "hidden" or not window_state(server)["focus"],
               "the minimised window loses the focus")
    assert app.run_to_end().returncode == 0
    wait_window(server, "the second start brings the window to the front", **SHOWN)


def find_page(server, pointer):
    """Where the page's top left corner is on the monitor: the pointer goes
    over the monitor in steps until the page sees it, and rests there."""
    def moves():
        with server.lock:
            return [r for r in server.reports if r.get("kind") == "mousemove"]
    for y in range(100, SCREEN[1], 200):
        for x_ in range(100, SCREEN[0], 200):
            pointer.move(x_, y)
            try:
                wait_until(moves, "", timeout=0.3)
            except AssertionError:
                continue
            # The page's last move, once no more arrive, is of this place.
            count = 0
            while len(moves()) != count:
                count = len(moves())
                time.sleep(0.5)
            last = max(moves(), key=lambda r: r["n"])
            return x_ - last["x"], y - last["y"]
    raise AssertionError("the pointer never reached the page")


@pytest.mark.skipif(not WAYLAND, reason="under X11 test_page_native moves the window")
def test_drag_strip_asks_the_compositor_to_move_the_window(launch, server, keys):
    # The client cannot see where its window is on Wayland: the pointer finds
    # the page first, then presses on the drag strip; the app's protocol
    # lines show the move request with the press's serial.
    start_window_page(server)
    app = launch("undecorated", env={"WAYLAND_DEBUG": "client"})
    wait_window(server, "the window shows its page with the focus",
                **SHOWN, timeout=STARTED)
    pointer = keys.remote
    left, top = find_page(server, pointer)
    pointer.move(left + 300, top + 8)
    pointer.button(True)
    try:
        wait_until(lambda: re.search(r"xdg_toplevel@\d+\.move\(", app.stderr()),
                   "the app asks the compositor to move the window")
    finally:
        pointer.move_by(40, 30)
        pointer.button(False)
