"""The benchmark's local HTTP server on 127.0.0.1: the start page, the heavy
page and its frames, the find page, small images, and the report endpoint that pages post
their load events and measurements to.

Two ports are served by the same handler: the main one (the origin that
the app's start URL names) and the next one, which is another origin for
the cross-origin frames of the heavy page.
"""

import json
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import find_page
import heavy_page

PAGES = Path(__file__).resolve().parent / "pages"


def png(index):
    """A 16x16 PNG of one colour, a different colour per index."""
    colour = bytes(((index * 53) % 256, (index * 97) % 256, (index * 151) % 256))
    raw = b"".join(b"\x00" + colour * 16 for _ in range(16))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# The heavy page as a hidden window's page (bench/hidden_bench.py): it
# reports when it becomes hidden, and the wall-clock time of its first
# painted frame each time it is shown again (the second animation frame
# after the visibility change runs once the first has been painted).
VISIBILITY = """<script>
document.addEventListener('visibilitychange', function () {
  function post(report) {
    fetch('/__bench/report', { method: 'POST', body: JSON.stringify(report) }).catch(function () {});
  }
  if (document.visibilityState !== 'visible') {
    post({ kind: 'hidden', at: Date.now() });
    return;
  }
  post({ kind: 'visible', at: Date.now() });
  requestAnimationFrame(function () {
    post({ kind: 'visible', at: Date.now() });
  requestAnimationFrame(function () { post({ kind: 'shown', at: Date.now() }); });
  });
});
</script>
"""


class Reports:
    """What the pages reported, and what the next report is answered with.

    `answer` is a function of one report returning the JSON answer; the
    driver swaps it between phases."""

    def __init__(self):
        self.lock = threading.Condition()
        self.items = []  # (monotonic arrival time, report)
        self.answer = lambda report: {}

    def clear(self, answer=None):
        with self.lock:
            self.items = []
            self.answer = answer or (lambda report: {})

    def add(self, report):
        arrived = time.monotonic()
        with self.lock:
            self.items.append((arrived, report))
            answer = self.answer(report)
            self.lock.notify_all()
        return answer

    def wait(self, predicate, timeout):
        """The first (arrival, report) whose report satisfies `predicate`,
        or None after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for item in self.items:
                    if predicate(item[1]):
                        return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.lock.wait(remaining)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="text/plain", cache=False):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        # Pages are fetched anew for every load; images come from the cache
        # after the first load, as a site's static files would.
        self.send_header("Cache-Control", "max-age=3600" if cache else "no-store")
        self.end_headers()
        if self.command != "HEAD" and status != 204:
            self.wfile.write(body)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if path != "/__bench/report":
            self._send(404, b"Not Found")
            return
        try:
            report = json.loads(body or b"{}")
        except ValueError:
            report = {"kind": "malformed"}
        answer = self.server.reports.add(report)
        self._send(200, json.dumps(answer).encode(), "application/json")

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        query = urllib.parse.parse_qs(parts.query)
        pages = self.server.pages
        if path == "/start.html":
            self._send(200, pages["start"], "text/html; charset=utf-8")
        elif path == "/heavy.html":
            self._send(200, pages["heavy"], "text/html; charset=utf-8")
        elif path == "/find.html":
            if "find" not in pages:
                pages["find"] = find_page.find_page().encode()
            self._send(200, pages["find"], "text/html; charset=utf-8")
        elif path == "/hidden.html":
            self._send(200, pages["hidden"], "text/html; charset=utf-8")
        elif path == "/frame.html":
            depth = int(query.get("depth", ["0"])[0])
            links = int(query.get("links", ["0"])[0])
            key = ("frame", depth, links)
            if key not in pages:
                pages[key] = heavy_page.frame_page(depth, links).encode()
            self._send(200, pages[key], "text/html; charset=utf-8")
        elif path.startswith("/img/") and path.endswith(".png"):
            index = int(path[5:-4] or 0) if path[5:-4].isdigit() else 0
            self._send(200, png(index), "image/png", cache=True)
        elif path.startswith("/noop") or path.startswith("/files/"):
            # Link targets: "no content" keeps the current document.
            self._send(204)
        else:
            self._send(404, b"Not Found")

    do_HEAD = do_GET


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Subjects are stopped while their connections are open; the resets
        # that follow are expected.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class BenchServer:
    """Serves both ports on background threads until stop()."""

    def __init__(self, port):
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"
        self.cross_origin = f"http://127.0.0.1:{port + 1}"
        self.reports = Reports()
        pages = {
            "start": (PAGES / "start.html").read_bytes(),
            "heavy": heavy_page.heavy_page(self.cross_origin).encode(),
        }
        pages["hidden"] = pages["heavy"] + VISIBILITY.encode()
        self.servers = []
        for number in (port, port + 1):
            server = QuietServer(("127.0.0.1", number), Handler)
            server.reports = self.reports
            server.pages = pages
            self.servers.append(server)
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in self.servers]
        for thread in self.threads:
            thread.start()

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
