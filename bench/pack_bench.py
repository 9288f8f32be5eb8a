#!/usr/bin/python3
"""The packer's benchmark: how long `kivo-pack` takes and how large the app
it makes is.

1. Pack time: median wall-clock time of BENCH_PACK_RUNS (default 20) packs
   of a local site (a page with a web app manifest and a 512-pixel icon on
   127.0.0.1), once with offline defaults (`--offline`: host name and
   generated monogram, nothing read from the network) and once reading the
   site's manifest and icon from the local server. Each pack writes the
   executable, the desktop entry and eight icon sizes into a fresh folder.
2. Size: the packed executable's file size, split into the runtime and the
   payload, and the payload's icons.

Start-up and memory of a packed app are measured by bench/app_bench.py:
every app the build makes, the benchmark's app included, is a packed one.

Usage: bench/pack_bench.py [--build DIR] [--rows FILE]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import table  # noqa: E402

TARGET_MS = 200.0
TARGET_BYTES = 2 * 2**20


def png(size, rgb):
    raw = (b"\0" + bytes(rgb) * size) * size

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


SITE = {
    "/": (b'<!doctype html><title>Bench Site</title><link rel="manifest" href="/manifest.json">', "text/html"),
    "/manifest.json": (b'{"name": "Bench Site", "theme_color": "#225588",'
                       b' "icons": [{"src": "/icon-512.png", "sizes": "512x512"}]}', "application/manifest+json"),
    "/icon-512.png": (png(512, (30, 120, 200)), "image/png"),
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body, kind = SITE.get(self.path, (b"not found", "text/plain"))
        self.send_response(200 if self.path in SITE else 404)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def time_packs(pack, url, runs, extra):
    times = []
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    for _ in range(runs):
        out = Path(tempfile.mkdtemp(prefix="kivo-pack-bench-"))
        try:
            started = time.monotonic()
            result = subprocess.run([str(pack), url, "--out", str(out), *extra], capture_output=True, text=True,
                                    env=env)
            elapsed = (time.monotonic() - started) * 1000
            if result.returncode != 0:
                sys.exit(f"kivo-pack failed: {result.stderr}")
            times.append(elapsed)
            last = out / "bench-site"
            size = last.stat().st_size if last.exists() else None
        finally:
            shutil.rmtree(out, ignore_errors=True)
    return times, size


def payload_parts(executable):
    """(runtime bytes, payload bytes, icon bytes) of a packed executable."""
    data = executable.read_bytes()
    trailer = data[-56:]
    assert trailer[:8] == b"KIVOPACK"
    body_size = struct.unpack("<Q", trailer[16:24])[0]
    body = data[-56 - body_size:-56]
    icons, at = 0, 0
    while at < len(body):
        name_length = struct.unpack("<I", body[at:at + 4])[0]
        name = body[at + 4:at + 4 + name_length]
        data_length = struct.unpack("<Q", body[at + 4 + name_length:at + 12 + name_length])[0]
        if name.startswith(b"icon:"):
            icons += data_length
        at += 12 + name_length + data_length
    return len(data) - body_size - 56, body_size + 56, icons


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(HERE.parent / "build"))
    parser.add_argument("--rows")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    pack = build / "kivo-pack"
    if not pack.exists():
        sys.exit(f"missing {pack}: build first")
    runs = int(os.environ.get("BENCH_PACK_RUNS") or 20)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        # One unmeasured pack warms the page cache for the runtime's file.
        time_packs(pack, url, 1, ["--offline", "--name", "Bench Site"])
        offline, _ = time_packs(pack, url, runs, ["--offline", "--name", "Bench Site"])
        online, _ = time_packs(pack, url, runs, [])
    finally:
        server.shutdown()

    out = Path(tempfile.mkdtemp(prefix="kivo-pack-bench-"))
    try:
        subprocess.run([str(pack), url, "--out", str(out), "--offline", "--name", "Bench Site"], check=True,
                       capture_output=True)
        runtime, payload, icons = payload_parts(out / "bench-site")
    finally:
        shutil.rmtree(out, ignore_errors=True)

    title = "Packer (kivo-pack)"
    rows = []
    for label, times in ((f"pack time, offline defaults (median of {runs})", offline),
                         (f"pack time, manifest and icon from the local site (median of {runs})", online)):
        value = statistics.median(times)
        rows.append([title, label, f"{value:.0f} ms", f"target {TARGET_MS:.0f} ms", f"{value / TARGET_MS:.3f}",
                     "< 200 ms", "yes" if value < TARGET_MS else "no"])
    total = runtime + payload
    rows.append([title, "packed app size (runtime + payload)", f"{total / 2**20:.2f} MiB",
                 f"runtime {runtime / 2**20:.2f} MiB, payload {payload / 1024:.0f} KiB", "", "", ""])
    rows.append([title, "packed app size without its icons", f"{(total - icons) / 2**20:.2f} MiB",
                 f"icons {icons / 1024:.0f} KiB", f"{(total - icons) / TARGET_BYTES:.3f}", "< 2 MiB",
                 "yes" if total - icons < TARGET_BYTES else "no"])
    if args.rows:
        table.append_rows(args.rows, rows)
    else:
        print(table.format_table(rows))


if __name__ == "__main__":
    main()
