"""Fixtures of the functional tests: a local HTTP server that also acts as
the app's proxy (so test pages live on hosts such as kivo.test, sub.kivo.test
and other.test), and helpers that start the real app binaries and look at
their windows through the X server.

The tests expect an X display, a window manager and a session bus; run them
through tools/with-desktop.sh (make gui-test does).

Nothing here takes a fixed port: the test server listens on a free one, test
pages name it as 127.0.0.1:__PORT__ (the server writes the number in when it
serves them), and each variant a test starts is packed once more for this
run with its proxy and pages pointing at this run's servers. Test runs of
several checkouts on one machine thus never meet."""

import atexit
import base64
import fcntl
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
PAGES = HERE / "pages"
BUILD = Path(os.environ.get("KIVO_BUILD_DIR", HERE.parents[1] / "build")).resolve()
VARIANTS = HERE.parent / "variants"
TITLE = "Kivo Test"
PORT_MARK = "__PORT__"  # the test server's port in test pages and in routes' texts


class Route:
    """A prepared answer for one host and path."""

    def __init__(self, status=200, body=b"", content_type="text/html", headers=None, delay=0.0,
                 auth=None, realm="Kivo", denied=b"Unauthorized"):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        if content_type.startswith("text/") or "javascript" in content_type:
            self.body = with_port(self.body)
        self.content_type = content_type
        self.headers = headers or {}
        self.delay = delay
        # HTTP Basic authentication: (user, password). Until a request
        # carries them the answer is 401 with `denied` as its body.
        self.auth = auth
        self.realm = realm
        self.denied = with_port(denied.encode() if isinstance(denied, str) else denied)

    def authorized(self, header):
        if not self.auth:
            return True
        expected = base64.b64encode(f"{self.auth[0]}:{self.auth[1]}".encode()).decode()
        return header == f"Basic {expected}"


class TestServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port=0, listen=True):
        """Binds 127.0.0.1:`port` (0: a free port, see .port). Without
        `listen` the port is held but refuses connections, as a server that
        is down, until listen() is called."""
        super().__init__(("127.0.0.1", port), Handler, bind_and_activate=False)
        try:
            self.server_bind()
            if listen:
                self.server_activate()
        except OSError:
            self.server_close()
            raise
        self.lock = threading.Condition()
        self.reset()

    @property
    def port(self):
        return self.server_address[1]

    def listen(self):
        self.server_activate()

    def reset(self):
        with self.lock:
            self.routes = {}
            self.reports = []
            self.requests = []
            self.cookies = {}  # (host, path) -> the Cookie header of its last request
            self.authorizations = []  # (host, path, Authorization header or None)
            self.served_at = {}

    def route(self, url, **kwargs):
        parts = urllib.parse.urlsplit(url)
        self.routes[(parts.hostname, parts.path)] = Route(**kwargs)

    def redirect(self, url, target):
        self.route(url, status=302, headers={"Location": target})

    def wait_report(self, kind, timeout=15.0, count=1):
        """Waits until `count` reports of `kind` arrived and returns them."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                found = [r for r in self.reports if r.get("kind") == kind]
                if len(found) >= count:
                    return found[:count] if count > 1 else found[0]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no report {kind!r}; got {self.reports}")
                self.lock.wait(remaining)

    def requested(self, host, path):
        with self.lock:
            return (host, path) in self.requests


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _target(self):
        # Proxy requests carry the absolute URL; direct ones a path.
        parts = urllib.parse.urlsplit(self.path)
        host = parts.hostname or (self.headers.get("Host") or "").split(":")[0]
        return host, parts.path or "/"

    def _send(self, status, body=b"", content_type="text/plain", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_POST(self):
        host, path = self._target()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if path == "/__report":
            try:
                report = json.loads(body or b"{}")
            except ValueError:
                report = {"kind": "malformed", "body": body.decode(errors="replace")}
            with self.server.lock:
                self.server.reports.append(report)
                self.server.lock.notify_all()
            self._send(204)
        else:
            self._send(404, b"Not Found")

    def do_GET(self):
        host, path = self._target()
        with self.server.lock:
            self.server.requests.append((host, path))
            self.server.cookies[(host, path)] = self.headers.get("Cookie")
            route = self.server.routes.get((host, path))
            if route and route.auth:
                self.server.authorizations.append((host, path, self.headers.get("Authorization")))
        if route and not route.authorized(self.headers.get("Authorization")):
            realm = route.realm.replace("\\", "\\\\").replace('"', '\\"')
            self._send(401, route.denied, "text/html", {"WWW-Authenticate": f'Basic realm="{realm}"'})
            return
        if route:
            if route.delay:
                time.sleep(route.delay)
            self._send(route.status, route.body, route.content_type, route.headers)
            with self.server.lock:
                self.server.served_at[(host, path)] = time.monotonic()
            return
        name = path.lstrip("/") or "index.html"
        file = (PAGES / host / name).resolve()
        if not file.is_file():
            file = (PAGES / "common" / name).resolve()
        if PAGES in file.parents and file.is_file():
            kind = "text/javascript" if file.suffix == ".js" else "text/html"
            self._send(200, with_port(file.read_bytes()), kind)
        else:
            self._send(404, b"Not Found")

    do_HEAD = do_GET


# The test server takes its port when the tests are collected, so that the
# test files can name it (PORT) at import; it serves from the session's
# first test on.
SERVER = TestServer()
PORT = SERVER.port


def with_port(data):
    """A page's or route's bytes with the test server's port written in."""
    return data.replace(PORT_MARK.encode(), str(PORT).encode())


@pytest.fixture(scope="session")
def _server():
    thread = threading.Thread(target=SERVER.serve_forever, daemon=True)
    thread.start()
    yield SERVER
    SERVER.shutdown()


# The variant folders name these stand-in addresses, so that they pack as
# they are at build time (build/variants). The tests start a variant packed
# once more per run (packed_variant) with each stand-in replaced, in its
# documents and its pages: the first by the test server's address, the
# second by the address of a server of the test file that starts the
# variant (the download tests' file server, the offline site), given to
# launch() as `site`.
SERVER_STAND_IN = "127.0.0.1:18451"
SITE_STAND_IN = "127.0.0.1:18452"
_packed = {}
_pack_root = []


def packed_variant(variant, site_port=None):
    """The executable of `variant` for this run's servers, packed the first
    time it is asked for (kivo-pack on the build's runtime, offline, as the
    build packs the variants) into a folder that lives as long as the run."""
    key = (variant, site_port)
    if key in _packed:
        return _packed[key]
    if not _pack_root:
        _pack_root.append(Path(tempfile.mkdtemp(prefix="kivo-variants-")))
        atexit.register(shutil.rmtree, _pack_root[0], True)
    root = Path(tempfile.mkdtemp(prefix=f"{variant}-", dir=_pack_root[0]))
    replacements = [(SERVER_STAND_IN, f"127.0.0.1:{PORT}")]
    if site_port is not None:
        replacements.append((SITE_STAND_IN, f"127.0.0.1:{site_port}"))

    def copy(source, target):
        shutil.copytree(source, target)
        for file in target.rglob("*"):
            if file.is_file():
                data = original = file.read_bytes()
                for stand_in, address in replacements:
                    data = data.replace(stand_in.encode(), address.encode())
                if data != original:
                    file.write_bytes(data)

    source = VARIANTS / variant
    config = root / "documents" / variant
    copy(source, config)
    app_json = json.loads((source / "app.json").read_text())
    dist = app_json.get("build", {}).get("frontendDist")
    if dist and (source / dist).is_dir():
        pages = (config / dist).resolve()
        assert root in pages.parents, f"{variant}: its pages lie outside its folder's parent"
        copy((source / dist).resolve(), pages)
    out = root / "out"
    command = [str(BUILD / "kivo-pack"), "--config", str(config), "--out", str(out), "--offline",
               "--force", "--runtime", str(BUILD / "kivo-runtime")]
    if (source / "expect-start-failure").exists():
        command.append("--unchecked")
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, f"packing {variant}: {result.stderr}"
    binary = out / app_json["mainBinaryName"]
    _packed[key] = binary
    return binary


@pytest.fixture
def server(_server):
    _server.reset()
    yield _server
    _server.reset()


class MachineLock:
    """The machine-wide right to a resource that test runs side by side
    would share: a scheme's default port (an app of another run that asked
    for it would reach this run's proxy), an abstract socket name. Runs take
    turns; the lock file ends with the process that holds it."""

    def __init__(self, name, timeout=300):
        self.file = open(Path(tempfile.gettempdir()) / f"kivo-test-{name}.lock", "a")
        deadline = time.monotonic() + timeout
        while True:
            try:
                fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.file.close()
                    raise AssertionError(f"{name} stayed taken by another test run")
                time.sleep(0.2)

    def release(self):
        self.file.close()


def wait_until(read, timeout=15.0, message="condition"):
    """Polls `read` until it gives a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    while not (value := read()):
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)
    return value


def x(*args, check=True):
    """Runs an X utility and returns its output."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise AssertionError(f"{args}: {result.stderr}")
    return result.stdout.strip()


class App:
    """One run of a test variant of the app, with its own home folder and
    its own private runtime folder (XDG_RUNTIME_DIR)."""

    def __init__(self, variant, home, env=None, site_port=None):
        self.variant = variant
        self.home = home
        # Changes to the environment; None removes a variable.
        self.env_changes = env or {}
        app_json = json.loads((VARIANTS / variant / "app.json").read_text())
        built = BUILD / "variants" / variant / app_json["mainBinaryName"]
        assert built.exists(), f"build the variants first: {built}"
        self.binary = packed_variant(variant, site_port)
        self.identifier = app_json["identifier"]
        self.process = None
        self.stderr_path = home / f"{variant}-stderr.txt"

    @property
    def env(self):
        env = dict(os.environ)
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / "config"),
            XDG_DATA_HOME=str(self.home / "data"),
            XDG_CACHE_HOME=str(self.home / "cache"),
            XDG_RUNTIME_DIR=str(self.runtime_dir),
            NO_AT_BRIDGE="1",
        )
        for name, value in self.env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if env.get("WAYLAND_DISPLAY", "").startswith("/"):
            # The web processes' sandbox binds the display's socket from the
            # runtime folder by its name: the Wayland pass's socket is
            # linked into this run's own (start() makes the link).
            env["WAYLAND_DISPLAY"] = os.path.basename(env["WAYLAND_DISPLAY"])
        return env

    @property
    def runtime_dir(self):
        return self.home / "runtime"

    @property
    def instance_socket(self):
        """The address of the single-instance socket: the file in the
        runtime folder, or the abstract name without one."""
        path = self.runtime_dir / f"kivo-{self.identifier}.socket"
        if path.exists():
            return str(path)
        return f"\0kivo-instance:{self.identifier}:{os.getuid()}"

    @property
    def config_dir(self):
        return self.home / "config" / self.identifier

    @property
    def opened_file(self):
        return self.home / "opened-with-system-handler.txt"

    def opened_with_system_handler(self):
        """URLs the app handed to the system's default handler, in order."""
        if not self.opened_file.exists():
            return []
        return self.opened_file.read_text().splitlines()

    def _install_url_handler(self):
        # The default handler for web, mail and phone links in this home
        # folder records the URL instead of opening a browser.
        recorder = self.home / "record-url.sh"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_file}"\n')
        recorder.chmod(0o755)
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        schemes = ["http", "https", "mailto", "tel"]
        (applications / "kivo-test-handler.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\n"
            f"Exec={recorder} %u\n"
            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        (self.home / "config").mkdir(parents=True, exist_ok=True)
        (self.home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=kivo-test-handler.desktop\n" for s in schemes))

    def wait_opened(self, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.opened_with_system_handler()) < count:
            assert time.monotonic() < deadline, f"opened: {self.opened_with_system_handler()}"
            time.sleep(0.05)
        return self.opened_with_system_handler()

    def windows_titled(self, title):
        return [wid for wid in self.window_ids()
                if x("xdotool", "getwindowname", str(wid), check=False) == title]

    def _link_wayland_display(self):
        display = os.environ.get("WAYLAND_DISPLAY", "")
        link = self.runtime_dir / os.path.basename(display)
        if display.startswith("/") and self.runtime_dir.is_dir() and not link.exists():
            link.symlink_to(display)

    def start(self):
        assert self.binary.exists(), f"build the variants first: {self.binary}"
        self._install_url_handler()
        self._link_wayland_display()
        self.stderr_file = open(self.stderr_path, "ab")
        self.process = subprocess.Popen([str(self.binary)], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file)
        return self

    def run_to_end(self, timeout=20):
        """Starts another process of the same app and waits for its end."""
        return subprocess.run([str(self.binary)], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout=timeout)

    def window_ids(self, visible_only=True):
        args = ["xdotool", "search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--pid", str(self.process.pid), "--name", "."]
        out = x(*args, check=False)
        return [int(line) for line in out.split()]

    def wait_window(self, timeout=10, title=TITLE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for wid in self.window_ids():
                if x("xdotool", "getwindowname", str(wid), check=False) == title:
                    return wid
            assert self.process.poll() is None, f"the app ended: {self.stderr()}"
            time.sleep(0.05)
        raise AssertionError(f"no visible window titled {title!r}")

    def close_window(self, wid):
        x("wmctrl", "-i", "-c", hex(wid))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.stderr_file.close()


def geometry(wid):
    """Inner size of a window as the X server reports it."""
    out = x("xwininfo", "-id", str(wid))
    fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(fields["Width"]), int(fields["Height"])


@pytest.fixture
def home():
    folder = Path(tempfile.mkdtemp(prefix="kivo-gui-"))
    runtime = folder / "runtime"
    runtime.mkdir()
    runtime.chmod(0o700)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def launch(home, server):
    apps = []

    def start(variant, env=None, site_port=None):
        app = App(variant, home, env, site_port).start()
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()


def descendants(root):
    """Every process below `root` (children, grandchildren, ...):
    pid -> (name, parent pid, start time in clock ticks)."""
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        head, _, rest = stat.rpartition(")")
        fields = rest.split()
        table[int(entry.name)] = (head.split("(", 1)[1], int(fields[1]), int(fields[19]))
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, (_, parent, _) in table.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return {pid: table[pid] for pid in tree - {root}}


def web_processes(app):
    """The app's web processes (children, or grandchildren under the
    sandbox's launcher), oldest first."""
    found = [(started, pid) for pid, (name, _, started) in descendants(app.process.pid).items()
             if name.startswith("WebKitWebProces")]
    return [pid for _, pid in sorted(found)]
