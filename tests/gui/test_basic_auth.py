"""Sign-in dialogs in the real app: a page of the app's site behind HTTP
authentication shows the native dialog with basic_auth on (right password,
a wrong one then the right one, Cancel and the server's 401 page); a frame
of another origin that asks gets no dialog and shows its 401 page; with
basic_auth off no dialog opens and the 401 page shows."""


from conftest import wait_until, x

USER, PASSWORD = "ada", "lovelace"
DIALOG = "Sign in"

REPORTING = """<!doctype html>
<meta charset="utf-8">
<title>Kivo Test</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>report('%s', { host: location.host });</script>
"""
SIGNED_IN = REPORTING % "signed-in"
DENIED = REPORTING % "denied"


def protect(server, url, body=SIGNED_IN):
    server.route(url, body=body, auth=(USER, PASSWORD), realm='Staff "area" <b>', denied=DENIED)


def wait_dialog(app, other_than=()):
    return wait_until(lambda: [w for w in app.windows_titled(DIALOG) if w not in other_than],
                      message="the sign-in dialog")[0]


def type_into(wid, *steps):
    """Focuses the dialog and sends its keys: text to type or a key name in
    a one-element tuple."""
    x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    x("xdotool", "windowfocus", "--sync", str(wid), check=False)
    for step in steps:
        if isinstance(step, tuple):
            x("xdotool", "key", *step)
        else:
            x("xdotool", "type", "--delay", "10", step)


def authorizations(server, host):
    with server.lock:
        return [header for h, _, header in server.authorizations if h == host]


def reports(server, kind):
    with server.lock:
        return [r for r in server.reports if r.get("kind") == kind]


def test_sign_in_with_a_wrong_then_the_right_password(launch, server):
    protect(server, "http://kivo.test/index.html")
    app = launch("signin")
    first = wait_dialog(app)
    type_into(first, USER, ("Tab",), "wrong", ("Return",))
    # The server refused: a second dialog (a retry) asks again; its user
    # field may hold the name tried, which the typing replaces.
    retry = wait_dialog(app, other_than=[first])
    type_into(retry, ("ctrl+a",), USER, ("Tab",), PASSWORD, ("Return",))
    assert server.wait_report("signed-in")["host"] == "kivo.test"
    wait_until(lambda: not app.windows_titled(DIALOG), message="the dialog to close")
    sent = authorizations(server, "kivo.test")
    assert sent[0] is None
    assert "Basic YWRhOndyb25n" in sent  # ada:wrong
    assert sent[-1] == "Basic YWRhOmxvdmVsYWNl"  # ada:lovelace
    assert not reports(server, "denied")
    # Neither the password nor the user name reaches the app's output.
    assert PASSWORD not in app.stderr() and "wrong" not in app.stderr()


def test_cancel_shows_the_servers_answer(launch, server):
    protect(server, "http://kivo.test/index.html")
    app = launch("signin")
    dialog = wait_dialog(app)
    type_into(dialog, ("Escape",))
    assert server.wait_report("denied")["host"] == "kivo.test"
    assert not app.windows_titled(DIALOG)
    assert authorizations(server, "kivo.test") == [None]
    assert not reports(server, "signed-in")


def test_frame_of_another_origin_gets_no_dialog(launch, server):
    server.route("http://kivo.test/index.html", body="""<!doctype html>
      <title>Kivo Test</title>
      <iframe src="http://other.test/secret.html"></iframe>""")
    protect(server, "http://other.test/secret.html")
    app = launch("signin")
    app.wait_window()
    assert server.wait_report("denied")["host"] == "other.test"
    assert not app.windows_titled(DIALOG)
    assert authorizations(server, "other.test") == [None]


def test_without_basic_auth_no_dialog_and_the_401_page(launch, server):
    protect(server, "http://kivo.test/index.html")
    app = launch("web")
    app.wait_window()
    assert server.wait_report("denied")["host"] == "kivo.test"
    assert not app.windows_titled(DIALOG)
    assert authorizations(server, "kivo.test") == [None]
