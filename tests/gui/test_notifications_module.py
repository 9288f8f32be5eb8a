"""The notification client against python-dbusmock's notification daemon on
a private session bus: the Notify arguments with and without the service's
"actions" capability, CloseNotification, clicks and closes routed back by
id, and the page's icon fetched, cached, decoded or replaced by the app's
icon, whatever the icon's server does; the icon cache keeps small scaled
images within its bounds."""

import base64
import os
import random
import struct
import subprocess
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from modules import Driver, PrivateBus, png

APP_ICON = png(16, 16, (0, 0, 255, 255))
PAGE_ICON = png(24, 24)
WIDE = png(4097, 1)
BOMB = png(2100, 2100, (0, 0, 0, 0))  # 17 MiB of pixels in a few KiB


def noise_png(width, height, seed=1):
    """A PNG of random pixels: it hardly compresses."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = random.Random(seed).randbytes(width * height * 4)
    rows = b"".join(b"\0" + pixels[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


# About 1 MB, and long and thin: scaled to 128x2, so that the image data
# the mock service takes in stays small.
NOISE = noise_png(4000, 64)


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


@pytest.fixture
def bus():
    bus = PrivateBus()
    yield bus
    bus.close()


def start_daemon(bus, capabilities):
    import dbus
    import dbusmock
    process = subprocess.Popen(
        [sys.executable, "-m", "dbusmock", "--session", "-t", "notification_daemon",
         "-p", '{"capabilities": "%s"}' % capabilities],
        env=bus.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus.wait_name("org.freedesktop.Notifications")
    mock = dbus.Interface(bus.connection.get_object("org.freedesktop.Notifications",
                                                    "/org/freedesktop/Notifications"),
                          dbusmock.MOCK_IFACE)
    # The service's interface takes the id as an unsigned integer.
    mock.AddMethod("org.freedesktop.Notifications", "CloseNotification", "u", "",
                   'self.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", '
                   '"uu", [args[0], 3])')
    return process, mock


@pytest.fixture
def daemon(bus):
    process, mock = start_daemon(bus, "body body-markup icon-static")
    yield mock
    process.terminate()
    process.wait()


@pytest.fixture
def actions_daemon(bus):
    process, mock = start_daemon(bus, "body actions icon-static")
    yield mock
    process.terminate()
    process.wait()


@pytest.fixture
def driver(bus, tmp_path):
    (tmp_path / "app.png").write_bytes(APP_ICON)
    driver = Driver(bus.env(XDG_CACHE_HOME=str(tmp_path / "cache")), tmp_path / "stderr.txt")
    driver.send("notifier", app_name="Kivo Test", desktop_entry="com.kivo.test",
                app_icon=str(tmp_path / "app.png"), cache_dir=str(tmp_path / "cache" / "com.kivo.test"))
    assert driver.expect("notifier")["ok"]
    yield driver
    driver.stop()


def notify_calls(mock):
    return [call[1] for call in mock.GetMethodCalls("Notify")]


def image_size(hints):
    if "image-data" not in hints:
        return None
    width, height, rowstride, alpha, bits, channels, data = hints["image-data"]
    assert (bits, channels, bool(alpha)) == (8, 4, True)
    assert len(data) >= rowstride * (height - 1) + width * 4
    return int(width), int(height)


def show(driver, tag, **fields):
    driver.send("notify", tag=tag, **fields)
    shown = driver.expect("shown", tag=tag)
    assert "error" not in shown, shown
    return shown


def test_notify_arguments_without_actions(daemon, driver):
    shown = show(driver, 1, title="Ann", body="<b>hi</b> & <a href='x'>bye</a>", icon="",
                 page_url="https://chat.example/", silent=False)
    assert shown["default_action"] is False
    second_shown = show(driver, 2, title="Bob", body="plain", icon="", page_url="https://chat.example/",
                        silent=True)
    assert second_shown["id"] != shown["id"]

    first, second = notify_calls(daemon)
    app_name, replaces, app_icon, summary, body, actions, hints, timeout = first
    assert (str(app_name), int(replaces), str(app_icon), str(summary)) == ("Kivo Test", 0, "", "Ann")
    # The service reads bodies as markup: the page's text stays text.
    assert str(body) == "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&apos;x&apos;&gt;bye&lt;/a&gt;"
    assert list(actions) == []
    assert str(hints["desktop-entry"]) == "com.kivo.test"
    assert "suppress-sound" not in hints
    assert image_size(hints) == (16, 16)  # the app's icon
    assert int(timeout) == -1
    assert bool(second[6]["suppress-sound"]) is True


def test_default_action_clicks_and_closes(actions_daemon, driver):
    import dbus
    shown = show(driver, 1, title="Ann", body="<b>hi</b>", icon="", page_url="https://chat.example/")
    assert shown["default_action"] is True
    (_, _, _, _, body, actions, _, _), = notify_calls(actions_daemon)
    assert list(map(str, actions)) == ["default", "Open"]
    assert str(body) == "<b>hi</b>"  # no markup capability: sent as it is
    nid = shown["id"]

    emit = actions_daemon.EmitSignal
    iface = "org.freedesktop.Notifications"
    # Another program's notification is none of ours.
    emit(iface, "ActionInvoked", "us", [dbus.UInt32(nid + 100), "default"])
    emit(iface, "ActionInvoked", "us", [dbus.UInt32(nid), "default"])
    assert driver.expect("action") == {"event": "action", "id": nid, "action": "default"}

    driver.send("close", id=nid)
    assert driver.expect("close-answered", id=nid)["ok"] is True
    assert driver.expect("closed", id=nid)["reason"] == 3
    assert [int(c[1][0]) for c in actions_daemon.GetMethodCalls("CloseNotification")] == [nid]
    # A closed notification is forgotten: a late click does nothing.
    emit(iface, "ActionInvoked", "us", [dbus.UInt32(nid), "default"])

    second = show(driver, 2, title="Bob", body="", icon="", page_url="https://chat.example/")
    emit(iface, "NotificationClosed", "uu", [dbus.UInt32(second["id"]), dbus.UInt32(2)])
    assert driver.expect("closed", id=second["id"])["reason"] == 2
    assert [e for e in driver.drain() if e["event"] in ("action", "closed")] == []


def test_a_vanished_service_closes_its_notifications(bus, driver):
    process, _ = start_daemon(bus, "body")
    shown = show(driver, 1, title="Ann", body="", icon="", page_url="https://chat.example/")
    process.terminate()
    process.wait()
    assert driver.expect("closed", id=shown["id"])["reason"] == 4
    driver.send("notify", tag=2, title="Ann", body="", icon="", page_url="https://chat.example/")
    assert "org.freedesktop.Notifications" in driver.expect("shown", tag=2)["error"]


class IconServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), IconHandler)
        self.requests = []
        self.release = threading.Event()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class IconHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append((self.path, self.headers.get("Cookie")))
        if self.path == "/hang":
            # Holds the answer until the test ends.
            self.server.release.wait(30)
            return
        if self.path.startswith("/big/"):
            # About 1 MB each, a distinct URL each time.
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(NOISE)))
            self.end_headers()
            self.wfile.write(NOISE)
            return
        if self.path == "/huge":
            # 50 MiB, announced, sent until the client stops reading.
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(50 * 1024 * 1024))
            self.end_headers()
            try:
                for _ in range(50 * 16):
                    self.wfile.write(b"\0" * 65536)
            except OSError:
                pass
            return
        bodies = {
            "/icon.png": (PAGE_ICON, "image/png"),
            "/page.html": (b"<!doctype html><p>not an image", "image/png"),
            # Small files that unpack to more pixels than an icon may have.
            "/wide.png": (WIDE, "image/png"),
            "/bomb.png": (BOMB, "image/png"),
            "/moved.png": (b"", "text/plain"),
        }
        body, kind = bodies.get(self.path, (b"Not Found", "text/plain"))
        status = 200 if self.path in bodies else 404
        self.send_response(302 if self.path == "/moved.png" else status)
        if self.path == "/moved.png":
            self.send_header("Location", "/icon.png")
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture
def icons():
    server = IconServer()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.release.set()
    server.shutdown()


def test_page_icons(daemon, driver, icons, tmp_path):
    page = icons.origin + "/chat/room"
    show(driver, 1, title="a", body="", icon="/icon.png", page_url=page, cookie="sid=1")
    assert icons.requests == [("/icon.png", "sid=1")]
    # Cached per URL: the second notification asks no server.
    show(driver, 2, title="b", body="", icon=icons.origin + "/icon.png", page_url=page)
    assert len(icons.requests) == 1
    cached = list((tmp_path / "cache" / "com.kivo.test" / "notification-icons").iterdir())
    # The decoded image is kept, never the server's bytes.
    assert len(cached) == 1 and png_size(cached[0].read_bytes()) == (24, 24)
    # A redirect is followed.
    show(driver, 3, title="c", body="", icon="../moved.png", page_url=icons.origin + "/x/y")
    data_url = "data:image/png;base64," + base64.b64encode(png(20, 20)).decode()
    show(driver, 4, title="d", body="", icon=data_url, page_url=page)

    sizes = [image_size(call[6]) for call in notify_calls(daemon)]
    assert sizes == [(24, 24), (24, 24), (24, 24), (20, 20)]
    assert all(str(call[2]) == "" for call in notify_calls(daemon))


@pytest.mark.parametrize("icon", [
    "/hang",            # never answers: the notification still goes after the bound
    "/huge",            # 50 MiB
    "/page.html",       # not an image, whatever it claims
    "/wide.png",        # wider than an icon may be
    "/bomb.png",        # more pixels than an icon may have
    "/missing.png",     # 404
    "file://{tmp}/local.png",  # a local file the page names
    "data:text/html;base64,PHA+",
    "data:image/png;base64,not-base64!",
    "kivo://localhost/icon.png",
])
def test_bad_icons_give_the_app_icon(daemon, driver, icons, icon, tmp_path):
    (tmp_path / "local.png").write_bytes(PAGE_ICON)
    icon = icon.format(tmp=tmp_path)
    show(driver, 1, title="t", body="b", icon=icon, page_url=icons.origin + "/chat")
    (call,) = notify_calls(daemon)
    assert image_size(call[6]) == (16, 16)
    # Nothing the page names reaches the service as a path or URL.
    assert str(call[2]) == ""
    assert str(call[3]) == "t"


def test_without_a_service_the_error_is_reported(bus, driver):
    driver.send("notify", tag=1, title="t", body="", icon="", page_url="https://a.example/")
    error = driver.expect("shown", tag=1)["error"]
    assert "org.freedesktop.Notifications" in error


def test_the_icon_cache_stays_small(daemon, driver, icons, tmp_path):
    folder = tmp_path / "cache" / "com.kivo.test" / "notification-icons"
    folder.mkdir(parents=True)
    # An entry fetched two days ago is deleted, not only ignored.
    stale = folder / ("0" * 64)
    stale.write_bytes(PAGE_ICON)
    two_days_ago = time.time() - 2 * 86400
    os.utime(stale, (two_days_ago, two_days_ago))

    # 250 distinct icons of about 1 MB each (one at a time, so that every
    # icon is fetched and kept before the next).
    assert len(NOISE) > 900 * 1024
    count = 250
    for n in range(count):
        show(driver, n, title=f"t{n}", body="", icon=f"/big/{n}.png", page_url=icons.origin + "/chat")
    assert len(icons.requests) == count
    files = list(folder.iterdir())
    assert not stale.exists()
    assert 0 < len(files) <= 200
    # Each entry is the scaled image the service got.
    assert all(png_size(f.read_bytes()) == (128, 2) for f in files)
    assert max(f.stat().st_size for f in files) < 16 * 1024
    assert sum(f.stat().st_size for f in files) <= 16 * 1024 * 1024
    # The most recent icons are the ones kept, and used without a fetch.
    show(driver, "again", title="again", body="", icon=f"/big/{count - 1}.png",
         page_url=icons.origin + "/chat")
    assert len(icons.requests) == count
    assert image_size(notify_calls(daemon)[-1][6]) == (128, 2)
