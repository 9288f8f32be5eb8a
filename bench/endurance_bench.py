#!/usr/bin/python3
"""Endurance benchmark: a chat page for a long while, the app and
Chromium's app mode side by side, with the window shown for the first half
and minimised for the second.

The page (bench/pages/chat.html) is served by this script's own server on
127.0.0.1, which also pushes one message a second to every page over a
WebSocket (the handshake and the server-to-client text frames are written
here). The page keeps the last 500 messages and removes older ones, shows
an unread count in its title while it is hidden or not focused, raises a
notification every tenth message, shows an avatar per message from a set
of eight and, every twentieth message, a picture at a new URL; it brings
the relative times of its messages up to date every 10 s.

Both subjects run at the same time against the same server, each with a
session bus of its own whose notification service is
bench/notification_daemon.py (as in bench/notify_bench.py). The app is the
bench/variant documents packed with the chat page as start URL; Chromium's
profile allows notifications for the page's origin before it starts.

Every SAMPLE_S seconds: PSS of each process tree (app_bench.tree_memory),
its CPU time (app_bench.tree_cpu_ms) and its context switches (voluntary
and involuntary, summed over every thread of the tree: the wake-ups). Rows
per period: PSS at its end, CPU time and wake-ups a second during it, app
against Chromium. Then the PSS slope of each half (least squares over the
half without its first period), in MiB per 10 minutes.

Needs an X display; without DISPLAY the script runs itself inside
tools/with-desktop.sh. Settings (environment):

    BENCH_ENDURANCE_MINUTES   length of the run (default 10; 60 for the long form)
    BENCH_ENDURANCE_PERIOD    minutes per row (default 2, 10 from 30 minutes on)
    BENCH_ENDURANCE_EXTRA     more app subjects with benchmark switches, for the
                              memory levers: "label:VAR=value+VAR=value;label:..."; the
                              pseudo-variable RUNTIME=path packs that label onto another runtime
    BENCH_ENDURANCE_CHROMIUM  0: leave Chromium out (default 1)
    BENCH_ENDURANCE_PORT      port of the chat server (default 18477)
    BENCH_DISPLAY             X display number for the virtual desktop

Usage: bench/endurance_bench.py [--build DIR] [--rows FILE] [--json FILE]
"""

import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import app_bench  # noqa: E402
import table  # noqa: E402

PORT = app_bench.env_int("BENCH_ENDURANCE_PORT", 18477)
SAMPLE_S = 30
LOAD_TIMEOUT = 60
PAGE = (HERE / "pages" / "chat.html").read_bytes()
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
NAMES = ("Ana", "Bo", "Chidi", "Dana", "Emil", "Fay", "Gus", "Hana")
WORDS = ("the build is green again", "can you look at the draft", "lunch at noon?",
         "merged, thanks", "I pushed a fix for the flaky test", "meeting moved to 3",
         "who has the keys to the lab", "see the picture", "sounds good",
         "the release notes need one more pass before Friday, anyone free to read them")


# Images --------------------------------------------------------------------

def png(width, height, seed):
    """A PNG of a simple gradient, different for every seed."""
    r, g, b = (seed * 53) % 256, (seed * 97) % 256, (seed * 151) % 256
    rows = []
    for y in range(height):
        shade = (y * 255) // max(1, height - 1)
        rows.append(b"\x00" + b"".join(bytes(((r + x) % 256, (g + shade) % 256, b)) for x in range(width)))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


# Server --------------------------------------------------------------------

class ChatServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, deadline):
        super().__init__(("127.0.0.1", PORT), ChatHandler)
        self.deadline = deadline          # monotonic: every loop ends by then
        self.stopped = threading.Event()
        self.lock = threading.Condition()
        self.reports = []                 # (monotonic, report)
        self.sent = {}                    # who -> messages sent
        self.avatars = [png(40, 40, i) for i in range(len(NAMES))]
        self.photos = {}

    def photo(self, n):
        with self.lock:
            if n not in self.photos:
                self.photos[n] = png(320, 200, n)
                # Served once per page; the server need not keep them.
                for old in [k for k in self.photos if k < n - 40]:
                    del self.photos[old]
            return self.photos[n]

    def add_report(self, report):
        with self.lock:
            self.reports.append((time.monotonic(), report))
            self.lock.notify_all()

    def wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for item in self.reports:
                    if predicate(item[1]):
                        return item[1]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def last(self, who):
        with self.lock:
            for _, report in reversed(self.reports):
                if report.get("who") == who:
                    return report
        return None


def ws_frame(text):
    data = text.encode()
    if len(data) < 126:
        head = struct.pack(">BB", 0x81, len(data))
    elif len(data) < 65536:
        head = struct.pack(">BBH", 0x81, 126, len(data))
    else:
        head = struct.pack(">BBQ", 0x81, 127, len(data))
    return head + data


class ChatHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, body, content_type, cache=False):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "max-age=86400" if cache else "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        server = self.server
        if path == "/chat.html":
            self._send(PAGE, "text/html; charset=utf-8")
        elif path.startswith("/avatar/") and path[8:-4].isdigit():
            self._send(server.avatars[int(path[8:-4]) % len(NAMES)], "image/png", cache=True)
        elif path.startswith("/photo/") and path[7:-4].isdigit():
            self._send(server.photo(int(path[7:-4])), "image/png", cache=True)
        elif path == "/ws" and self.headers.get("Upgrade", "").lower() == "websocket":
            who = urllib.parse.parse_qs(parts.query).get("who", ["page"])[0]
            self.websocket(who)
        else:
            self.send_error(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            report = json.loads(body)
        except ValueError:
            report = {"kind": "malformed"}
        self.server.add_report(report)
        self.send_response(204)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def websocket(self, who):
        key = self.headers.get("Sec-WebSocket-Key", "").encode()
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest()).decode()
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        server = self.server
        next_at = time.monotonic() + 1
        # One message a second until the run ends; the page's frames to the
        # server (none but a close) are not read.
        while not server.stopped.is_set() and time.monotonic() < server.deadline:
            server.stopped.wait(max(0.0, next_at - time.monotonic()))
            next_at += 1
            with server.lock:
                n = server.sent.get(who, 0) + 1
                server.sent[who] = n
            sender = n % len(NAMES)
            message = {"n": n, "at": int(time.time() * 1000), "from": NAMES[sender],
                       "avatar": f"/avatar/{sender}.png",
                       "text": WORDS[(n * 7) % len(WORDS)] + f" ({n})"}
            if n % 20 == 0:
                message["photo"] = f"/photo/{n}.png"
            try:
                self.connection.sendall(ws_frame(json.dumps(message)))
            except OSError:
                return


# Measurements ----------------------------------------------------------------

def tree_switches(root, token, seen):
    """Context switches, voluntary and involuntary, of every thread of the
    tree since the first sample: each thread's own count goes up by what it
    did since the last sample (`seen` keeps the last count of each), so a
    thread that ended does not take its count away; what it did since the
    last sample is lost."""
    total = seen.get("total", 0)
    for pid in app_bench.process_tree(root, token):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                text = Path(f"/proc/{pid}/task/{tid}/status").read_text()
            except OSError:
                continue
            count = sum(int(line.split()[1]) for line in text.splitlines()
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            key = (pid, tid)
            total += max(0, count - seen.get(key, 0))
            seen[key] = count
    seen["total"] = total
    return total


def slope(points):
    """Least-squares slope of (minutes, MiB) points, in MiB per 10 minutes."""
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    den = sum((p[0] - mx) ** 2 for p in points)
    return 10 * sum((p[0] - mx) * (p[1] - my) for p in points) / den if den else float("nan")


def half_slopes(samples, period, half):
    """The PSS slopes (whole, anonymous part) of the shown half without its
    first period (the page still filling its history) and of the minimised
    half without its first two minutes."""
    shown = [s for s in samples if period <= s[0] <= half]
    later = [s for s in samples if s[0] >= half + min(period, 2)]
    return ((slope([(s[0], s[1]) for s in shown]), slope([(s[0], s[1]) for s in later])),
            (slope([(s[0], s[2]) for s in shown]), slope([(s[0], s[2]) for s in later])))


class Bus:
    """A session bus of the subject's own with the notification service."""

    def __init__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.daemon = subprocess.Popen([sys.executable, str(HERE / "notification_daemon.py"), "body actions"],
                                       env=env, stdout=subprocess.PIPE, text=True)
        if self.daemon.stdout.readline().strip() != "ready":
            raise SystemExit("the notification service did not start")

    def close(self):
        """Ends the service and the bus; returns the service's call counts."""
        counts = {}
        self.daemon.terminate()
        try:
            out, _ = self.daemon.communicate(timeout=15)
            lines = [line for line in out.splitlines() if line.strip()]
            counts = json.loads(lines[-1]) if lines else {}
        except (subprocess.TimeoutExpired, ValueError):
            self.daemon.kill()
            self.daemon.wait()
        self.process.terminate()
        self.process.wait()
        return counts


def pack(build, work, label, url, runtime=None):
    out = work / f"app-{label}"
    out.mkdir()
    result = subprocess.run(
        [str(build / "kivo-pack"), "--config", str(HERE / "variant"), "--offline", "--force",
         "--id", f"com.kivo.bench.endurance.p{PORT}.{label}", "--out", str(out), "--set", f'url="{url}"',
         *(["--runtime", runtime] if runtime else [])],
        capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"kivo-pack failed: {result.stderr}")
    return out / "kivo-bench"


def allow_chromium_notifications(profile, origin):
    default = profile / "Default"
    default.mkdir(parents=True, exist_ok=True)
    prefs = {"profile": {"content_settings": {"exceptions": {"notifications": {
        f"{origin},*": {"setting": 1, "last_modified": "13300000000000000"}}}}}}
    (default / "Preferences").write_text(json.dumps(prefs))


def window_of(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


class Run:
    """One subject of the run: its process, bus, and samples."""

    def __init__(self, key, label, subject, bus):
        self.key, self.label, self.subject, self.bus = key, label, subject, bus
        self.process = self.token = None
        self.samples = []   # (minutes, pss MiB, anon MiB, cpu ms, switches)
        self.counts = {}
        self.threads = {}

    def sample(self, minutes):
        pss, anon, _ = app_bench.tree_memory(self.process.pid, self.token)
        cpu = app_bench.tree_cpu_ms(self.process.pid, self.token)
        switches = tree_switches(self.process.pid, self.token, self.threads)
        self.samples.append((minutes, pss, anon, cpu, switches))
        return pss

    def at(self, minutes):
        """The sample closest to `minutes`."""
        return min(self.samples, key=lambda s: abs(s[0] - minutes))


def run(build, rows_file, json_file=None):
    minutes = app_bench.env_int("BENCH_ENDURANCE_MINUTES", 10)
    period = app_bench.env_int("BENCH_ENDURANCE_PERIOD", 10 if minutes >= 30 else 2)
    with_chromium = app_bench.env_int("BENCH_ENDURANCE_CHROMIUM", 1) != 0
    half = minutes / 2
    origin = f"http://127.0.0.1:{PORT}"
    work = Path(tempfile.mkdtemp(prefix="kivo-bench-endurance-"))
    server = ChatServer(time.monotonic() + minutes * 60 + 600)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    runs = []
    try:
        specs = [("app", "app", {})]
        for item in filter(None, os.environ.get("BENCH_ENDURANCE_EXTRA", "").split(";")):
            label, _, settings = item.partition(":")
            env = dict(pair.split("=", 1) for pair in filter(None, settings.split("+")))
            specs.append((label.strip(), f"app, {label.strip()}", env))
        for key, label, env in specs:
            runtime = env.pop("RUNTIME", None)
            binary = pack(build, work, key.replace("_", "-"), f"{origin}/chat.html?who={key}", runtime)
            bus = Bus()
            subject = app_bench.Subject(f"endurance-{key}", label, [str(binary)],
                                        dict(env, DBUS_SESSION_BUS_ADDRESS=bus.address))
            runs.append(Run(key, label, subject, bus))
        if with_chromium:
            bus = Bus()
            subject = app_bench.Subject("endurance-chromium", "Chromium app mode", [],
                                        {"DBUS_SESSION_BUS_ADDRESS": bus.address})
            profile = subject.home / "profile"
            allow_chromium_notifications(profile, origin)
            subject.argv = app_bench.chromium_argv(f"{origin}/chat.html?who=chromium", profile)
            runs.append(Run("chromium", "Chromium app mode", subject, bus))

        for item in runs:
            item.process, _, _, item.token = item.subject.start()
            if not server.wait(lambda r, k=item.key: r.get("who") == k and r.get("kind") == "loaded",
                               LOAD_TIMEOUT):
                raise SystemExit(f"{item.label}: the chat page did not load; see {item.subject.stderr_path}")
            app_bench.log(f"{item.label}: loaded")
        time.sleep(5)
        start = time.monotonic()
        hidden = False
        states = {}
        step = 0
        while True:
            elapsed = (time.monotonic() - start) / 60
            if not hidden and elapsed >= half:
                for item in runs:
                    window = window_of(item.process.pid)
                    if window:
                        subprocess.run(["xdotool", "windowminimize", window], check=False)
                    else:
                        app_bench.log(f"{item.label}: no visible window to minimise")
                hidden = True
                time.sleep(5)
                for item in runs:
                    states[item.key] = {"after hiding": window_of(item.process.pid) is None}
            for item in runs:
                if item.process.poll() is not None:
                    raise SystemExit(f"{item.label} ended; see {item.subject.stderr_path}")
                item.sample(elapsed)
            app_bench.log(f"{elapsed:5.1f} min: " + ", ".join(
                f"{item.key} {item.samples[-1][1]:.0f} MiB" for item in runs))
            if elapsed >= minutes:
                break
            step += 1
            time.sleep(max(0.0, start + step * SAMPLE_S - time.monotonic()))
        for item in runs:
            report = server.last(item.key) or {}
            states[item.key] = dict(states.get(item.key, {}), **report)
    finally:
        server.stopped.set()
        for item in runs:
            if item.process:
                app_bench.stop_tree(item.process, item.token)
            item.counts = item.bus.close()
            item.subject.cleanup()
        server.shutdown()
        server.server_close()
        shutil.rmtree(work, ignore_errors=True)

    rows = endurance_rows(runs, minutes, period, half, states, dict(server.sent))
    if json_file:
        Path(json_file).write_text(json.dumps({
            "minutes": minutes, "samples": {item.key: item.samples for item in runs},
            "states": states, "notify_calls": {item.key: item.counts for item in runs}}, indent=1))
    table.emit(rows_file, rows)
    if rows_file:
        print(table.format_table(rows))


def endurance_rows(runs, minutes, period, half, states, sent):
    title = f"Endurance, chat page for {minutes} min (shown, then minimised at {half:g} min)"
    base = next((item for item in runs if item.key == "chromium"), None)
    rows = []

    def ratio(a, b):
        return f"{a / b:.2f}" if b else ""

    for item in runs:
        if item is base:
            continue
        against = base.label if base else ""
        marks = [m for m in range(period, minutes + 1, period)]
        previous = 0
        for mark in marks:
            s0, s1 = item.at(previous), item.at(mark)
            state = "shown" if mark <= half else "minimised"
            pss = s1[1]
            cpu = (s1[3] - s0[3]) / 1000
            wakeups = max(0, s1[4] - s0[4]) / max(1, (s1[0] - s0[0]) * 60)
            if base:
                b0, b1 = base.at(previous), base.at(mark)
                bpss, bcpu = b1[1], (b1[3] - b0[3]) / 1000
                bwake = max(0, b1[4] - b0[4]) / max(1, (b1[0] - b0[0]) * 60)
            span = f"{previous}-{mark} min ({state})"
            rows.append([title, f"{item.label}: PSS of the tree at {mark} min ({state})" + (f" vs {against}" if base else ""),
                         f"{pss:.0f} MiB (anon {s1[2]:.0f})",
                         f"{bpss:.0f} MiB (anon {b1[2]:.0f})" if base else "", ratio(pss, bpss) if base else ""])
            rows.append([title, f"{item.label}: CPU time of the tree, {span}",
                         f"{cpu:.1f} s", f"{bcpu:.1f} s" if base else "", ratio(cpu, bcpu) if base else ""])
            rows.append([title, f"{item.label}: wake-ups (context switches) a second, {span}",
                         f"{wakeups:.0f}/s", f"{bwake:.0f}/s" if base else "", ratio(wakeups, bwake) if base else ""])
            previous = mark

    for item in runs:
        (a, b), (anon_a, anon_b) = half_slopes(item.samples, period, half)
        # The anonymous part does not move with other processes that map
        # the same libraries; the whole PSS does.
        rows.append([title, f"{item.label}: PSS slope, shown half / minimised half, whole (anonymous part), "
                            f"MiB per 10 min",
                     f"{a:+.1f} / {b:+.1f} ({anon_a:+.1f} / {anon_b:+.1f})", "", "",
                     "minimised <= shown", "yes" if anon_b <= max(anon_a, 0) + 1 else "no"])
    for item in runs:
        state = states.get(item.key, {})
        rows.append([title, f"{item.label}: messages sent / received / kept; photos; notifications "
                            f"raised / Notify calls; permission; page at the end; title",
                     f"{sent.get(item.key, 0)} / {state.get('received', '?')} / {state.get('kept', '?')}; "
                     f"{state.get('photos', '?')}; {state.get('notified', '?')} / "
                     f"{item.counts.get('Notify', 0)}; {state.get('permission', '?')}; "
                     f"{state.get('visibility', '?')}; {state.get('title', '?')}"])
    return [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]


if __name__ == "__main__":
    json_path = None
    if "--json" in sys.argv:
        index = sys.argv.index("--json")
        json_path = str(Path(sys.argv[index + 1]).resolve())
        # Kept in the arguments: bench_main runs the script again under a desktop.
        os.environ["KIVO_ENDURANCE_JSON"] = json_path
        del sys.argv[index:index + 2]
    json_path = os.environ.get("KIVO_ENDURANCE_JSON", json_path)
    table.bench_main(__doc__, lambda build, rows: run(build, rows, json_path))
