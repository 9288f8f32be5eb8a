"""Start-up, the main window, the page config and the lifetime of the app."""

import json
import os
import select
import socket
import subprocess
import sys
import time

import pytest

from conftest import TITLE, MachineLock, geometry, x

CONFIG_KEYS = [
    "url", "hide_title_bar", "transparent_title_bar", "hide_window_decorations", "fullscreen",
    "maximize", "width", "height", "resizable", "url_type", "always_on_top", "dark_mode",
    "disabled_web_shortcuts", "activation_shortcut", "hide_on_close", "incognito",
    "restore_last_url", "password_autosave", "title", "enable_wasm", "new_window", "start_to_tray",
    "force_internal_navigation", "internal_url_regex", "enable_find", "zoom", "min_width",
    "min_height", "ignore_certificate_errors",
]


def test_main_window_shows_start_page_with_page_config(launch, server):
    app = launch("web")
    wid = app.wait_window()
    page = server.wait_report("page")
    assert page["href"] == "http://kivo.test/index.html"
    assert page["keys"] == CONFIG_KEYS
    assert page["config"]["title"] is None
    assert page["config"]["width"] == 1440 and page["config"]["zoom"] == 100
    assert page["nativeDownloads"] is True
    assert page["bridge"] == "object"
    assert geometry(wid) == (1440, 900)


def test_window_stays_hidden_until_the_page_has_loaded(launch, server):
    server.route("http://kivo.test/index.html", body="<title>slow</title>slow", delay=0.7)
    app = launch("web")
    while not app.window_ids():
        assert app.process.poll() is None
        time.sleep(0.02)
    shown = time.monotonic()
    served = server.served_at.get(("kivo.test", "/index.html"))
    assert served is not None and served <= shown, "shown before the page was in"


def test_window_is_revealed_after_three_seconds_without_a_load(launch, server):
    server.route("http://kivo.test/index.html", body="never", delay=8)
    started = time.monotonic()
    app = launch("web")
    app.wait_window(timeout=6)
    waited = time.monotonic() - started
    assert 2.5 < waited < 5.5


def test_closing_saves_the_last_url_and_the_next_start_reopens_it(launch, server, home):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    app.close_window(wid)
    assert app.wait_exit() == 0
    assert (app.config_dir / "last-url.txt").read_text() == "http://kivo.test/index.html"

    (app.config_dir / "last-url.txt").write_text("  http://kivo.test/calls.html?x=1#top\n")
    server.reset()
    again = launch("web")
    again.wait_window()
    assert server.wait_report("calls")["href"] == "http://kivo.test/calls.html?x=1#top"


def test_hide_on_close_hides_the_window_and_keeps_running(launch, server):
    app = launch("hide")
    wid = app.wait_window()
    server.wait_report("page")
    app.close_window(wid)
    deadline = time.monotonic() + 5
    while app.window_ids() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert app.window_ids() == []
    assert app.process.poll() is None
    assert (app.config_dir / "last-url.txt").read_text() == "http://kivo.test/index.html"

    # A second start brings the hidden window back; a later page load does not
    # hide or re-show it on its own.
    assert app.run_to_end().returncode == 0
    assert app.wait_window() == wid


def test_second_start_hands_over_and_exits(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowminimize", "--sync", str(wid))
    assert app.window_ids() == []
    started = time.monotonic()
    second = app.run_to_end()
    assert second.returncode == 0
    assert time.monotonic() - started < 3
    assert app.process.poll() is None
    # The running window came back from the minimised state and has the focus.
    assert app.wait_window(timeout=3) == wid
    assert int(x("xdotool", "getactivewindow")) == wid


def test_bad_url_type_stops_start_up(launch, home):
    app = launch("badtype")
    assert app.wait_exit() == 1
    assert ("[Kivo] Fatal error while building the kivo application: "
            "url_type must be 'web' or 'local', got 'Web'") in app.stderr()


WEB_CONFIG = ("config", "com.kivo.test.web")
HUGE = 100 * 1024 * 1024


def peak_memory_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def make_hostile(path, kind):
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "huge":
        with open(path, "w") as out:
            if path.name == "last-url.txt":
                out.write("http://kivo.test/calls.html?")
            else:
                out.write('{"kivo": {"width": 1000, "pad": "')
            chunk = "a" * (1024 * 1024)
            for _ in range(HUGE // len(chunk)):
                out.write(chunk)
            if path.name != "last-url.txt":
                out.write('"}}')
    elif kind == "dev-zero":
        path.symlink_to("/dev/zero")
    elif kind == "fifo":
        os.mkfifo(path)


@pytest.mark.parametrize("kind", ["huge", "dev-zero", "fifo"])
@pytest.mark.parametrize("name, line", [
    ("last-url.txt", "[Kivo] Could not read the last URL: "),
    ("window-state.json", "[Kivo] Could not read the window state: "),
])
def test_hostile_start_up_files_are_reported_and_ignored(launch, server, home, name, line, kind):
    make_hostile(home.joinpath(*WEB_CONFIG, name), kind)
    app = launch("web")
    wid = app.wait_window()
    assert server.wait_report("page")["href"] == "http://kivo.test/index.html"
    assert geometry(wid) == (1440, 900)
    # Reading a 100 MB file or /dev/zero whole took 1.3-1.5 GB here.
    assert peak_memory_kib(app.process.pid) < 400 * 1024
    reported = [text for text in app.stderr().splitlines() if text.startswith(line)]
    assert reported, app.stderr()
    if name == "last-url.txt":
        assert len(reported) == 1, reported


def test_a_huge_url_made_by_the_page_is_not_saved(launch, server, home):
    # The page grows its own URL to 20 MB; restoring that made the next start
    # take half a minute. The previous last URL stays.
    server.route("http://kivo.test/huge-url.html", body="""<!doctype html><title>huge</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  window.addEventListener('load', () => {
    history.replaceState(null, '', '#' + 'x'.repeat(20 * 1024 * 1024));
    // Without a referrer: the URL would not fit into a request header.
    fetch('http://127.0.0.1:__PORT__/__report', {
      method: 'POST', mode: 'no-cors', referrerPolicy: 'no-referrer',
      body: JSON.stringify({ kind: 'huge', length: location.href.length }),
    });
  });
</script>""")
    last_url = home.joinpath(*WEB_CONFIG, "last-url.txt")
    last_url.parent.mkdir(parents=True)
    last_url.write_text("http://kivo.test/huge-url.html")
    app = launch("web")
    wid = app.wait_window()
    assert server.wait_report("huge")["length"] > 20 * 1024 * 1024
    app.close_window(wid)
    assert app.wait_exit() == 0
    assert last_url.read_text() == "http://kivo.test/huge-url.html"
    assert "[Kivo] Could not save the last URL: the URL is longer than 65536 bytes" in app.stderr()


def test_saved_sizes_out_of_range_clamp_and_closed_windows_do_not_pile_up(launch, server, home):
    state_file = home.joinpath(*WEB_CONFIG, "window-state.json")
    state_file.parent.mkdir(parents=True)
    states = {f"kivo-{n}": {"width": 500, "height": 400} for n in range(1, 41)}
    # 4294968296 read as a 32-bit int wrapped to 1000.
    states["kivo"] = {"width": 4294968296, "height": 700}
    state_file.write_text(json.dumps(states))
    app = launch("web")
    wid = app.wait_window()
    width, height = geometry(wid)
    assert width > 1440 and height == 700
    app.close_window(wid)
    assert app.wait_exit() == 0
    saved = json.loads(state_file.read_text())
    assert list(saved) == ["kivo-36", "kivo-37", "kivo-38", "kivo-39", "kivo-40", "kivo"]


def connect(address):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(address)
    return client


def test_silent_local_connections_do_not_stall_the_app(launch, server):
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    x("xdotool", "windowminimize", "--sync", str(wid))
    # Each of these used to hold the UI thread for 2 s, one after another.
    silent = [connect(app.instance_socket) for _ in range(5)]
    try:
        second = app.run_to_end()
        assert second.returncode == 0, second.stderr
        assert second.stderr == ""
        assert app.wait_window() == wid
        # The start was answered while every silent client was still waiting.
        readable, _, _ = select.select(silent, [], [], 0)
        assert readable == []
        # They are dropped later, without an answer.
        for client in silent:
            client.settimeout(15)
            assert client.recv(16) == b""
    finally:
        for client in silent:
            client.close()
    assert app.process.poll() is None


ABSTRACT_SQUATTER = """
import os, socket, sys, time
os.setgid(65534)
os.setuid(65534)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(chr(0) + sys.argv[1])
server.listen(16)
print("ready", flush=True)
time.sleep(120)
"""


@pytest.fixture
def abstract_name():
    """The abstract socket name of the web variant's instances is one per
    user on the whole machine: tests that meet there take turns with other
    test runs."""
    lock = MachineLock("instance-com.kivo.test.web")
    yield
    lock.release()


@pytest.mark.skipif(os.getuid() != 0, reason="needs to start a process as another user")
def test_another_user_cannot_take_the_single_instance_guard(abstract_name, launch, server):
    # Another local user binds the abstract name this user's instances once
    # met at; the instances of this user still find each other.
    name = f"kivo-instance:com.kivo.test.web:{os.getuid()}"
    squatter = subprocess.Popen([sys.executable, "-c", ABSTRACT_SQUATTER, name],
                                stdout=subprocess.PIPE, text=True)
    try:
        assert squatter.stdout.readline().strip() == "ready"
        app = launch("web")
        wid = app.wait_window()
        server.wait_report("page")
        assert "single-instance" not in app.stderr()
        x("xdotool", "windowminimize", "--sync", str(wid))
        second = app.run_to_end()
        assert second.returncode == 0 and second.stderr == ""
        assert app.wait_window() == wid
    finally:
        squatter.kill()
        squatter.wait()


def test_a_stale_socket_file_is_replaced(launch, server, home):
    # An instance that crashed leaves its socket file behind.
    path = home / "runtime" / "kivo-com.kivo.test.web.socket"
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(str(path))
    stale.close()
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("page")
    assert "single-instance" not in app.stderr()
    x("xdotool", "windowminimize", "--sync", str(wid))
    second = app.run_to_end()
    assert second.returncode == 0 and second.stderr == ""
    assert app.wait_window() == wid
    app.close_window(wid)
    assert app.wait_exit() == 0
    assert not path.exists()


def test_without_a_runtime_folder_the_guard_still_hands_over(abstract_name, launch, server):
    app = launch("web", env={"XDG_RUNTIME_DIR": None})
    wid = app.wait_window()
    server.wait_report("page")
    assert app.instance_socket.startswith("\0")
    x("xdotool", "windowminimize", "--sync", str(wid))
    second = app.run_to_end()
    assert second.returncode == 0 and second.stderr == ""
    assert app.wait_window() == wid


@pytest.mark.parametrize("make, problem", [
    (lambda runtime: runtime.chmod(0o755), "is open to other users"),
    (lambda runtime: (runtime.rename(runtime.with_name("real")),
                      runtime.symlink_to(runtime.with_name("real"))), "is not a folder"),
    (lambda runtime: (runtime.rmdir(), runtime.write_text("")), "is not a folder"),
    (lambda runtime: os.chown(runtime, 65534, 65534), "belongs to another user"),
], ids=["open-to-others", "link", "file", "other-owner"])
def test_a_runtime_folder_others_can_reach_is_not_used(launch, server, home, make, problem):
    if "another user" in problem and os.getuid() != 0:
        pytest.skip("needs to give a folder to another user")
    runtime = home / "runtime"
    make(runtime)
    app = launch("web")
    app.wait_window()
    server.wait_report("page")
    assert (f"[Kivo] Could not set up the single-instance guard: XDG_RUNTIME_DIR {runtime} "
            f"{problem}") in app.stderr()
    for folder in (runtime, home / "real"):
        if folder.is_dir():
            assert list(folder.glob("kivo-*")) == []
