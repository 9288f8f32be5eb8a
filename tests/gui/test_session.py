"""A session of several windows: the further windows of the app's own site
come back at the next start, in the order of their labels, when the last URL
is restored; windows of other sites and sign-in popups do not."""

import json
import time

from conftest import PAGES, TITLE, x


def wait_until(condition, timeout=15, message="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)


def serve(server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/session.html?open")
    # A sign-in address of the site itself.
    server.route("http://kivo.test/oauth/authorize", body=(PAGES / "common" / "note.html").read_bytes())


def notes(server):
    with server.lock:
        return [r["id"] for r in server.reports if r.get("kind") == "note"]


NOTES = [{"label": "kivo-1", "url": "http://kivo.test/note.html?id=1"},
         {"label": "kivo-2", "url": "http://kivo.test/note.html?id=2"}]


def test_further_windows_of_the_site_come_back_in_order(launch, server, home):
    serve(server)
    app = launch("web")
    wid = app.wait_window()
    server.wait_report("ready")
    # The user opens the first note through a link to a new window; the page
    # opens the others. Windows kivo-1 to kivo-5: note 1, another site, two
    # sign-in popups of this site, note 2.
    x("xdotool", "mousemove", "--window", str(wid), "200", "200", "click", "1")
    server.wait_report("opened")
    wait_until(lambda: sorted(notes(server)) == ["1", "2", "named-sign-in", "other", "url-sign-in"],
               message="every window's page")
    app.stop()  # SIGTERM
    assert app.process.returncode == 0
    session = app.config_dir / "windows.json"
    assert json.loads(session.read_text()) == {
        "windows": [{"label": "kivo-1", "url": "http://kivo.test/note.html?id=1"},
                    {"label": "kivo-4", "url": "http://kivo.test/note.html?id=2"}]}
    assert (app.config_dir / "last-url.txt").read_text() == "http://kivo.test/session.html"
    kept = session.read_text()

    server.reset()
    serve(server)
    again = launch("web")
    server.wait_report("session")
    wait_until(lambda: sorted(notes(server)) == ["1", "2"], message="the two notes")
    wait_until(lambda: len(again.windows_titled(TITLE)) == 3, message="three windows")
    # A normal quit: the app's own Quit, as the tray's menu has it.
    server.route("http://kivo.test/quit", body="quit")
    assert again.wait_exit() == 0
    # The windows came back in order: note 1 as kivo-1, note 2 as kivo-2, and
    # nothing else was reopened.
    assert json.loads(session.read_text()) == {"windows": NOTES}
    assert sorted(notes(server)) == ["1", "2"]
    assert "[Kivo] Could not" not in again.stderr()

    # Without the last URL restored nothing extra comes back, and the file
    # is neither read nor written.
    server.reset()
    off_dir = home / "config" / "com.kivo.test.features"
    off_dir.mkdir(parents=True)
    (off_dir / "windows.json").write_text(kept)
    off = launch("features")
    off.wait_window()
    server.wait_report("page")
    off.stop()
    assert notes(server) == []
    assert (off_dir / "windows.json").read_text() == kept


def test_a_damaged_session_file_restores_nothing_with_one_line(launch, server, home):
    config_dir = home / "config" / "com.kivo.test.web"
    config_dir.mkdir(parents=True)
    (config_dir / "windows.json").write_text(json.dumps({"windows": NOTES + [
        {"label": "kivo-3", "url": "javascript:alert(1)"}]}))
    app = launch("web")
    app.wait_window()
    server.wait_report("page")
    lines = [line for line in app.stderr().splitlines() if "restore the windows" in line]
    assert len(lines) == 1 and lines[0].startswith("[Kivo] Could not restore the windows: ")
    app.stop()
    assert notes(server) == []
