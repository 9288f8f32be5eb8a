"""The configured proxy in the running app: a proxy_url without a port
reaches the web engine with the scheme's default port (80 for http, 1080
for socks5), through real proxies of the test that relay to the test
server."""

import socket
import struct
import threading

import pytest

from conftest import PORT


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
    test server, which routes by the request's Host header."""
    version, methods = recv_exact(client, 2)
    recv_exact(client, methods)
    client.sendall(b"\x05\x00")
    _, command, _, kind = recv_exact(client, 4)
    if kind == 1:
        recv_exact(client, 4)
    elif kind == 3:
        recv_exact(client, recv_exact(client, 1)[0])
    elif kind == 4:
        recv_exact(client, 16)
    recv_exact(client, 2)
    if version != 5 or command != 1:
        client.sendall(b"\x05\x07\x00\x01" + b"\x00" * 6)
        raise OSError("unsupported request")
    client.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", PORT))


class Proxy:
    """A proxy on 127.0.0.1:`port` that hands every connection to the test
    server: as it is (the test server speaks HTTP proxy) or after a SOCKS5
    handshake."""

    def __init__(self, port, socks):
        self.socks = socks
        self.connections = 0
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
                socks5_greeting(client)
            upstream = socket.create_connection(("127.0.0.1", PORT))
            relay(client, upstream)
        except OSError:
            client.close()

    def close(self):
        self.listener.close()


@pytest.mark.parametrize("variant,port,socks", [("proxy-http", 80, False),
                                                ("proxy-socks", 1080, True)])
def test_a_proxy_without_a_port_gets_the_default_port(launch, server, variant, port, socks):
    try:
        proxy = Proxy(port, socks)
    except PermissionError:
        pytest.skip(f"port {port} needs root or a network namespace of the test's own")
    try:
        app = launch(variant)
        app.wait_window()
        page = server.wait_report("page")
        assert page["href"] == "http://kivo.test/index.html"
        assert proxy.connections > 0
    finally:
        proxy.close()
