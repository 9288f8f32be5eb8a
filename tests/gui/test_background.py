"""The app in the background, on a private session bus with python-dbusmock's
notification daemon and a StatusNotifierWatcher of the test: the page's
viewport while the window starts in the tray, a page notification with its
click, the tray's Activate, menu and badge, the activation shortcut, a
service worker's notification, allowed for the app's origin only, the bridge's
notification.notify on the page notifications' path, and a page that
notifies in a loop."""

import json
import subprocess
import sys
import time
import urllib.parse

import pytest

from conftest import HERE, x
from modules import PrivateBus, png
from test_notifications_module import start_daemon

WIDTH, HEIGHT = 900, 600  # the background variant's window size


def private_desktop(capabilities):
    """A private bus with a notification service of those capabilities and a
    tray watcher; yields (bus, notification mock, watcher process)."""
    bus = PrivateBus()
    daemon, mock = start_daemon(bus, capabilities)
    watcher = subprocess.Popen([sys.executable, str(HERE / "sni_watcher.py")], env=bus.env(),
                               stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    yield bus, mock, watcher
    watcher.terminate()
    watcher.wait()
    daemon.terminate()
    daemon.wait()
    bus.close()


@pytest.fixture
def desktop():
    yield from private_desktop("body actions icon-static")


@pytest.fixture
def markup_desktop():
    yield from private_desktop("body body-markup actions icon-static")


def start_page(server, **query):
    if query:
        server.redirect("http://kivo.test/background.html",
                        "http://kivo.test/background.html?" + urllib.parse.urlencode(query))


def registered_item(watcher):
    line = watcher.stdout.readline().split()
    assert line[:1] == ["registered"], line
    return line[1]


def notify_calls(mock, count=1, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        calls = [c for c in mock.GetCalls() if c[1] == "Notify"]
        if len(calls) >= count:
            return calls
        assert time.monotonic() < deadline, f"Notify was called {len(calls)} times"
        time.sleep(0.05)


def wait_until(predicate, message, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, message
        time.sleep(0.05)


def item_object(bus, service):
    import dbus
    name, _, path = service.partition("/")
    return bus.connection.get_object(name, "/" + path if path else "/StatusNotifierItem")


_seq = [0]


def command(server, action, target="main", count_done=1, timeout=10, **args):
    """Has the pages run one action; waits until `count_done` windows did."""
    _seq[0] += 1
    seq = _seq[0]
    server.route("http://kivo.test/command", content_type="application/json",
                 body=json.dumps(dict(seq=seq, action=action, target=target, **args)))
    wait_until(lambda: len([r for r in server.reports
                            if r.get("kind") == "done" and r["seq"] == seq]) >= count_done,
               f"the pages did not run {action}", timeout)


def pixmap(bus, service):
    import dbus
    props = dbus.Interface(item_object(bus, service), dbus.PROPERTIES_IFACE).GetAll(
        "org.kde.StatusNotifierItem")
    return [bytes(data) for _, _, data in props["IconPixmap"]]


def hints_of(call):
    return {str(k): v for k, v in call[2][6].items()}


def start_background(launch, server, bus):
    """The background variant on the test's bus, its page taking commands
    from the test server. The app's own HTTP client (notification icons)
    goes through the test server too: it is the variant's proxy."""
    server.route("http://kivo.test/command", content_type="application/json", body='{"seq": 0}')
    return launch("background", env={"DBUS_SESSION_BUS_ADDRESS": bus.address})


def test_the_app_in_the_background(launch, server, desktop, home):
    import dbus
    bus, mock, watcher = desktop
    app = start_background(launch, server, bus)

    # Built hidden (it starts in the tray), the page still has the window's size.
    size = server.wait_report("size")
    assert (size["innerWidth"], size["innerHeight"]) == (WIDTH, HEIGHT)
    assert app.window_ids() == []
    service = registered_item(watcher)
    sni = dbus.Interface(item_object(bus, service), "org.kde.StatusNotifierItem")
    plain = pixmap(bus, service)
    # A host reads the menu as soon as the item is registered: it is there.
    menu = dbus.Interface(bus.connection.get_object(service.split("/")[0], "/MenuBar"),
                          "com.canonical.dbusmenu")
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    labels = {str(child[1].get("label", "")): int(child[0]) for child in children}
    assert list(labels) == ["New Window", "Hide", "Show", "Start at login", "Do not disturb", "Quit"]

    # A page notification while hidden: the service's Notify with the app's
    # name, its desktop entry and the default action; the unread count
    # appears on the tray icon.
    command(server, "notify", title="Hello", body="World")
    server.wait_report("shown")
    (call,) = notify_calls(mock)
    app_name, replaces, icon, summary, body, actions, hints, timeout = call[2]
    assert (str(app_name), int(replaces), str(summary), str(body)) == ("Kivo Test", 0, "Hello", "World")
    assert list(map(str, actions))[:1] == ["default"]
    assert str(hints_of(call)["desktop-entry"]) == app.identifier
    assert "suppress-sound" not in hints_of(call)
    wait_until(lambda: pixmap(bus, service) != plain, "the count is drawn on the tray icon")

    # Its click shows the window and runs the page's click handler.
    mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(1), "default"])
    server.wait_report("clicked")
    app.wait_window()

    # The tray's Activate and the activation shortcut toggle the windows.
    sni.Activate(0, 0)
    wait_until(lambda: app.window_ids() == [], "Activate hides the shown window")
    sni.Activate(0, 0)
    app.wait_window()
    x("xdotool", "key", "ctrl+alt+k")
    wait_until(lambda: app.window_ids() == [], "the shortcut hides the windows")
    time.sleep(0.4)  # past the 300 ms debounce
    x("xdotool", "key", "ctrl+alt+k")
    app.wait_window()

    # The page withdraws its notification: CloseNotification.
    command(server, "close")
    wait_until(lambda: any(c[1] == "CloseNotification" for c in mock.GetCalls()),
               "close_notification withdraws the shown notification")

    # The Badging API wins over the notifications' count; clearing it
    # leaves the plain icon.
    command(server, "badge", count=120)
    badged = pixmap(bus, service)
    command(server, "clearBadge")
    wait_until(lambda: pixmap(bus, service) == plain, "the cleared badge leaves the plain icon")
    assert badged != plain

    # A notification's icon is fetched with the cookies of the icon's own
    # site: an icon on another site never carries the page's cookies.
    server.route("http://kivo.test/icon.png", body=png(8, 8), content_type="image/png")
    server.route("http://other.test/icon.png", body=png(8, 8), content_type="image/png")
    command(server, "cookie", value="session=secret; SameSite=Lax")
    command(server, "notify", title="Own icon", icon="/icon.png")
    command(server, "notify", title="Other icon", icon="http://other.test/icon.png")
    wait_until(lambda: {("kivo.test", "/icon.png"), ("other.test", "/icon.png")} <= set(server.cookies),
               "both icons are fetched")
    assert server.cookies[("kivo.test", "/icon.png")] == "session=secret"
    assert server.cookies[("other.test", "/icon.png")] is None

    # A second window shows the same notification at the same moment: the
    # service sees it once.
    command(server, "open")
    wait_until(lambda: len(app.window_ids()) == 2, "the popup window opens")
    before = len(notify_calls(mock))
    command(server, "notify", target="all", count_done=2, title="Twice", body="Same")
    server.wait_report("shown", count=2)
    time.sleep(0.5)
    assert len(notify_calls(mock)) == before + 1

    # The tray's Quit saves the window state and ends the app with 0.
    menu.Event(labels["Quit"], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
    assert app.wait_exit() == 0
    assert "kivo" in json.loads((app.config_dir / "window-state.json").read_text())


def test_a_notification_click_presents_with_the_services_activation_token(launch, server, desktop):
    import dbus
    bus, mock, watcher = desktop
    app = start_background(launch, server, bus)
    server.wait_report("size")
    command(server, "notify", title="Hello", body="World")
    (call,) = notify_calls(mock)
    # The service sends the click's activation token just before the click;
    # a token for another notification is not this click's.
    interface = "org.freedesktop.Notifications"
    mock.EmitSignal(interface, "ActivationToken", "us", [dbus.UInt32(99), "not-this-one"])
    mock.EmitSignal(interface, "ActivationToken", "us", [dbus.UInt32(1), "notification-click_TIME77"])
    mock.EmitSignal(interface, "ActionInvoked", "us", [dbus.UInt32(1), "default"])
    server.wait_report("clicked")
    wid = app.wait_window()
    wait_until(lambda: "notification-click_TIME77" in x("xprop", "-id", str(wid), "_NET_STARTUP_ID"),
               "the window is presented with the click's token: "
               + x("xprop", "-id", str(wid), "_NET_STARTUP_ID") + app.stderr())


def test_a_service_worker_notification_takes_the_same_path(launch, server, desktop):
    import dbus
    bus, mock, _ = desktop
    launch("worker", env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
    assert server.wait_report("worker-shown")["title"] == "Own"
    (call,) = notify_calls(mock)
    # The engine shows it itself (it belongs to no web view), under the
    # app's name and desktop entry.
    assert (str(call[2][0]), str(call[2][3])) == ("Kivo Test", "Own")
    assert str(hints_of(call)["desktop-entry"]) == "com.kivo.test.worker"

    # The click reaches the worker's notificationclick.
    mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(1), "default"])
    assert server.wait_report("worker-clicked")["clicked"] == "Own"

    # A frame of another origin is refused the permission: nothing is shown.
    foreign = server.wait_report("worker-error")
    assert foreign["title"] == "Foreign"
    assert [c for c in mock.GetCalls() if c[1] == "Notify" and str(c[2][3]) == "Foreign"] == []


def test_bridge_notifications_take_the_page_path_and_floods_are_cut(launch, server, markup_desktop):
    bus, mock, _ = markup_desktop
    app = start_background(launch, server, bus)
    server.wait_report("size")
    started = time.monotonic()

    # notification.notify goes through the notification centre: the page's
    # icon text never reaches the service as a name or path, and the body
    # stays text where the service reads markup.
    cases = [("Passwd", "file:///etc/passwd", "plain"),
             ("Themed", "dialog-password", "plain"),
             ("Markup", "", "<b>bold</b> & <a href='x'>link</a>")]
    for title, icon, body in cases:
        command(server, "bridgeNotify", title=title, icon=icon, body=body)
    notified = server.wait_report("bridge-notified", count=len(cases))
    assert all(r["ok"] and r["value"] is None for r in notified), notified
    calls = {str(c[2][3]): c[2] for c in notify_calls(mock, count=len(cases))}
    assert set(calls) == {title for title, _, _ in cases}
    for title, _, _ in cases:
        app_name, _, app_icon, _, _, _, hints, _ = calls[title]
        assert (str(app_name), str(app_icon)) == ("Kivo Test", "")
        assert "image-data" in hints  # the app's icon
        assert str(hints["desktop-entry"]) == app.identifier
    assert str(calls["Markup"][4]) == "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&apos;x&apos;&gt;link&lt;/a&gt;"
    command(server, "getActive")
    assert len(server.wait_report("active")["value"]) == len(cases)

    # 1,000 notifications in a loop on each page path: a burst reaches the
    # service, then one a second; the bridge still answers right after.
    command(server, "flood", count=1000, timeout=120)
    flooded = server.wait_report("flooded")
    assert flooded["failed"] == 0 and flooded["after"]["ok"], flooded
    elapsed = time.monotonic() - started
    time.sleep(1)
    shown = len(notify_calls(mock, count=0))
    burst = 10  # NotificationRateLimiter::kBurst, then one a second
    assert shown <= burst + int(elapsed) + 1, (shown, elapsed)
    assert "come faster than" in app.stderr()
