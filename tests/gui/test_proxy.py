"""The configured proxy in the running app: a proxy_url without a port
reaches the web engine with the scheme's default port (80 for http, 1080
for socks5), and the app's own requests for a page (download_file, a
notification's icon) take the same proxy, through real proxies of the test
that relay to the test server."""

import errno
import socket
import struct
import threading
import time

import pytest

from conftest import PORT, MachineLock
from modules import PrivateBus, png
from test_notifications_module import start_daemon


def relay(client, upstream):
    """Copies bytes both ways until either side closes."""
    def pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        finally:
            for sock in (source, target):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def socks5_greeting(client):
    """A SOCKS5 handshake without authentication; every CONNECT goes to the
    test server, which routes by the request's Host header. Returns the host
    name asked for, or None for an address."""
    version, methods = recv_exact(client, 2)
    recv_exact(client, methods)
    client.sendall(b"\x05\x00")
    _, command, _, kind = recv_exact(client, 4)
    name = None
    if kind == 1:
        recv_exact(client, 4)
    elif kind == 3:
        name = recv_exact(client, recv_exact(client, 1)[0]).decode()
    elif kind == 4:
        recv_exact(client, 16)
    recv_exact(client, 2)
    if version != 5 or command != 1:
        client.sendall(b"\x05\x07\x00\x01" + b"\x00" * 6)
        raise OSError("unsupported request")
    client.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", PORT))
    return name


class Proxy:
    """A proxy on 127.0.0.1:`port` that hands every connection to the test
    server: as it is (the test server speaks HTTP proxy) or after a SOCKS5
    handshake."""

    def __init__(self, port, socks):
        self.socks = socks
        self.connections = 0
        self.names = []  # host names that SOCKS5 clients asked for
        self.lock = None  # the MachineLock held while the proxy runs
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(64)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.handle, args=(client,), daemon=True).start()

    def handle(self, client):
        try:
            if self.socks:
                name = socks5_greeting(client)
                if name:
                    self.names.append(name)
            upstream = socket.create_connection(("127.0.0.1", PORT))
            relay(client, upstream)
        except OSError:
            client.close()

    def close(self):
        # A thread blocked in accept keeps the socket listening after a bare
        # close; the shutdown wakes it, so the next test can take the port.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        if self.lock:
            self.lock.release()


VARIANTS = pytest.mark.parametrize("variant,port,socks", [("proxy-http", 80, False),
                                                         ("proxy-socks", 1080, True)])


def start_proxy(port, socks):
    lock = MachineLock(f"port-{port}")
    try:
        # A program that does not take the lock may hold the port for a while.
        deadline = time.monotonic() + 60
        while True:
            try:
                proxy = Proxy(port, socks)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
    except PermissionError:
        lock.release()
        pytest.skip(f"port {port} needs root or a network namespace of the test's own")
    except BaseException:
        lock.release()
        raise
    proxy.lock = lock
    return proxy


@VARIANTS
def test_a_proxy_without_a_port_gets_the_default_port(launch, server, variant, port, socks):
    proxy = start_proxy(port, socks)
    try:
        app = launch(variant)
        app.wait_window()
        page = server.wait_report("page")
        assert page["href"] == "http://kivo.test/index.html"
        assert proxy.connections > 0
    finally:
        proxy.close()


PAGE_REQUESTS = """<!doctype html>
<title>Kivo Test</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  addEventListener('load', async () => {
    const notification = new Notification('Through the proxy',
                                          { icon: 'http://icons.proxy-only.test/icon.png' });
    notification.onshow = () => report('shown');
    const outcome = await tryInvoke('download_file', { params: {
      url: 'http://files.proxy-only.test/report.bin', filename: 'report.bin', language: 'en-US',
      page_url: location.href, user_agent: navigator.userAgent } });
    report('downloaded', { outcome: outcome });
  });
</script>
"""


@VARIANTS
def test_the_apps_own_requests_take_the_proxy(launch, server, home, variant, port, socks):
    # Hosts that only the proxy knows (this machine resolves no .test name).
    # The environment names a proxy where nothing listens and exempts every
    # host: neither may take the requests off the configured proxy.
    server.route("http://kivo.test/index.html", body=PAGE_REQUESTS)
    server.route("http://files.proxy-only.test/report.bin", body=b"through the proxy",
                 content_type="application/octet-stream")
    server.route("http://icons.proxy-only.test/icon.png", body=png(8, 8), content_type="image/png")
    bus = PrivateBus()
    daemon, mock = start_daemon(bus, "body icon-static")
    proxy = start_proxy(port, socks)
    try:
        launch(variant, env={"DBUS_SESSION_BUS_ADDRESS": bus.address,
                             "http_proxy": "http://127.0.0.1:9", "no_proxy": "*"})
        assert server.wait_report("downloaded", timeout=30)["outcome"] == {"ok": True, "value": None}
        [saved] = [p for p in home.rglob("report.bin") if "cache" not in p.parts]
        assert saved.read_bytes() == b"through the proxy"

        server.wait_report("shown", timeout=15)
        assert server.requested("icons.proxy-only.test", "/icon.png")
        [call] = [c for c in mock.GetCalls() if c[1] == "Notify"]
        image = {str(key): value for key, value in call[2][6].items()}["image-data"]
        assert (int(image[0]), int(image[1])) == (8, 8), "the fetched icon, not the app's"
        if socks:
            # The proxy resolves the names (socks5h), as it does for the web view.
            assert {"files.proxy-only.test", "icons.proxy-only.test"} <= set(proxy.names)
    finally:
        proxy.close()
        daemon.terminate()
        daemon.wait()
        bus.close()
