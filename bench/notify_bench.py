#!/usr/bin/python3
"""Notification benchmark: the app while a page raises 200 notifications a
second for 10 s, against python-dbusmock's notification service on a
session bus of this script's own.

The real app (build/bench/notify/kivo-notify-bench, built from
bench/notify-variant/: the shipped documents with its own start URL) loads
bench/pages/notify.html from this script's server. The page starts a
set_zoom call through the page bridge every 20 ms and measures each one
from invoke to the settled promise: first for a few seconds alone (the
baseline, same process), then for 10 s while it raises the notifications
(`new Notification(...)`, each with a title of its own, so none is taken
for a repetition). Every notification is a send_notification call, a Notify
with the app's icon on the bus and the auto badge's increment; once 200
are on screen, each new one also withdraws the page's oldest. Past the
window's notification rate (10 at once, then one a second) a call is
answered `suppressed` without a Notify, so the burst mostly measures the
bridge and the rate check; the service's count shows how many got
through. Both
set_zoom and the notifications are answered on the app's UI thread, so a
UI thread that the notifications keep busy shows in the round trips.

The resident set (VmRSS of /proc/<pid>/status) of the app's UI process is
read after the page has loaded and settled, when the page reports the end
of the burst, AFTER_S seconds later and, to tell memory that is still in
flight from memory that stays, LATE_S seconds later; it is sampled every
50 ms in between for its peak. The CPU time of the UI thread, the service
and the bus daemon during the burst shows which of them could not keep up.

Figures: the 99th percentile of the round trip during the burst against
the baseline's (target: under 50 ms), and the resident set AFTER_S seconds
after the burst against the one after load (target: at most 1.10).

The notification service (bench/notification_daemon.py) is the mock's
notification_daemon template with the capabilities "body actions",
counting calls instead of logging them.

Needs an X display; without DISPLAY the script runs itself inside
tools/with-desktop.sh. Settings (environment):

    BENCH_NOTIFY_RATE       notifications a second (default 200)
    BENCH_NOTIFY_SECONDS    length of the burst (default 10)
    BENCH_DISPLAY           X display number for the virtual desktop (default: a free one)

Usage: bench/notify_bench.py [--build DIR] [--rows FILE]
"""

import json
import math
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

PORT = 18475  # the start URL of bench/notify-variant/kivo.json
CAPABILITIES = "body actions"
ZOOM_EVERY_MS = 20
BASELINE_S = 4
SETTLE_S = 2       # after the page is ready, before the memory at start
AFTER_S = 5        # after the burst, the memory that should have returned
LATE_S = 15        # and once more, later: whether what stayed was still in flight
DRAIN_S = 5        # the longest wait for calls still in flight
P99_TARGET_MS = 50
MEMORY_TARGET = 1.10
PAGE = (HERE / "pages" / "notify.html").read_bytes()


def env_int(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


def log(text):
    print(text, file=sys.stderr, flush=True)


def percentile(values, fraction):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, plan):
        super().__init__(("127.0.0.1", PORT), Handler)
        self.plan = plan
        self.lock = threading.Condition()
        self.released = False
        self.reports = {}  # kind -> (monotonic arrival, report)
        self.on_report = lambda kind: None

    def release(self):
        with self.lock:
            self.released = True
            self.lock.notify_all()

    def wait(self, kind, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: kind in self.reports or "page-error" in self.reports,
                                      timeout):
                raise SystemExit(f"the page sent no {kind!r} report within {timeout} s")
            if "page-error" in self.reports:
                raise SystemExit(f"the page failed: {self.reports['page-error'][1]}")
            return self.reports[kind]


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
        path = urllib.parse.urlsplit(self.path).path
        server = self.server
        if path == "/start.html":
            self._send(PAGE, "text/html; charset=utf-8")
        elif path == "/plan":
            self._send(json.dumps(server.plan).encode(), "application/json")
        elif path == "/go":
            with server.lock:
                server.lock.wait_for(lambda: server.released)
            self._send(b"go")
        else:
            self.send_error(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            report = json.loads(body)
        except ValueError:
            report = {"kind": "page-error", "error": "malformed report"}
        kind = str(report.get("kind"))
        arrived = time.monotonic()
        # The memory at the end of the burst is read as the report arrives.
        self.server.on_report(kind)
        with self.server.lock:
            self.server.reports[kind] = (arrived, report)
            self.server.lock.notify_all()
        self._send(b"")


FIELDS = ("VmRSS", "RssAnon", "RssFile", "RssShmem")


def memory_kib(pid):
    values = dict.fromkeys(FIELDS, 0)
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name = line.split(":", 1)[0]
            if name in values:
                values[name] = int(line.split()[1])
    return values


class PeakSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = memory_kib(pid)
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.wait(0.05):
            try:
                for name, value in memory_kib(self.pid).items():
                    self.peak[name] = max(self.peak[name], value)
            except OSError:
                return

    def stop(self):
        self.stopped.set()
        self.join()
        return self.peak


class PrivateBus:
    """A session bus of the benchmark's own, so the notification service
    is the mock and nothing else on the machine sees the calls."""

    def __init__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise SystemExit("dbus-daemon did not start")

    def close(self):
        self.process.terminate()
        self.process.wait()


def start_daemon(bus):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    daemon = subprocess.Popen([sys.executable, str(HERE / "notification_daemon.py"), CAPABILITIES],
                              env=env, stdout=subprocess.PIPE, text=True)
    if daemon.stdout.readline().strip() != "ready":
        raise SystemExit("the notification service did not start")
    return daemon


def stop_daemon(daemon):
    """Ends the service; returns its count of calls by method."""
    if daemon.poll() is None:
        daemon.terminate()
    try:
        out, _ = daemon.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        daemon.kill()
        daemon.wait()
        return {}
    lines = [line for line in out.splitlines() if line.strip()]
    try:
        return json.loads(lines[-1]) if lines else {}
    except ValueError:
        return {}


def mib(kib):
    return kib / 1024


def cpu_seconds(pid, tid=None):
    """User and system CPU time of a process, or of one of its threads."""
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_now(app, daemon, bus):
    """CPU time so far of the app's UI thread (its main thread), of the
    notification service and of the bus daemon."""
    return {"ui": cpu_seconds(app.pid, app.pid), "service": cpu_seconds(daemon.pid),
            "bus": cpu_seconds(bus.process.pid)}


def run(build, rows_file):
    rate = env_int("BENCH_NOTIFY_RATE", 200)
    seconds = env_int("BENCH_NOTIFY_SECONDS", 10)
    title = f"Notifications, {rate}/s for {seconds} s"
    app_binary = build / "bench" / "notify" / "kivo-notify-bench"
    if not app_binary.exists():
        raise SystemExit(f"build the benchmark programs first (target kivo_bench_notify_app): {app_binary}")
    plan = {"baselineMs": BASELINE_S * 1000, "burstMs": seconds * 1000, "rate": rate,
            "total": rate * seconds, "zoomEveryMs": ZOOM_EVERY_MS, "tickMs": 10,
            "drainMs": DRAIN_S * 1000}

    work = Path(tempfile.mkdtemp(prefix="kivo-notify-bench-"))
    bus = daemon = app = server = sampler = None
    counts = {}
    try:
        bus = PrivateBus()
        daemon = start_daemon(bus)
        server = Server(plan)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        home = work / "home"
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                   DBUS_SESSION_BUS_ADDRESS=bus.address, NO_AT_BRIDGE="1", LANG="C.UTF-8")
        stderr_path = build / "bench-notify-stderr.txt"  # kept for a look after a failure
        app = subprocess.Popen([str(app_binary)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=open(stderr_path, "wb"))

        _, ready = server.wait("ready", 60)
        if not ready.get("bridge"):
            raise SystemExit("the page has no page bridge")
        time.sleep(SETTLE_S)
        start = memory_kib(app.pid)
        at_end = {}
        cpu = {}

        def on_report(kind):
            if kind == "burst-start":
                cpu["start"] = cpu_now(app, daemon, bus)
            elif kind == "burst-end":
                at_end.update(memory_kib(app.pid))
                cpu["end"] = cpu_now(app, daemon, bus)

        server.on_report = on_report
        sampler = PeakSampler(app.pid)
        sampler.start()
        server.release()
        log(f"after load: {mib(start['VmRSS']):.1f} MiB resident; baseline {BASELINE_S} s, "
            f"then {rate}/s for {seconds} s")

        ended, end_report = server.wait("burst-end", BASELINE_S + seconds + DRAIN_S + 30)
        log(f"burst over: {end_report['raised']} raised in {end_report['burstMs'] / 1000:.1f} s, "
            f"{mib(at_end['VmRSS']):.1f} MiB resident")
        _, samples = server.wait("samples", DRAIN_S + 30)
        time.sleep(max(0.0, ended + AFTER_S - time.monotonic()))
        after = memory_kib(app.pid)
        peak = sampler.stop()
        sampler = None
        log(f"{AFTER_S} s later: {mib(after['VmRSS']):.1f} MiB resident (peak {mib(peak['VmRSS']):.1f} MiB)")
        time.sleep(max(0.0, ended + LATE_S - time.monotonic()))
        late = memory_kib(app.pid)
        log(f"{LATE_S} s later: {mib(late['VmRSS']):.1f} MiB resident")
        if app.poll() is not None:
            raise SystemExit(f"the app ended (status {app.returncode}); see {stderr_path}")
    finally:
        if sampler:
            sampler.stop()
        # The service first: its count is then what it answered while the
        # app was still running.
        if daemon:
            counts = stop_daemon(daemon)
        if app and app.poll() is None:
            app.terminate()
            try:
                app.wait(timeout=15)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
        if server:
            server.shutdown()
            server.server_close()
        if bus:
            bus.close()
        shutil.rmtree(work, ignore_errors=True)

    base, burst = samples["baseline"], samples["burst"]
    if not base["samples"] or not burst["samples"]:
        raise SystemExit(f"no round trips measured: {samples}")
    base_p99 = percentile(base["samples"], 0.99)
    burst_p99 = percentile(burst["samples"], 0.99)
    base_median = statistics.median(base["samples"])
    burst_median = statistics.median(burst["samples"])
    memory_ratio = after["VmRSS"] / start["VmRSS"]
    n = f"n={len(burst['samples'])}/{len(base['samples'])}"
    busy = {key: cpu["end"][key] - cpu["start"][key] for key in ("ui", "service", "bus")}
    lost = [f"{part['errors']} failed, {part['unanswered']} unanswered"
            for part in (burst, base) if part["errors"] or part["unanswered"]]
    rows = [
        [title, f"set_zoom round trip p99 during the burst vs without ({n})",
         f"{burst_p99:.1f} ms", f"without {base_p99:.1f} ms", f"{burst_p99 / base_p99:.2f}",
         f"< {P99_TARGET_MS} ms",
         "yes" if burst_p99 < P99_TARGET_MS and not burst["unanswered"] and not burst["errors"] else "no"],
        [title, "set_zoom round trip median / largest during the burst",
         f"{burst_median:.1f} / {max(burst['samples']):.1f} ms",
         f"without {base_median:.1f} / {max(base['samples']):.1f} ms",
         f"{burst_median / base_median:.2f}"],
        [title, f"UI process resident set {AFTER_S} s after the burst vs after load",
         f"{mib(after['VmRSS']):.1f} MiB", f"after load {mib(start['VmRSS']):.1f} MiB",
         f"{memory_ratio:.3f}", f"<= {MEMORY_TARGET:.2f}", "yes" if memory_ratio <= MEMORY_TARGET else "no"],
        [title, f"  resident set at the end of the burst / peak / {LATE_S} s after",
         f"{mib(at_end['VmRSS']):.1f} / {mib(peak['VmRSS']):.1f} / {mib(late['VmRSS']):.1f} MiB"],
        [title, f"  anonymous memory after load / end of burst / {AFTER_S} s / {LATE_S} s after",
         f"{mib(start['RssAnon']):.1f} / {mib(at_end['RssAnon']):.1f} / {mib(after['RssAnon']):.1f}"
         f" / {mib(late['RssAnon']):.1f} MiB"],
        [title, f"notifications raised / Notify calls the service answered ({LATE_S} s after) / shown in the page",
         f"{samples['raised']} / {counts.get('Notify', '?')} / {samples['shown']}",
         f"in {samples['burstMs'] / 1000:.1f} s", "", "",
         f"{samples['notifyErrors']} failed" if samples["notifyErrors"] else ""],
        # Which side could not keep up: a thread busy for the whole burst.
        [title, "CPU time during the burst: the app's UI thread / the notification service / the bus",
         f"{busy['ui']:.1f} / {busy['service']:.1f} / {busy['bus']:.1f} s", f"in {samples['burstMs'] / 1000:.1f} s"],
    ]
    if lost:
        rows.append([title, "set_zoom calls lost (during the burst; without)", "; ".join(lost), "", "", "", "no"])
    rows = [row + [""] * (len(table.COLUMNS) - len(row)) for row in rows]
    log(f"page timer lateness at most: {base['lateMs']:.0f} ms without, {burst['lateMs']:.0f} ms during "
        f"the burst; service calls: {json.dumps(counts)}")
    if rows_file:
        table.append_rows(rows_file, rows)
    print(table.format_table(rows))


if __name__ == "__main__":
    table.bench_main(__doc__, run)
