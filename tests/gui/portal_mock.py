"""A GlobalShortcuts desktop portal for the shortcut tests: owns
org.freedesktop.portal.Desktop on the session bus, answers CreateSession and
BindShortcuts through Request objects as the portal does, prints
"bound <id> <preferred trigger>", and on the lines "press" / "release" of
its standard input emits Activated / Deactivated for the bound shortcut.
With the argument "refuse" it answers BindShortcuts with response 1."""

import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  </interface>
</node>"""

PATH = "/org/freedesktop/portal/desktop"
state = {"session": None, "shortcut": None, "client": None}
refuse = "refuse" in sys.argv[1:]


def respond(bus, sender, path, code, results):
    def send():
        bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.idle_add(send)


def on_call(bus, sender, path, interface, method, parameters, invocation):
    client = sender[1:].replace(".", "_")
    if method == "CreateSession":
        (options,) = parameters.unpack()
        request = f"{PATH}/request/{client}/{options['handle_token']}"
        session = f"{PATH}/session/{client}/{options['session_handle_token']}"
        state["session"], state["client"] = session, sender
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(bus, sender, request, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, parent, options = parameters.unpack()
        request = f"{PATH}/request/{client}/{options['handle_token']}"
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if refuse:
            respond(bus, sender, request, 1, {})
            return
        (shortcut_id, props), = shortcuts
        state["shortcut"] = shortcut_id
        print("bound", shortcut_id, props.get("preferred_trigger", ""), flush=True)
        bound = GLib.Variant("a(sa{sv})", [(shortcut_id, {"trigger_description":
                                                           GLib.Variant("s", "Ctrl+Alt+K")})])
        respond(bus, sender, request, 0, {"shortcuts": bound})


def on_input(bus, channel):
    line = sys.stdin.readline().strip()
    if not line:
        GLib.MainLoop().quit()
        return False
    signal = {"press": "Activated", "release": "Deactivated"}[line]
    bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                    GLib.Variant("(osta{sv})", (state["session"], state["shortcut"], 0, {})))
    bus.flush_sync(None)
    print("sent", line, flush=True)
    return True


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN,
                      lambda *args: on_input(bus, None))
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print("ready", flush=True), lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
