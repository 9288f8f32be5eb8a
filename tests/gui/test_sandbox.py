"""The web processes run in the engine's bubblewrap sandbox where the machine
can build it, so a page that gets code running in the web process still
cannot read the user's files; where it cannot, the app says why in one line
and runs without it (the engine would otherwise abort the whole app)."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BUILD, App

LAUNCHER = "/usr/bin/bwrap"
BUS_PROXY = "/usr/bin/xdg-dbus-proxy"
OFF_LINE = "[Kivo] The web process runs without the sandbox: "
# Makes the user namespaces of the command's own namespace unavailable and
# drops every capability, as on a machine that allows no user namespaces.
WITHOUT_USER_NAMESPACES = [
    "unshare", "--user", "--map-root-user", "sh", "-c",
    'echo 0 > /proc/sys/user/max_user_namespaces && '
    'exec setpriv --bounding-set=-all --inh-caps=-all --no-new-privs "$@"', "sh"]


def machine_sandbox_refusal():
    """Why bubblewrap cannot build a sandbox on this machine, or None."""
    for path in (LAUNCHER, BUS_PROXY):
        if not os.access(path, os.X_OK):
            return f"{path} is not installed"
    tried = subprocess.run([LAUNCHER, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                            "true"], capture_output=True, text=True, timeout=20)
    if tried.returncode != 0:
        return f"bwrap cannot build a sandbox here: {tried.stderr.strip()}"
    return None


@pytest.fixture
def outside_home():
    """A home folder outside /tmp (the sandbox has a /tmp of its own), as a
    user's home is."""
    folder = Path(tempfile.mkdtemp(prefix="sandbox-home-", dir=BUILD))
    (folder / "runtime").mkdir(mode=0o700)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


class WrappedApp(App):
    """The app run through a command that changes what it may do."""

    def __init__(self, variant, home, wrapper):
        super().__init__(variant, home)
        self.wrapper = wrapper

    def start(self):
        self._install_url_handler()
        self.stderr_file = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(self.wrapper + [str(self.binary)], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        return self


@pytest.fixture
def run_app(server):
    apps = []

    def start(home, wrapper=()):
        app = WrappedApp("web", home, list(wrapper)).start()
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()


def process_tree(root):
    """Every descendant of `root`: pid -> (name, parent pid)."""
    table = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        head, _, rest = stat.rpartition(")")
        table[int(entry.name)] = (head.split("(", 1)[1], int(rest.split()[1]))
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, (_, parent) in table.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return {pid: table[pid] for pid in tree - {root}}


def web_process(app):
    [(pid, parent)] = [(pid, parent) for pid, (name, parent) in process_tree(app.process.pid).items()
                       if name.startswith("WebKitWebProces")]
    return pid, parent


def test_the_web_process_cannot_see_the_home_folder(run_app, server, outside_home):
    refusal = machine_sandbox_refusal()
    if refusal:
        pytest.skip(f"this machine cannot run the sandbox: {refusal}")
    secret = outside_home / "secret.txt"
    secret.write_text("private")
    app = run_app(outside_home)
    app.wait_window()
    server.wait_report("page")
    pid, parent = web_process(app)
    # Launched by bubblewrap, in a view of the file system without the home.
    assert Path(f"/proc/{parent}/comm").read_text().strip() == "bwrap"
    assert Path(f"/proc/{app.process.pid}/root{secret}").read_text() == "private"
    assert not Path(f"/proc/{pid}/root{secret}").exists()
    # The engine makes folders for the few things it binds in (its bus
    # sockets in the runtime folder, for one); no file of the home itself
    # is there.
    in_sight = Path(f"/proc/{pid}/root{outside_home}")
    assert [p.name for p in in_sight.iterdir() if p.is_file()] == []
    assert OFF_LINE not in app.stderr()


def runtime_folder_as_file(home):
    runtime = home / "runtime"
    runtime.rmdir()
    runtime.write_text("")
    return [], f"the runtime folder {runtime} is not a folder this user can write"


def user_namespaces_taken_away(home):
    if subprocess.run(["unshare", "--user", "--map-root-user", "true"],
                      capture_output=True).returncode != 0:
        pytest.skip("this machine cannot make the user namespace that takes user namespaces away")
    return WITHOUT_USER_NAMESPACES, ("user namespaces are not available: "
                                     "clone(CLONE_NEWUSER) failed: No space left on device")


# The engine aborts the whole app when bubblewrap fails in either case.
@pytest.mark.parametrize("prepare", [user_namespaces_taken_away, runtime_folder_as_file],
                         ids=["no-user-namespaces", "runtime-folder-is-a-file"])
def test_where_the_sandbox_cannot_start_the_app_says_why_and_runs_without(run_app, server, home,
                                                                          prepare):
    wrapper, reason = prepare(home)
    app = run_app(home, wrapper)
    app.wait_window()
    server.wait_report("page")
    lines = [line for line in app.stderr().splitlines() if line.startswith(OFF_LINE)]
    assert lines == [OFF_LINE + reason]
    pid, parent = web_process(app)
    assert parent == app.process.pid
