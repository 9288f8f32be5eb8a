"""The tray's check items in the real app, on a private session bus with the
notification mock and a StatusNotifierWatcher of the test: Start at login
keeps the app's XDG autostart entry (and never touches a file the app did
not write), Do not disturb keeps notifications off the desktop while the
pages' calls resolve and the badge counts; both choices survive a restart."""

import json
import os
import shlex
import subprocess
import time
from pathlib import Path

import pytest

from test_background import command, desktop, notify_calls, pixmap, wait_until  # noqa: F401


def registered_item(watcher):
    """The next item the watcher registered, past the ones that left."""
    while True:
        line = watcher.stdout.readline().split()
        assert line, "the watcher ended"
        if line[0] == "registered":
            return line[1]


def menu_of(bus, service):
    import dbus
    return dbus.Interface(bus.connection.get_object(service.split("/")[0], "/MenuBar"),
                          "com.canonical.dbusmenu")


def items(menu, timeout=10):
    """label -> (id, properties) of the menu's top level. The menu's object
    appears on the bus soon after the item registers."""
    import dbus
    deadline = time.monotonic() + timeout
    while True:
        try:
            _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
            break
        except dbus.exceptions.DBusException:
            assert time.monotonic() < deadline, "the tray menu is not on the bus"
            time.sleep(0.05)
    return {str(child[1].get("label", "")): (int(child[0]), child[1]) for child in children}


def checked(menu, label):
    _, props = items(menu)[label]
    assert str(props["toggle-type"]) == "checkmark", props
    return int(props["toggle-state"])


def click(menu, label):
    import dbus
    menu.Event(items(menu)[label][0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))


def idle_commands(server):
    """A freshly loaded page must not run the last command again."""
    server.route("http://kivo.test/command", content_type="application/json", body='{"seq": 0}')


def start(launch, server, bus, watcher, variant):
    idle_commands(server)
    app = launch(variant, env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    service = registered_item(watcher)
    return app, menu_of(bus, service), service


def restart(app, launch, server, bus, watcher):
    app.stop()
    assert app.process.returncode == 0, app.stderr()
    return start(launch, server, bus, watcher, app.variant)


def entry_fields(path):
    fields = {}
    for line in path.read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            fields[key] = value
    return fields


def test_start_at_login_keeps_the_apps_own_autostart_entry(launch, server, desktop, home):
    bus, mock, watcher = desktop
    app, menu, _ = start(launch, server, bus, watcher, "login")
    entry = home / "config" / "autostart" / f"{app.identifier}.desktop"

    # Packed with launch_at_login: the entry is there at start, and the menu
    # shows the item checked; the start itself was not at login, so the
    # window shows.
    wait_until(entry.exists, "the autostart entry is written at start")
    app.wait_window()
    assert checked(menu, "Start at login") == 1
    assert checked(menu, "Do not disturb") == 0
    fields = entry_fields(entry)
    assert (fields["Type"], fields["Name"], fields["Icon"]) == ("Application", "Kivo Test",
                                                               app.identifier)
    assert fields["X-GNOME-Autostart-enabled"] == "true"
    assert fields["X-Kivo-Identifier"] == app.identifier
    exec_line = shlex.split(fields["Exec"])
    assert exec_line[:2] == ["env", "KIVO_STARTED_AT_LOGIN=1"]
    assert Path(exec_line[2]).resolve() == app.binary.resolve()

    # Its check item off: the entry goes, the item shows unchecked, and the
    # choice outlives a restart over the packed default.
    click(menu, "Start at login")
    wait_until(lambda: not entry.exists(), "unchecking removes the entry")
    wait_until(lambda: checked(menu, "Start at login") == 0, "the item shows unchecked")
    app, menu, _ = restart(app, launch, server, bus, watcher)
    app.wait_window()
    assert checked(menu, "Start at login") == 0
    assert not entry.exists()

    # On again: the entry is back. Its Exec starts the app hidden in the
    # tray, and what the app starts does not inherit the start at login.
    click(menu, "Start at login")
    wait_until(entry.exists, "checking writes the entry again")
    assert checked(menu, "Start at login") == 1
    app.stop()
    env = dict(app.env)
    idle_commands(server)
    shown_before = len([r for r in server.reports if r.get("kind") == "size"])
    at_login = subprocess.Popen(shlex.split(entry_fields(entry)["Exec"]), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        registered_item(watcher)
        server.wait_report("size", count=shown_before + 1)
        command(server, "title", title="Kivo Test")
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(at_login.pid), "--name", "."],
                                 capture_output=True, text=True).stdout.split()
        assert windows == [], "a start at login stays in the tray"
        environ = Path(f"/proc/{at_login.pid}/environ").read_bytes().split(b"\0")
        assert b"KIVO_STARTED_AT_LOGIN=1" in environ  # what env gave it
        children = subprocess.run(["pgrep", "-P", str(at_login.pid)], capture_output=True,
                                  text=True).stdout.split()
        for child in children:
            child_env = Path(f"/proc/{child}/environ").read_bytes().split(b"\0")
            assert b"KIVO_STARTED_AT_LOGIN=1" not in child_env, child
    finally:
        at_login.terminate()
        assert at_login.wait(timeout=15) == 0

    # A file of that name the app did not write is left as it is, whether
    # the entry is wanted or not.
    foreign = "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n"
    entry.write_text(foreign)
    app, menu, _ = start(launch, server, bus, watcher, "login")
    app.wait_window()
    wait_until(lambda: "this app did not write it" in app.stderr(), "the foreign file is reported")
    click(menu, "Start at login")
    wait_until(lambda: checked(menu, "Start at login") == 0, "the item shows unchecked")
    app.stop()
    assert entry.read_text() == foreign


def test_do_not_disturb_keeps_notifications_off_the_desktop(launch, server, desktop, home):
    bus, mock, watcher = desktop
    app, menu, service = start(launch, server, bus, watcher, "background")
    server.wait_report("size")
    plain = pixmap(bus, service)
    assert checked(menu, "Do not disturb") == 0

    click(menu, "Do not disturb")
    wait_until(lambda: checked(menu, "Do not disturb") == 1, "the item shows checked")
    assert (app.config_dir / "do-not-disturb.txt").read_text().strip() == "on"

    # The page's Notification resolves as shown and counts on the badge;
    # the bridge's notification.notify resolves too; none reaches the
    # service.
    command(server, "notify", title="Quiet", body="Hours")
    server.wait_report("shown")
    wait_until(lambda: pixmap(bus, service) != plain, "the count is drawn on the tray icon")
    command(server, "bridgeNotify", title="Quiet bridge", body="", icon="")
    (bridged,) = [r for r in server.reports if r.get("kind") == "bridge-notified"]
    assert bridged["ok"], bridged
    assert notify_calls(mock, count=0) == []

    # Still on after a restart.
    app, menu, service = restart(app, launch, server, bus, watcher)
    assert checked(menu, "Do not disturb") == 1
    shown = len([r for r in server.reports if r.get("kind") == "shown"])
    command(server, "notify", title="Still quiet", body="")
    server.wait_report("shown", count=shown + 1)
    assert notify_calls(mock, count=0) == []

    # Off again: notifications reach the desktop.
    click(menu, "Do not disturb")
    wait_until(lambda: checked(menu, "Do not disturb") == 0, "the item shows unchecked")
    command(server, "notify", title="Loud", body="Again")
    (call,) = notify_calls(mock)
    assert str(call[2][3]) == "Loud"
    assert (app.config_dir / "do-not-disturb.txt").read_text().strip() == "off"


def test_a_damaged_choice_file_is_reported_and_loses_nothing_else(launch, server, desktop, home):
    bus, mock, watcher = desktop
    config = home / "config" / "com.kivo.test.login"
    config.mkdir(parents=True)
    (config / "launch-at-login.txt").write_text("maybe")
    (config / "do-not-disturb.txt").write_text("on\n")
    app, menu, _ = start(launch, server, bus, watcher, "login")
    app.wait_window()
    lines = [line for line in app.stderr().splitlines() if "start-at-login choice" in line]
    assert len(lines) == 1 and lines[0].startswith("[Kivo] "), app.stderr()
    # The packed default applies; the other choice is kept.
    assert checked(menu, "Start at login") == 1
    assert checked(menu, "Do not disturb") == 1
    wait_until((home / "config" / "autostart" / "com.kivo.test.login.desktop").exists,
               "the packed default writes the entry")
