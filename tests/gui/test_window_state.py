"""The windows of the running app under X11: the activation shortcut with
two windows, the saved size after quitting in fullscreen, the saved
position, and a second start's startup id."""

import ctypes
import ctypes.util
import json
import signal
import subprocess
import time

from conftest import TITLE, geometry, x


def wait_until(predicate, message, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, message
        time.sleep(0.05)


def window_state(app):
    return json.loads((app.config_dir / "window-state.json").read_text())


def test_two_quick_taps_of_the_shortcut_act_once_with_two_windows(launch, server):
    # Without a tray host the background variant shows its window at start.
    app = launch("background", env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})
    app.wait_window()
    server.wait_report("size")
    # A second start of this multi-window app opens a further window.
    assert app.run_to_end().returncode == 0
    wait_until(lambda: len(app.window_ids()) == 2, "the further window opens")
    active = int(x("xdotool", "getactivewindow"))
    assert active in app.window_ids()

    # Two taps 80 ms apart, with the app held up (stopped) right after the
    # first press, as a slow hide holds it: the edges that follow arrive
    # late, but their key events are the ones of one quick double tap, so
    # they act no more. The keys are sent from this process, so that nothing
    # between them takes time of its own.
    keys = FakeKeys()
    keys.press("Control_L", "Alt_L", "k")
    time.sleep(0.1)  # the app takes the press and hides both windows
    app.process.send_signal(signal.SIGSTOP)
    try:
        keys.release("k")
        time.sleep(0.08)
        keys.press("k")
        keys.release("k", "Alt_L", "Control_L")
        time.sleep(0.5)
    finally:
        app.process.send_signal(signal.SIGCONT)
        keys.close()
    wait_until(lambda: app.window_ids() == [], "the shortcut hides both windows")
    time.sleep(1)
    assert app.window_ids() == []


class FakeKeys:
    """Key events through the XTEST extension, sent at once."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        assert self.display, "cannot open the display"

    def _send(self, names, down):
        for name in names:
            keycode = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
            self.xtst.XTestFakeKeyEvent(self.display, keycode, down, 0)
        self.x11.XSync(self.display, 0)

    def press(self, *names):
        self._send(names, 1)

    def release(self, *names):
        self._send(names, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def test_quitting_in_fullscreen_keeps_the_normal_size(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowsize", "--sync", str(wid), "800", "500")
    wait_until(lambda: geometry(wid) == (800, 500), "the window takes 800x500")
    x("xdotool", "windowactivate", "--sync", str(wid))
    x("xdotool", "key", "F11")
    wait_until(lambda: geometry(wid) == (1920, 1080), "F11 fills the screen")
    app.stop()  # SIGTERM: the app ends the way its last window does

    assert {k: window_state(app)["kivo"][k] for k in ("width", "height")} == \
        {"width": 800, "height": 500}
    again = launch("web")
    assert geometry(again.wait_window()) == (800, 500)


def test_the_position_round_trips_on_x11(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowsize", "--sync", str(wid), "700", "400")
    x("xdotool", "windowmove", "--sync", str(wid), "150", "120")
    wait_until(lambda: window_position(wid) != (0, 0), "the window moves")
    placed = window_position(wid)
    app.close_window(wid)
    assert app.wait_exit() == 0
    again = launch("web")
    assert window_position(again.wait_window()) == placed


def window_position(wid):
    out = x("xdotool", "getwindowgeometry", str(wid))
    # "  Position: 150,120 (screen: 0)"
    for line in out.splitlines():
        if "Position:" in line:
            px, py = line.split(":", 1)[1].split()[0].split(",")
            return int(px), int(py)
    raise AssertionError(out)


def test_a_second_start_presents_the_window_with_its_startup_id(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowminimize", "--sync", str(wid))
    second = subprocess.run([str(app.binary)], env={**app.env, "DESKTOP_STARTUP_ID": "launcher-4711_TIME12345"},
                            capture_output=True, text=True, timeout=20)
    assert second.returncode == 0, second.stderr
    assert app.wait_window(timeout=5) == wid
    wait_until(lambda: "launcher-4711_TIME12345" in x("xprop", "-id", str(wid), "_NET_STARTUP_ID"),
               "the window carries the second start's startup id")
