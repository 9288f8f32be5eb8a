"""The web processes run in the engine's bubblewrap sandbox where the machine
can build it, so a page that gets code running in the web process still
cannot read the user's files; where it cannot, the app says why in one line
and runs without it (the engine would otherwise abort the whole app). As
root it is always off: the engine's launcher run by root writes into the
machine's root folder."""

import os
import pwd
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BUILD, App, descendants, x

LAUNCHER = "/usr/bin/bwrap"
BUS_PROXY = "/usr/bin/xdg-dbus-proxy"
OFF_LINE = "[Kivo] The web process runs without the sandbox: "
ROOT_REASON = ("the app runs as root, and the engine's sandbox launcher would write into the "
               "machine's root folder (/.flatpak-info), which turns every GLib program to the "
               "desktop portals")
# What the launcher run by root leaves in the machine's root folder: an
# empty file whose mere presence makes every GLib program believe it runs
# in a flatpak and turn to the desktop portals.
FLATPAK_INFO = Path("/.flatpak-info")
# Home folders outside /tmp (the sandbox has a /tmp of its own), where the
# user the app runs as can reach them, wherever the build folder is: as
# root, the unprivileged user's home goes where homes are. (Not /var/tmp:
# the engine's launcher puts a link of its own there.)
HOMES = "/home" if os.getuid() == 0 else BUILD
# Where that user's copy of the app goes.
SHARED_TEMP = "/var/tmp"


@pytest.fixture(autouse=True)
def root_folder_untouched():
    """No run of the app writes into the machine's root folder. Torn down
    after the apps have ended (autouse fixtures come first)."""
    existed = FLATPAK_INFO.exists()
    yield
    if not existed and FLATPAK_INFO.exists():
        FLATPAK_INFO.unlink()
        pytest.fail(f"the run created {FLATPAK_INFO}")


def without_user_namespaces(*then):
    """A command that runs `then` and the app where no further user
    namespace can be made (root of a user namespace of its own, whose limit
    of user namespaces is 0)."""
    return ["unshare", "--user", "--map-root-user", "sh", "-c",
            'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"', "sh", *then]


def can_take_user_namespaces_away():
    return subprocess.run(without_user_namespaces("true"), capture_output=True).returncode == 0


def missing_executable():
    return next((path for path in (LAUNCHER, BUS_PROXY) if not os.access(path, os.X_OK)), None)


def machine_sandbox_refusal(wrapper):
    """Why bubblewrap, run through `wrapper`, cannot build a sandbox on this
    machine, or None."""
    if missing_executable():
        return f"{missing_executable()} is not installed"
    command = [LAUNCHER, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"]
    tried = subprocess.run(wrapper + command, capture_output=True, text=True, timeout=20)
    if tried.returncode != 0:
        return f"bwrap cannot build a sandbox here: {tried.stderr.strip()}"
    return None


@pytest.fixture
def outside_home():
    """A home folder outside /tmp (the sandbox has a /tmp of its own), as a
    user's home is."""
    folder = Path(tempfile.mkdtemp(prefix="kivo-sandbox-home-", dir=HOMES))
    (folder / "runtime").mkdir(mode=0o700)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


class WrappedApp(App):
    """The app run through a command that changes what it may do, and as
    the owner of its home folder."""

    def __init__(self, variant, home, wrapper, env=None, binary=None):
        super().__init__(variant, home, env)
        self.wrapper = wrapper
        self.binary = binary or self.binary

    def start(self):
        self._install_url_handler()
        owner = self.home.stat()
        for folder, folders, files in os.walk(self.home):
            for name in [folder] + [os.path.join(folder, entry) for entry in folders + files]:
                os.chown(name, owner.st_uid, owner.st_gid)
        self.stderr_file = open(self.stderr_path, "ab")
        self.process = subprocess.Popen(self.wrapper + [str(self.binary)], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        return self


@pytest.fixture
def run_app(server):
    apps = []

    def start(home, wrapper=(), env=None, binary=None):
        app = WrappedApp("web", home, list(wrapper), env, binary).start()
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()


@pytest.fixture
def desktop_user(outside_home):
    """Runs the app as an unprivileged user, as on a desktop: bubblewrap
    then needs a user namespace. As root that is "nobody": it owns the home
    folder, runs a copy of the app (a packed app is one file) from a folder
    it can reach, since the build folder may be out of its reach, and gets a
    session bus of its own; the X display lets local users in. Yields
    (wrapper, environment, the user's id, the executable)."""
    binary = App("web", outside_home).binary
    if os.getuid() != 0:
        yield [], {}, os.getuid(), binary
        return
    nobody = pwd.getpwnam("nobody")
    os.chown(outside_home, nobody.pw_uid, nobody.pw_gid)
    become = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
              "--inh-caps=-all"]
    folder = Path(tempfile.mkdtemp(prefix="kivo-sandbox-app-", dir=SHARED_TEMP))
    folder.chmod(0o755)
    copy = folder / binary.name
    shutil.copy2(binary, copy)
    bus = None
    try:
        if subprocess.run(become + ["sh", "-c", 'test -x "$1" && test -w "$2"', "sh", str(copy),
                                    str(outside_home)]).returncode != 0:
            pytest.skip(f"{SHARED_TEMP} is out of an unprivileged user's reach")
        bus = subprocess.Popen(become + ["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, text=True)
        address = bus.stdout.readline().strip()
        yield become, {"DBUS_SESSION_BUS_ADDRESS": address}, nobody.pw_uid, copy
    finally:
        if bus:
            bus.terminate()
            bus.wait()
        shutil.rmtree(folder, ignore_errors=True)


def web_process(app):
    """The app's one web process and its parent."""
    tree = descendants(app.process.pid)
    [(pid, parent)] = [(pid, parent) for pid, (name, parent, _) in tree.items()
                       if name.startswith("WebKitWebProces")]
    return pid, parent


def sandboxed(app, uid):
    """The web process runs as `uid`, launched by bubblewrap."""
    pid, parent = web_process(app)
    assert os.stat(f"/proc/{pid}").st_uid == uid
    assert Path(f"/proc/{parent}/comm").read_text().strip() == "bwrap"
    assert OFF_LINE not in app.stderr()
    return pid


# The home folder comes first and the app last, so that the app has ended
# before its user's bus and its home folder go.
def test_the_web_process_cannot_see_the_home_folder(outside_home, desktop_user, run_app, server):
    wrapper, env, uid, binary = desktop_user
    refusal = machine_sandbox_refusal(wrapper)
    if refusal:
        pytest.skip(f"this machine cannot run the sandbox: {refusal}")
    secret = outside_home / "secret.txt"
    secret.write_text("private")
    app = run_app(outside_home, wrapper, env, binary)
    app.wait_window()
    server.wait_report("page")
    # In a view of the file system without the home.
    pid = sandboxed(app, uid)
    assert Path(f"/proc/{app.process.pid}/root{secret}").read_text() == "private"
    assert not Path(f"/proc/{pid}/root{secret}").exists()
    # The engine makes folders for the few things it binds in (its bus
    # sockets in the runtime folder, for one); no file of the home itself
    # is there.
    in_sight = Path(f"/proc/{pid}/root{outside_home}")
    assert [p.name for p in in_sight.iterdir() if p.is_file()] == []


def runtime_folder_as_file(home):
    runtime = home / "runtime"
    runtime.rmdir()
    runtime.write_text("")
    return [], f"the runtime folder {runtime} is not a folder this user can write"


def user_namespaces_taken_away(home):
    if not can_take_user_namespaces_away():
        pytest.skip("this machine cannot make the user namespace that takes user namespaces away")
    # Without capabilities, as an unprivileged user on such a machine.
    wrapper = without_user_namespaces("setpriv", "--bounding-set=-all", "--inh-caps=-all",
                                      "--no-new-privs")
    return wrapper, ("user namespaces are not available: "
                     "clone(CLONE_NEWUSER) failed: No space left on device")


def as_root(home):
    if os.getuid() != 0:
        pytest.skip("needs root")
    return [], ROOT_REASON


def launcher_hidden(home):
    if os.getuid() != 0:
        pytest.skip("needs root to hide the launcher in a mount namespace")
    empty = home / "not-bwrap"
    empty.write_text("")
    hide = f'mount --make-rprivate / && mount --bind {empty} {LAUNCHER} && exec "$@"'
    return ["unshare", "--mount", "sh", "-c", hide, "sh"], (
        f"{LAUNCHER} is missing (Debian package bubblewrap)")


# The engine aborts the whole app when bubblewrap fails in any of these but
# the first; as root, the launcher would write into the machine's root folder.
@pytest.mark.parametrize("prepare", [as_root, user_namespaces_taken_away, runtime_folder_as_file,
                                     launcher_hidden],
                         ids=["root", "no-user-namespaces", "runtime-folder-is-a-file",
                              "no-launcher"])
def test_where_the_sandbox_cannot_start_the_app_says_why_and_runs_without(home, run_app, server,
                                                                          prepare):
    if missing_executable():
        pytest.skip(f"{missing_executable()} is not installed: the app names that first")
    wrapper, reason = prepare(home)
    app = run_app(home, wrapper)
    app.wait_window()
    server.wait_report("page")
    lines = [line for line in app.stderr().splitlines() if line.startswith(OFF_LINE)]
    assert lines == [OFF_LINE + reason]
    pid, parent = web_process(app)
    assert parent == app.process.pid


PICKER = """<!doctype html><title>picker</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<input id="pick" type="file" style="position: fixed; inset: 0; width: 100%; height: 100%">
<script>
pick.onchange = () => {
  const reader = new FileReader();
  reader.onload = () => report('picked', {text: reader.result});
  reader.onerror = () => report('picked', {error: String(reader.error)});
  reader.readAsText(pick.files[0]);
};
report('ready');
</script>"""


def wait_for(condition, what, timeout=5, fail=True):
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            assert not fail, f"timed out waiting for {what}"
            return value
        time.sleep(0.05)
    return value


def test_a_file_the_user_picks_still_reaches_the_page(outside_home, desktop_user, run_app, server):
    wrapper, env, uid, binary = desktop_user
    refusal = machine_sandbox_refusal(wrapper)
    if refusal:
        pytest.skip(f"this machine cannot run the sandbox: {refusal}")
    server.route("http://kivo.test/index.html", body=PICKER)
    picked = outside_home / "picked.txt"
    picked.write_text("chosen by the user")
    app = run_app(outside_home, wrapper, env, binary)
    wid = app.wait_window()
    server.wait_report("ready")
    x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    x("xdotool", "mousemove", "--window", str(wid), "200", "200", "click", "1")
    # The engine's own file chooser: the path goes into its location bar.
    # Return right after typing only completes the path, so it is pressed
    # until the chooser closes.
    dialog = wait_for(lambda: next((w for w in app.window_ids() if w != wid), None), "a chooser")
    x("xdotool", "windowactivate", "--sync", str(dialog), check=False)
    x("xdotool", "key", "ctrl+l")
    x("xdotool", "type", "--delay", "20", str(picked))
    for _ in range(10):
        x("xdotool", "key", "Return")
        if wait_for(lambda: dialog not in app.window_ids(), "the chooser to close", timeout=1,
                    fail=False):
            break
    assert server.wait_report("picked").get("text") == "chosen by the user"
    pid = sandboxed(app, uid)
    assert not Path(f"/proc/{pid}/root{picked}").exists()
