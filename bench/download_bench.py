#!/usr/bin/python3
"""Download benchmark: the app's download_file against the curl
command-line tool, fetching the same 1 GiB file from a local server in the
same run.

The real app (build/bench/download/kivo-download-bench, built from
bench/download-variant/: the shipped documents with its own start URL) loads a
page from this script's server; the page calls download_file through the
page bridge once per round and measures the call from invoke to the settled
promise. curl fetches the same URL into a file, timed from its start to its
exit. Rounds alternate curl and the app. While the app downloads, the
resident set (VmRSS) of its UI process, where the transfer runs, is sampled
every 10 ms; the figure is the largest growth over the value just before
the round started, the largest over the rounds; a second row breaks it down
into anonymous memory (what the transfer allocates), file-backed pages
(library code used for the first time) and shared memory (the page buffers
of the repaints that show the toasts).

The file is sparse, so reading it costs the server no disk time; both
clients write their copy to a real file in a temporary folder, which is
removed after every round.

Needs an X display and a session bus; without DISPLAY the script runs
itself inside tools/with-desktop.sh. Settings (environment):

    BENCH_DOWNLOAD_ROUNDS   rounds per client (default 3)
    BENCH_DOWNLOAD_MIB      file size in MiB (default 1024)
    BENCH_DISPLAY           X display number for the virtual desktop (default: a free one)

Usage: bench/download_bench.py [--build DIR] [--rows FILE]
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import table  # noqa: E402

PORT = 18473  # the start URL of bench/download-variant/kivo.json
TITLE = "Downloads"
THROUGHPUT_TARGET = 0.9   # the app's throughput relative to curl's, at least
MEMORY_TARGET_MIB = 16    # growth of the app's resident set, below

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Download benchmark</title>
<script>
  // One download_file call per round; the bench script says when a round
  // may start (it first takes the memory baseline) and gets the duration.
  window.addEventListener('load', async () => {
    const plan = await (await fetch('/plan')).json();
    for (let round = 0; round < plan.rounds; round++) {
      await fetch('/go?round=' + round);
      const start = performance.now();
      let outcome;
      try {
        await window.__KIVO__.invoke('download_file', { params: {
          url: location.origin + '/big.bin', filename: 'big.bin', language: 'en-US' } });
        outcome = { ok: true };
      } catch (error) {
        outcome = { ok: false, error: String(error) };
      }
      outcome.ms = performance.now() - start;
      outcome.round = round;
      await fetch('/result', { method: 'POST', body: JSON.stringify(outcome) });
    }
  });
</script>
"""


def env_int(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


class BenchServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, big_file, rounds):
        super().__init__(("127.0.0.1", PORT), Handler)
        self.big_file = big_file
        self.rounds = rounds
        self.lock = threading.Condition()
        self.released = -1   # the highest round the page may start
        self.waiting = set()  # rounds the page is ready to start
        self.results = {}

    def release(self, round_number):
        with self.lock:
            self.released = round_number
            self.lock.notify_all()

    def wait_ready(self, round_number, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: round_number in self.waiting, timeout):
                raise SystemExit(f"round {round_number}: the app's page did not get ready")

    def wait_result(self, round_number, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: round_number in self.results, timeout):
                raise SystemExit(f"round {round_number}: the app did not finish within {timeout} s")
            return self.results[round_number]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, body, content_type="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        server = self.server
        if url.path == "/start.html":
            self._send(PAGE.encode(), "text/html; charset=utf-8")
        elif url.path == "/plan":
            self._send(json.dumps({"rounds": server.rounds}).encode(), "application/json")
        elif url.path == "/go":
            round_number = int(urllib.parse.parse_qs(url.query)["round"][0])
            with server.lock:
                server.waiting.add(round_number)
                server.lock.notify_all()
                server.lock.wait_for(lambda: server.released >= round_number)
            self._send(b"go")
        elif url.path == "/big.bin":
            size = server.big_file.stat().st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(server.big_file, "rb") as file:
                offset = 0
                while offset < size:
                    sent = os.sendfile(self.connection.fileno(), file.fileno(), offset, size - offset)
                    if sent == 0:
                        break
                    offset += sent
        else:
            self.send_error(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        result = json.loads(body)
        with self.server.lock:
            self.server.results[result["round"]] = result
            self.server.lock.notify_all()
        self._send(b"")


FIELDS = ("VmRSS", "RssAnon", "RssFile", "RssShmem")


def memory_kib(pid):
    """The resident set and its parts: anonymous memory (allocations),
    file-backed pages (mostly library code) and shared memory (among it the
    page buffers that the web process shares with the UI process)."""
    values = dict.fromkeys(FIELDS, 0)
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name = line.split(":", 1)[0]
            if name in values:
                values[name] = int(line.split()[1])
    return values


class MemorySampler(threading.Thread):
    """The largest growth of each figure of memory_kib() while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.before = memory_kib(pid)
        self.peak = dict(self.before)
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.wait(0.01):
            for name, value in memory_kib(self.pid).items():
                self.peak[name] = max(self.peak[name], value)

    def stop(self):
        """The growth in MiB, by figure."""
        self.stopped.set()
        self.join()
        return {name: (self.peak[name] - self.before[name]) / 1024 for name in FIELDS}


def mib_per_s(size, seconds):
    return size / (1 << 20) / seconds


def run(build, rows_file):
    rounds = env_int("BENCH_DOWNLOAD_ROUNDS", 3)
    size = env_int("BENCH_DOWNLOAD_MIB", 1024) << 20
    app_binary = build / "bench" / "download" / "kivo-download-bench"
    if not app_binary.exists():
        raise SystemExit(f"build the benchmark programs first (target kivo_bench_download_app): {app_binary}")
    curl = shutil.which("curl")
    if not curl:
        raise SystemExit("the curl command-line tool is missing (tools/deps.sh test installs it)")

    work = Path(tempfile.mkdtemp(prefix="kivo-download-bench-"))
    app = None
    server = None
    try:
        big_file = work / "big.bin"
        with open(big_file, "wb") as file:
            file.truncate(size)
        server = BenchServer(big_file, rounds)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{PORT}/big.bin"

        home = work / "home"
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                   NO_AT_BRIDGE="1", LANG="C.UTF-8")
        app = subprocess.Popen([str(app_binary)], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(work / "app-stderr.txt", "wb"))
        saved = home / "Downloads" / "big.bin"

        def fetch_with_curl():
            target = work / "curl.bin"
            began = time.monotonic()
            subprocess.run([curl, "--silent", "--show-error", "--fail", "--noproxy", "*",
                            "--output", str(target), url], check=True)
            elapsed = time.monotonic() - began
            assert target.stat().st_size == size
            target.unlink()
            return elapsed

        def fetch_with_app(round_number):
            server.wait_ready(round_number, timeout=60)
            if round_number == 0:
                # Let the start-up settle before the first baseline.
                time.sleep(2)
            sampler = MemorySampler(app.pid)
            sampler.start()
            server.release(round_number)
            result = server.wait_result(round_number, timeout=600)
            growth = sampler.stop()
            if not result["ok"]:
                raise SystemExit(f"download_file failed: {result['error']}")
            assert saved.stat().st_size == size
            saved.unlink()
            return result["ms"] / 1000, growth

        # Unmeasured: the server's first read of the file.
        fetch_with_curl()
        curl_s, app_s, growths = [], [], []
        for round_number in range(rounds):
            # The order alternates, so that neither client always follows
            # the other's writes.
            if round_number % 2 == 0:
                curl_s.append(fetch_with_curl())
            seconds, growth = fetch_with_app(round_number)
            app_s.append(seconds)
            growths.append(growth)
            if round_number % 2 == 1:
                curl_s.append(fetch_with_curl())
            print(f"round {round_number + 1}/{rounds}: curl {mib_per_s(size, curl_s[-1]):.0f} MiB/s, "
                  f"app {mib_per_s(size, app_s[-1]):.0f} MiB/s, "
                  f"app resident set +{growth['VmRSS']:.1f} MiB (anonymous "
                  f"+{growth['RssAnon']:.1f}, file-backed +{growth['RssFile']:.1f}, "
                  f"shared +{growth['RssShmem']:.1f})", flush=True)
    finally:
        if app and app.poll() is None:
            app.terminate()
            app.wait(timeout=15)
        if server:
            server.shutdown()
            server.server_close()
        shutil.rmtree(work, ignore_errors=True)

    curl_rate = mib_per_s(size, statistics.median(curl_s))
    app_rate = mib_per_s(size, statistics.median(app_s))
    ratio = app_rate / curl_rate
    largest = {name: max(growth[name] for growth in growths) for name in FIELDS}
    size_text = f"{size >> 20} MiB" if size < (1 << 30) else f"{size / (1 << 30):g} GiB"
    rows = [
        [TITLE, f"download_file throughput, {size_text} from 127.0.0.1 (median of {rounds})",
         f"{app_rate:.0f} MiB/s", f"curl {curl_rate:.0f} MiB/s", f"{ratio:.2f}",
         f">= {THROUGHPUT_TARGET}", "yes" if ratio >= THROUGHPUT_TARGET else "no"],
        [TITLE, f"UI process resident set growth during a download (largest of {rounds})",
         f"{largest['VmRSS']:.1f} MiB", "", "", f"< {MEMORY_TARGET_MIB} MiB",
         "yes" if largest["VmRSS"] < MEMORY_TARGET_MIB else "no"],
        # The resident set also grows with pages that no download allocates:
        # library code used for the first time and the page buffers of the
        # repaints that show the toasts.
        [TITLE, "  of which anonymous memory / file-backed / shared (largest each)",
         f"{largest['RssAnon']:.1f} / {largest['RssFile']:.1f} / {largest['RssShmem']:.1f} MiB"],
    ]
    rows = [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]
    print(f"throughput ratio app/curl: {ratio:.2f} (app {app_rate:.0f} MiB/s, curl {curl_rate:.0f} MiB/s)")
    print(f"app resident memory growth: {largest['VmRSS']:.1f} MiB at most "
          f"(anonymous memory {largest['RssAnon']:.1f} MiB at most)")
    table.emit(rows_file, rows)


if __name__ == "__main__":
    table.bench_main(__doc__, run)
