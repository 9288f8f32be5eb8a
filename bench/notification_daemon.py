#!/usr/bin/python3
"""The notification service of the notification benchmark: python-dbusmock's
notification_daemon template on the session bus of DBUS_SESSION_BUS_ADDRESS,
made fit for a few hundred calls a second.

The stock mock logs and keeps every call with its arguments, announces each
one in a signal, and receives byte arrays as lists of one object per byte.
Every Notify of the app carries its icon as pixel data (256 x 256 pixels,
256 KiB), which takes the stock mock most of a second per call and some
10 MiB of memory per call kept. Here the calls are only counted, and byte
arrays arrive as bytes; the template's methods and answers are unchanged,
except that CloseNotification takes the id as an unsigned integer, as the
service's interface says.

    bench/notification_daemon.py CAPABILITIES

Prints "ready" once the name is owned; on SIGTERM prints the number of
calls of each method as one JSON line and ends.
"""

import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock.mockobject as mockobject
from gi.repository import GLib

TEMPLATE = "notification_daemon"


class CallCounter(list):
    """Stands in for the mock's call log: counts calls, keeps nothing."""

    def __init__(self):
        super().__init__()
        self.counts = {}

    def append(self, item):
        name = str(item[1])
        self.counts[name] = self.counts.get(name, 0) + 1


def main():
    capabilities = sys.argv[1] if len(sys.argv) > 1 else "body actions"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    # Arguments are taken as they arrive (the mock would marshal them once
    # more to check them) and no call is written to the log.
    mockobject._convert_args = lambda signature, args: list(args)
    mockobject._format_args = lambda args: ""
    mockobject.DBusMockObject.log = lambda self, message: None

    module = mockobject.load_module(TEMPLATE)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(module.BUS_NAME, bus, allow_replacement=True,
                                replace_existing=True, do_not_queue=True)
    mock = mockobject.DBusMockObject(name, module.MAIN_OBJ, module.MAIN_IFACE, {})
    mock.call_log = CallCounter()
    mock.MethodCalled = lambda *args: None
    mock.AddTemplate(TEMPLATE, {"capabilities": capabilities})
    mock.AddMethod(module.MAIN_IFACE, "CloseNotification", "u", "",
                   'self.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", '
                   '"uu", [args[0], 3])')
    for _, _, _, method in mock.methods[module.MAIN_IFACE].values():
        method._dbus_get_args_options = {"byte_arrays": True}
    mockobject.objects[module.MAIN_OBJ] = mock

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    print("ready", flush=True)
    loop.run()
    print(json.dumps(mock.call_log.counts), flush=True)


if __name__ == "__main__":
    main()
