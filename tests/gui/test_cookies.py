"""Cookies across restarts: cookies with an expiry are kept in the engine's
cookie store, session cookies (no expiry) in the app's own file while the
app reopens the last URL; incognito keeps nothing. Both files are the
user's alone."""

import json
import signal
import stat

import pytest

PAGE = "http://kivo.test/cookies.html"
# A cookie with an expiry set by the page's script, a session cookie (as a
# sign-in usually is: HttpOnly, no expiry) by the server.
SCRIPT = """<title>cookies</title><script>
document.cookie = "keep=1; Max-Age=31536000; Path=/";
fetch("/__report", {method: "POST", body: JSON.stringify({kind: "set"})});
</script>"""


def serve(server, session_value):
    server.route(PAGE, body=SCRIPT,
                 headers={"Set-Cookie": f"sid={session_value}; Path=/; HttpOnly; SameSite=Lax"})


def data_dir(home):
    # The web view's data folder: $XDG_CONFIG_HOME/<productName>.
    return home / "config" / "Kivo Test"


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def sent_cookies(server):
    header = server.cookies.get(("kivo.test", "/cookies.html"))
    return sorted(header.split("; ")) if header else []


def run_once(launch, server, variant, session_value, quit_by):
    """Starts the app, waits until the page has set its cookies, quits it
    and returns the cookies that the page's request carried."""
    server.reset()
    serve(server, session_value)
    app = launch(variant)
    wid = app.wait_window()
    server.wait_report("set")
    carried = sent_cookies(server)
    if quit_by == "sigterm":
        app.process.send_signal(signal.SIGTERM)
    else:
        app.close_window(wid)
    assert app.wait_exit() == 0
    return app, carried


def test_restoring_app_keeps_both_cookies_privately_through_either_quit(launch, server, home):
    folder = data_dir(home)
    folder.mkdir(parents=True)
    folder.chmod(0o755)
    # A store that an earlier run left readable by others is narrowed.
    (folder / "cookies.sqlite").touch(mode=0o644)
    # A damaged session file is reported without its content and replaced.
    (folder / "session-cookies.json").write_text('{"version": 1, "cookies": [{"name": "x", "value": "leak')

    app, carried = run_once(launch, server, "cookies", "first", "sigterm")
    assert carried == []
    assert "[Kivo] Could not restore the session cookies: " in app.stderr()
    assert mode(folder) == 0o700
    for name in ("cookies.sqlite", "session-cookies.json"):
        assert mode(folder / name) == 0o600, name
    for extra in folder.glob("cookies.sqlite*"):
        assert mode(extra) & 0o077 == 0, extra.name
    saved = json.loads((folder / "session-cookies.json").read_text())
    assert [(c["name"], c["value"], c["httpOnly"]) for c in saved["cookies"]] == [("sid", "first", True)]

    # Quit by SIGTERM kept both; the page now sets another sign-in and the
    # window's close must keep that one.
    app, carried = run_once(launch, server, "cookies", "second", "close")
    assert carried == ["keep=1", "sid=first"]

    server.reset()
    serve(server, "third")
    app = launch("cookies")
    app.wait_window()
    server.wait_report("set")
    assert sent_cookies(server) == ["keep=1", "sid=second"]
    for secret in ("first", "second", "leak"):
        assert secret not in app.stderr()


@pytest.mark.parametrize("variant, kept, files", [
    # Without the last URL, the saved session file goes at start and is
    # never written; the store keeps the cookie with an expiry.
    ("cookies-off", ["keep=1"], {"cookies.sqlite"}),
    ("cookies-incognito", [], set()),
])
def test_session_cookies_are_dropped_without_restoring_and_incognito_keeps_none(
        launch, server, home, variant, kept, files):
    folder = data_dir(home)
    folder.mkdir(parents=True)
    planted = {"name": "planted", "value": "1", "domain": "kivo.test", "path": "/",
               "secure": False, "httpOnly": False, "sameSite": "lax"}
    (folder / "session-cookies.json").write_text(json.dumps({"version": 1, "cookies": [planted]}))
    if variant == "cookies-incognito":
        (folder / "session-cookies.json").unlink()

    run_once(launch, server, variant, "first", "sigterm")
    _, carried = run_once(launch, server, variant, "second", "sigterm")
    assert carried == kept
    assert {p.name for p in folder.iterdir() if p.name.startswith(("cookies", "session"))} == files
