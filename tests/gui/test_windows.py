"""Links, popups and further windows in the running app: the new-window
policy, the system handler for links that leave the app, sign-in flows
kept inside, and windows opened on a second start."""

import json
import time
import urllib.parse

from conftest import TITLE, geometry


def wait_until(condition, timeout=10, message="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {message}"
        time.sleep(0.05)


def test_shell_open_reaches_the_system_handler(launch, server):
    server.redirect("http://kivo.test/index.html",
                    "http://kivo.test/run.html?calls=" + "%5B%5B%22shell.open%22%2C%7B%22path%22%3A%22"
                    "mailto%3Ahelp%40example.org%22%7D%5D%5D")
    app = launch("web")
    assert server.wait_report("run")["result"] == {"ok": True, "value": None}
    assert app.wait_opened() == ["mailto:help@example.org"]


# What a page hands to shell.open, and what the system handler gets: the
# parsed URL, never the text as written.
SHELL_OPEN = [
    ("  http://other.test/a\\b c?q=1\r\n", "http://other.test/a/b%20c?q=1"),
    ("http://other.test/x\r\nX-Injected: 1", "http://other.test/xX-Injected:%201"),
    ("\tHTTPS://Other.TEST:443/./a/../b\t", "https://other.test/b"),
    ("mailto:help@example.org\n--help", "mailto:help@example.org--help"),
]


def test_shell_open_hands_the_handler_the_parsed_url(launch, server):
    calls = [["shell.open", {"path": given}] for given, _ in SHELL_OPEN]
    server.redirect("http://kivo.test/index.html",
                    "http://kivo.test/run.html?" + urllib.parse.urlencode({"calls": json.dumps(calls)}))
    app = launch("web")
    for report in server.wait_report("run", count=len(SHELL_OPEN)):
        assert report["result"] == {"ok": True, "value": None}
    assert sorted(app.wait_opened(count=len(SHELL_OPEN))) == sorted(url for _, url in SHELL_OPEN)


def test_popup_becomes_an_app_window_its_opener_drives(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/opener.html")
    app = launch("web")
    app.wait_window()
    assert server.wait_report("opened")["proxy"] is True
    popup = server.wait_report("popup")
    assert popup == {"kind": "popup", "href": "http://kivo.test/popup.html?step=1",
                     "hasOpener": True, "config": "object", "bridge": "object"}
    # The opener closes the popup a little after its second page: the window
    # is measured while it exists.
    sizes = []

    def measured():
        for wid in app.windows_titled("kivo.test"):
            try:
                sizes.append(geometry(wid))
            except AssertionError:
                pass  # closed meanwhile
        return sizes

    wait_until(measured, message="the popup window")
    assert sizes[0] == (500, 400)
    # The opener navigated the popup and then closed it through its proxy.
    second = server.wait_report("popup", count=2)[1]
    assert second["href"] == "http://kivo.test/popup.html?step=2"
    server.wait_report("closed")
    wait_until(lambda: not app.windows_titled("kivo.test"), message="the popup to close")
    assert app.windows_titled(TITLE), "the main window stays"


def test_without_new_window_only_blank_popups_open(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/links.html?action=native-open")
    app = launch("nonew")
    app.wait_window()
    assert server.wait_report("native-open") == {
        "kind": "native-open", "href": "http://kivo.test/links.html?action=native-open",
        "blank": True, "web": False}
    wait_until(lambda: app.windows_titled("about:blank"), message="the blank popup")
    assert not app.windows_titled("kivo.test")


def test_second_start_with_multi_window_opens_a_further_window(launch, server):
    server.route("http://kivo.test/index.html", body="never loads", delay=8)
    app = launch("multi")
    app.wait_window(timeout=6)
    started = time.monotonic()
    assert app.run_to_end().returncode == 0
    wait_until(lambda: len(app.windows_titled(TITLE)) == 2, timeout=5, message="a second window")
    assert time.monotonic() - started < 4.5


def test_external_blank_link_goes_to_the_system_handler_unseen_by_the_page(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/links.html?action=external")
    app = launch("web")
    app.wait_window()
    report = server.wait_report("external")
    assert report["seen"] == 0, "the page's listeners saw the click"
    assert report["href"] == "http://kivo.test/links.html?action=external", "the view navigated"
    assert app.wait_opened() == ["http://other.test/outside.html"]
    assert not app.windows_titled("other.test")


def test_sign_in_link_navigates_in_place(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/links.html?action=signin")
    app = launch("web")
    app.wait_window()
    page = server.wait_report("signin-page")
    assert page["href"] == "http://accounts.google.com/o/oauth2/auth?client_id=1"
    assert page["hasOpener"] is False
    assert app.windows_titled(TITLE) and not app.windows_titled("accounts.google.com")
    assert app.opened_with_system_handler() == []
