"""Keyboard and pointer input for the Wayland pass, through mutter's
RemoteDesktop service on the session bus of tools/with-wayland.sh: keys by
keysym, and the pointer at a position of the virtual monitor. Absolute
pointer positions would need a ScreenCast stream, and so PipeWire; the
pointer is moved relatively instead, from the monitor's top left corner,
where a long move up and left leaves it."""

from gi.repository import Gio, GLib

REMOTE = "org.gnome.Mutter.RemoteDesktop"

# Keysyms of the keys the tests press.
KEYSYMS = {
    "shift": 0xFFE1, "ctrl": 0xFFE3, "alt": 0xFFE9, "super": 0xFFEB,
    "F4": 0xFFC1, "F11": 0xFFC8, "Escape": 0xFF1B, "Return": 0xFF0D,
}


def keysym(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return ord(name)
    raise ValueError(f"no keysym for {name!r}")


class Input:
    """One RemoteDesktop session with a virtual keyboard and pointer."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        (path,) = self._call(REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE, "CreateSession",
                             None, "(o)")
        self.session = path
        self._session_call("Start")
        # The first key of a new virtual keyboard can be lost: a lone
        # modifier goes first.
        self.key("shift")

    def _call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else ()

    def _get(self, name, path, interface, prop):
        (value,) = self._call(name, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (interface, prop)), "(v)")
        return value

    def _session_call(self, method, args=None):
        return self._call(REMOTE, self.session, REMOTE + ".Session", method, args)

    def _keysym(self, sym, pressed):
        self._session_call("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, pressed)))

    def key(self, combo):
        """Presses and releases a key with its modifiers: "F11", "alt+F4"."""
        syms = [keysym(part) for part in combo.split("+")]
        for sym in syms:
            self._keysym(sym, True)
        for sym in reversed(syms):
            self._keysym(sym, False)
        # A round trip, so that mutter has handled the keys before the
        # caller looks at their effect.
        self._get(REMOTE, self.session, REMOTE + ".Session", "SessionId")

    def move(self, x, y):
        """Puts the pointer at (x, y) of the monitor."""
        self._motion(-100000, -100000)
        self._motion(x, y)

    def move_by(self, dx, dy):
        self._motion(dx, dy)

    def _motion(self, dx, dy):
        self._session_call("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(dx), float(dy))))

    def button(self, pressed, button=0x110):  # BTN_LEFT
        self._session_call("NotifyPointerButton", GLib.Variant("(ib)", (button, pressed)))

    def click(self, x, y):
        self.move(x, y)
        self.button(True)
        self.button(False)

    def close(self):
        try:
            self._session_call("Stop")
        except GLib.Error:
            pass  # already stopped with its streams
