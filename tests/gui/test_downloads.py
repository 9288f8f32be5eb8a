"""Downloads in the running app: the web view's own downloads steered into
the download directory, the download_file command with the web view's
cookies, its toasts in the page, the last finished download and revealing it
in the file manager (a python-dbusmock FileManager1 on the session bus, or
the default folder handler).

The app fetches download_file URLs itself, through the proxy of the app's
configuration as the web view does. The download variants name a file server
of these tests as that proxy: it answers the URLs it has files for and
records every such request's headers, and relays everything else (the pages,
their reports) to the test server."""

import http.client
import os
import subprocess
import threading
import time
import unicodedata
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from conftest import PORT

DOWNLOADS = Path("Fetched") / "kivo"  # the "downloads" variant's "~/Fetched/kivo"

START = "Start downloading~"
SAVED = "Download successful, saved to download directory~"
SAVED_REVEAL = "Download successful, click to show in folder~"
FAILED = "Download failed~"
CANNOT_SAVE = "Cannot save to the download directory~"


class File:
    def __init__(self, body=b"", status=200, headers=None, cut_after=None, hold=None):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = headers or {}
        self.cut_after = cut_after
        self.hold = hold  # a threading.Event the answer waits for


class FileServer(ThreadingHTTPServer):
    """The app's proxy: prepared files by URL with a record of every request
    for them and its headers; other requests go on to the test server."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), FileHandler)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.files = {}
            self.requests = []

    def add(self, url, **kwargs):
        self.files[url] = File(**kwargs)

    def requests_to(self, url):
        with self.lock:
            return [headers for target, headers in self.requests if target == url]


class FileHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        host = parts.netloc or self.headers.get("Host", "")
        url = f"http://{host}{parts.path}"
        with self.server.lock:
            file = self.server.files.get(url)
            if file:
                self.server.requests.append((url, list(self.headers.items())))
        if not file:
            self.relay()
            return
        if file.hold:
            file.hold.wait(timeout=60)
        self.send_response(file.status)
        for name, value in file.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(file.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(file.body[:file.cut_after])
        self.close_connection = True

    def relay(self):
        """Hands the request on to the test server (itself a proxy) and its
        answer back; one request per connection."""
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        skip = ("connection", "proxy-connection", "keep-alive")
        headers = {k: v for k, v in self.headers.items() if k.lower() not in skip}
        upstream = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
        try:
            upstream.request(self.command, self.path, body=body, headers=headers)
            response = upstream.getresponse()
            data = response.read()
        finally:
            upstream.close()
        self.send_response(response.status, response.reason)
        for name, value in response.getheaders():
            if name.lower() not in skip + ("content-length", "transfer-encoding"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.close_connection = True

    do_POST = relay
    do_HEAD = relay


@pytest.fixture(scope="module", autouse=True)
def _files():
    server = FileServer()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def launch(launch, _files):
    """The download variants start with the file server of this run as
    their proxy (the address their folders name as the site's)."""
    return lambda variant, env=None: launch(variant, env, site_port=_files.server_address[1])


@pytest.fixture(autouse=True)
def environment(monkeypatch):
    """English messages unless a test says otherwise, and no proxy of the
    environment: the app's requests take the configured one."""
    for name in ("LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE", "HTTP_PROXY", "HTTPS_PROXY",
                 "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("LANG", "en_US.UTF-8")
    return monkeypatch


@pytest.fixture
def files(_files):
    _files.reset()
    yield _files
    _files.reset()


PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Downloads</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  // Every toast the app shows is reported with its text and whether it can
  // be clicked.
  window.toasts = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType === 1 && node.tagName === 'DIV' && node.style.position === 'fixed') {
          toasts.push(node);
          report('toast', { order: toasts.length, text: node.textContent,
                            clickable: node.style.cursor === 'pointer' });
        }
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });

  window.download = (params) => tryInvoke('download_file', {
    params: Object.assign({ language: 'en-US', page_url: location.href,
                            user_agent: navigator.userAgent }, params) });

  window.clickLink = (href, name) => {
    const link = document.createElement('a');
    link.href = href;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  };

  // Waits until the toast with this text has been shown `count` times.
  window.toastShown = (text, count) => new Promise((resolve) => {
    const check = () => toasts.filter((t) => t.textContent === text).length >= (count || 1)
      ? resolve() : setTimeout(check, 50);
    check();
  });

  window.addEventListener('load', async () => {
    %s
  });
</script>
<body>
"""


def serve_page(server, script, headers=None):
    server.route("http://kivo.test/index.html", body=PAGE % script, headers=headers)


def toasts(server, count):
    """The first `count` toasts of the page, as (text, clickable), in the
    order the page showed them (reports may overtake each other on the way
    through the proxy)."""
    found = server.wait_report("toast", count=count)
    found = sorted(found if count > 1 else [found], key=lambda t: t["order"])
    return [(t["text"], t["clickable"]) for t in found]


def wait_for(read, timeout=15.0):
    """Polls `read` until it returns something truthy."""
    deadline = time.monotonic() + timeout
    while not (value := read()):
        assert time.monotonic() < deadline, "nothing arrived"
        time.sleep(0.05)
    return value


def test_link_downloads_land_under_free_names(launch, server, home):
    body = b"%PDF-1.4 web view download"
    server.route("http://kivo.test/files/report", body=body, content_type="application/octet-stream")
    # The same link twice: the second file must not replace the first.
    serve_page(server, """
        clickLink('/files/report', 'report.pdf');
        await toastShown('%s', 1);
        clickLink('/files/report', 'report.pdf');
        await toastShown('%s', 2);
        report('done');
    """ % (SAVED, SAVED))
    launch("downloads")
    server.wait_report("done", timeout=30)
    folder = home / DOWNLOADS
    assert sorted(p.name for p in folder.iterdir()) == ["report-1.pdf", "report.pdf"]
    assert (folder / "report.pdf").read_bytes() == body
    assert (folder / "report-1.pdf").read_bytes() == body
    assert toasts(server, 2) == [(SAVED, False), (SAVED, False)]


def test_attachment_response_is_saved_by_its_name(launch, server, home):
    (home / DOWNLOADS).mkdir(parents=True)
    (home / DOWNLOADS / "data.csv").write_text("older")
    server.route("http://kivo.test/export", body="a,b\n1,2\n", content_type="text/csv",
                 headers={"Content-Disposition": 'attachment; filename="data.csv"'})
    serve_page(server, """
        location.href = '/export';
        await toastShown('%s');
        report('done');
    """ % SAVED)
    launch("downloads")
    server.wait_report("done", timeout=30)
    assert (home / DOWNLOADS / "data.csv").read_text() == "older"
    assert (home / DOWNLOADS / "data-1.csv").read_text() == "a,b\n1,2\n"


def test_hostile_names_land_as_safe_names(launch, server, files, home):
    # Names that would be hidden files (start-up scripts where the download
    # directory is the home folder) or that show as something else
    # ("inv\u202etxt.exe" shows as "invexe.txt"), through the command and
    # through the web view's own downloads.
    files.add("http://other.test/profile", body="command 1")
    files.add("http://other.test/invoice", body="command 2")
    attachment = {"content_type": "application/octet-stream"}
    server.route("http://kivo.test/export/rc", body="view 1", **attachment,
                 headers={"Content-Disposition": 'attachment; filename=".bashrc"'})
    server.route("http://kivo.test/export/inv", body="view 2", **attachment,
                 headers={"Content-Disposition":
                          "attachment; filename*=UTF-8''inv%E2%80%AEfdp%E2%80%8B.exe"})
    server.route("http://kivo.test/files/session", body="view 3", **attachment)
    serve_page(server, """
        const outcomes = [
          await download({ url: 'http://other.test/profile', filename: '.bash_profile' }),
          await download({ url: 'http://other.test/invoice', filename: 'inv\\u202etxt.exe' }),
        ];
        location.href = '/export/rc';
        await toastShown('%s', 1);
        location.href = '/export/inv';
        await toastShown('%s', 2);
        clickLink('/files/session', '.xsessionrc');
        await toastShown('%s', 3);
        report('done', { outcomes: outcomes });
    """ % (SAVED, SAVED, SAVED))
    launch("downloads")
    assert server.wait_report("done", timeout=30)["outcomes"] == [{"ok": True, "value": None}] * 2
    names = {p.read_text(): p.name for p in (home / DOWNLOADS).iterdir()}
    assert len(names) == 5
    assert names["command 1"] == "bash_profile"
    assert names["command 2"] == "invtxt.exe"
    assert names["view 1"] == "bashrc"
    assert names["view 3"] == "xsessionrc"
    # WebKit itself suggests format characters as "_"; whoever removes them,
    # nothing hidden or disguised lands.
    for name in names.values():
        assert not name.startswith("."), name
        assert not any(unicodedata.category(c) in ("Cc", "Cf") for c in name), ascii(name)
    assert names["view 2"].replace("_", "") == "invfdp.exe"


@pytest.mark.parametrize("locale, message", [
    ({"LANG": "en_US.UTF-8"}, CANNOT_SAVE),
    # Without LANG, LC_ALL decides; the page gives no language here.
    ({"LC_ALL": "zh_CN.UTF-8"}, "无法保存到下载目录~"),
])
def test_relative_download_dir_cancels_the_download(launch, server, home, environment, locale,
                                                    message):
    environment.delenv("LANG")
    for name, value in locale.items():
        environment.setenv(name, value)
    server.route("http://kivo.test/files/report", body=b"x", content_type="application/octet-stream")
    serve_page(server, """
        clickLink('/files/report', 'report.pdf');
        await toastShown('%s');
        report('done');
    """ % message)
    app = launch("downloads-relative")
    server.wait_report("done", timeout=30)
    assert toasts(server, 1) == [(message, False)]
    app.stop()
    assert ("[Kivo] Failed to resolve download destination: "
            "Download directory must be an absolute path or ~/path") in app.stderr()
    saved = [p for p in home.rglob("report*") if "config" not in p.parts]
    assert saved == []


def test_download_file_uses_the_web_view_cookies_and_referrer(launch, server, files, home):
    for url in ("http://kivo.test/dl/same.bin", "http://other.test/dl/cross.bin",
                "http://kivo.test/dl/foreign-page.bin"):
        files.add(url, body=url)
    serve_page(server, """
        document.cookie = 'script=1; path=/';
        const outcomes = [
          await download({ url: 'http://kivo.test/dl/same.bin', filename: 'same.bin',
                           page_url: location.href + '#section' }),
          await download({ url: 'http://other.test/dl/cross.bin', filename: 'cross.bin' }),
          await download({ url: 'http://kivo.test/dl/foreign-page.bin', filename: 'f.bin',
                           page_url: 'http://other.test/page.html' }),
        ];
        report('done', { outcomes: outcomes, agent: navigator.userAgent });
    """, headers={"Set-Cookie": "session=abc; Path=/; HttpOnly"})
    launch("downloads")
    done = server.wait_report("done", timeout=30)
    assert done["outcomes"] == [{"ok": True, "value": None}] * 3

    [same] = files.requests_to("http://kivo.test/dl/same.bin")
    [cross] = files.requests_to("http://other.test/dl/cross.bin")
    [foreign] = files.requests_to("http://kivo.test/dl/foreign-page.bin")

    def values(headers, name):
        return [value for key, value in headers if key.lower() == name.lower()]

    # One Cookie header with the web view's cookies for that host, the
    # HttpOnly one included; the page's URL without its fragment.
    [cookie] = values(same, "Cookie")
    assert sorted(cookie.split("; ")) == ["script=1", "session=abc"]
    assert values(same, "Referer") == ["http://kivo.test/index.html"]
    assert values(same, "User-Agent") == [done["agent"]]
    # Another origin: no cookies of kivo.test, the origin form as Referer.
    assert values(cross, "Cookie") == []
    assert values(cross, "Referer") == ["http://kivo.test/"]
    # A page_url that is not the web view's page gives no Referer at all.
    assert values(foreign, "Referer") == []
    folder = home / DOWNLOADS
    assert (folder / "same.bin").read_text() == "http://kivo.test/dl/same.bin"
    assert (folder / "cross.bin").read_text() == "http://other.test/dl/cross.bin"


def test_download_file_sends_strict_cookies_only_to_the_pages_own_site(launch, server, files,
                                                                     home):
    # The web view holds SameSite=Strict and Lax cookies of other.test (set
    # there first) and of kivo.test. A download that kivo.test's page asks
    # for is a top-level GET from kivo.test: other.test's Strict cookie stays
    # behind, whatever page_url the page names, and kivo.test's own Strict
    # cookie stays behind once a redirect chain has been to other.test.
    for url, body in (("http://other.test/dl/cross.bin", "cross"),
                      ("http://sub.kivo.test/dl/own.bin", "own"),
                      ("http://kivo.test/dl/back.bin", "back")):
        files.add(url, body=body)
    files.add("http://kivo.test/dl/hop", status=302,
              headers={"Location": "http://other.test/dl/bounce"})
    files.add("http://other.test/dl/bounce", status=302,
              headers={"Location": "http://kivo.test/dl/back.bin"})
    server.route("http://other.test/set-cookies", body="""<!doctype html><script>
        document.cookie = 'strict=s; path=/; SameSite=Strict';
        document.cookie = 'lax=l; path=/; SameSite=Lax';
        location.replace('http://kivo.test/index.html?cookies-set');
      </script>""")
    serve_page(server, """
        if (!location.search) {
          location.replace('http://other.test/set-cookies');
          return;
        }
        document.cookie = 'own=o; path=/; domain=kivo.test; SameSite=Strict';
        document.cookie = 'pref=p; path=/; domain=kivo.test; SameSite=Lax';
        const outcomes = [
          await download({ url: 'http://other.test/dl/cross.bin', filename: 'cross.bin',
                           page_url: 'http://other.test/set-cookies' }),
          await download({ url: 'http://sub.kivo.test/dl/own.bin', filename: 'own.bin' }),
          await download({ url: 'http://kivo.test/dl/hop', filename: 'back.bin' }),
        ];
        report('done', { outcomes: outcomes });
    """)
    launch("downloads")
    assert server.wait_report("done", timeout=30)["outcomes"] == [{"ok": True, "value": None}] * 3

    def cookies(url):
        [headers] = files.requests_to(url)
        values = [value for key, value in headers if key.lower() == "cookie"]
        return sorted(values[0].split("; ")) if values else []

    assert cookies("http://other.test/dl/cross.bin") == ["lax=l"]
    assert cookies("http://sub.kivo.test/dl/own.bin") == ["own=o", "pref=p"]
    assert cookies("http://kivo.test/dl/hop") == ["own=o", "pref=p"]
    assert cookies("http://other.test/dl/bounce") == ["lax=l"]
    assert cookies("http://kivo.test/dl/back.bin") == ["pref=p"]
    folder = home / DOWNLOADS
    assert sorted(p.name for p in folder.iterdir()) == ["back.bin", "cross.bin", "own.bin"]


def test_download_file_failures_reject_with_a_toast(launch, server, files, home):
    files.add("http://other.test/missing.pdf", body="gone", status=404)
    files.add("http://other.test/cut.bin", body=b"x" * 200000, cut_after=1000)
    files.add("http://other.test/loop", status=302, headers={"Location": "/loop"})
    serve_page(server, """
        const outcomes = [];
        for (const [url, language] of [['http://other.test/missing.pdf', 'zh-CN'],
                                       ['http://other.test/cut.bin', 'en-US'],
                                       ['http://other.test/loop', 'en-US']]) {
          outcomes.push(await download({ url: url, filename: 'file.bin', language: language }));
        }
        report('done', { outcomes: outcomes });
    """)
    launch("downloads")
    outcomes = [o["error"] for o in server.wait_report("done", timeout=30)["outcomes"]]
    assert outcomes[0] == "Download failed with HTTP status 404 Not Found"
    assert outcomes[1].startswith("Failed to get chunk: ")
    assert outcomes[2] == "Download exceeded 10 redirects"
    assert len(files.requests_to("http://other.test/loop")) == 11
    assert toasts(server, 6) == [("开始下载中~", False), ("下载失败~", False),
                                 (START, False), (FAILED, False), (START, False), (FAILED, False)]
    assert list((home / DOWNLOADS).iterdir()) == []


def test_download_file_into_the_xdg_downloads_folder(launch, server, files, home):
    (home / "config").mkdir()
    (home / "config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Bajadas"\n')
    files.add("http://other.test/a.zip", body="zip")
    serve_page(server, """
        report('done', { outcome: await download({ url: 'http://other.test/a.zip',
                                                   filename: 'a.zip' }) });
    """)
    launch("downloads-xdg")
    assert server.wait_report("done", timeout=30)["outcome"] == {"ok": True, "value": None}
    assert (home / "Bajadas" / "a.zip").read_text() == "zip"
    assert toasts(server, 2) == [(START, False), (SAVED_REVEAL, True)]


def test_downloads_run_beside_the_window_and_each_other(launch, server, files, home):
    (home / DOWNLOADS).mkdir(parents=True)
    (home / DOWNLOADS / "report.pdf").write_text("existing")
    release = threading.Event()
    files.add("http://other.test/a.pdf", body="first", hold=release)
    files.add("http://other.test/b.pdf", body="second", hold=release)
    serve_page(server, """
        const both = Promise.all([
          download({ url: 'http://other.test/a.pdf', filename: 'report.pdf' }),
          download({ url: 'http://other.test/b.pdf', filename: 'report.pdf' })]);
        report('other call', { outcome: await tryInvoke('window.isFullscreen', {}) });
        report('done', { outcomes: await both });
    """)
    launch("downloads")
    try:
        # The files are held back until a later call came back: the
        # downloads wait on their own threads, not on the window's.
        assert server.wait_report("other call", timeout=30)["outcome"] == {"ok": True, "value": False}
        wait_for(lambda: len(files.requests) == 2)
    finally:
        release.set()
    assert server.wait_report("done", timeout=30)["outcomes"] == [{"ok": True, "value": None}] * 2
    folder = home / DOWNLOADS
    assert sorted(p.name for p in folder.iterdir()) == ["report-1.pdf", "report-2.pdf", "report.pdf"]
    assert (folder / "report.pdf").read_text() == "existing"
    assert sorted((folder / name).read_text() for name in ("report-1.pdf", "report-2.pdf")) == \
        ["first", "second"]


def test_link_download_never_replaces_a_file(launch, server, home):
    # The largest numbered name has no free successor: the web view is
    # handed the existing name and, with overwriting off, fails.
    folder = home / DOWNLOADS
    folder.mkdir(parents=True)
    (folder / "x-4294967295.bin").write_text("keep")
    server.route("http://kivo.test/files/x", body=b"new", content_type="application/octet-stream")
    serve_page(server, """
        clickLink('/files/x', 'x-4294967295.bin');
        await toastShown('%s');
        report('done');
    """ % CANNOT_SAVE)
    launch("downloads")
    server.wait_report("done", timeout=30)
    assert [p.name for p in folder.iterdir()] == ["x-4294967295.bin"]
    assert (folder / "x-4294967295.bin").read_text() == "keep"


@pytest.fixture
def file_manager():
    """A FileManager1 service on the session bus that records ShowItems."""
    import dbus
    import dbusmock

    process = dbusmock.DBusTestCase.spawn_server(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", system_bus=False, stdout=subprocess.DEVNULL)
    bus = dbus.SessionBus()
    mock = dbus.Interface(bus.get_object("org.freedesktop.FileManager1",
                                         "/org/freedesktop/FileManager1"), dbusmock.MOCK_IFACE)
    mock.AddMethod("org.freedesktop.FileManager1", "ShowItems", "ass", "", "")
    yield mock
    process.terminate()
    process.wait()


# The page waits for the test: it polls this URL until the test serves it.
WAIT_FOR_TEST = """
        while ((await fetch('/go', { cache: 'no-store' })).status !== 200) {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
"""


def test_reveal_download_asks_the_file_manager(launch, server, files, home, file_manager):
    files.add("http://other.test/report.pdf", body="pdf")
    serve_page(server, """
        report('before', { outcome: await tryInvoke('reveal_download', {}) });
        await download({ url: 'http://other.test/report.pdf', filename: 'report.pdf' });
        await toastShown('%s');
        // A click on the success toast reveals the file.
        toasts.find((t) => t.textContent === '%s').click();
        %s
        report('after', { outcome: await tryInvoke('reveal_download', {}) });
    """ % (SAVED_REVEAL, SAVED_REVEAL, WAIT_FOR_TEST))
    launch("downloads")
    assert server.wait_report("before", timeout=30)["outcome"] == {
        "ok": False, "error": "No finished download to show", "type": "string"}
    saved = (home / DOWNLOADS / "report.pdf")
    wait_for(saved.exists, timeout=30)
    calls = wait_for(lambda: file_manager.GetMethodCalls("ShowItems"))
    assert [([str(uri) for uri in args[0]], str(args[1])) for _, args in calls] == [
        ([saved.resolve().as_uri()], "")]
    # Once the file is gone there is nothing to show.
    saved.unlink()
    server.route("http://kivo.test/go", body="go")
    assert server.wait_report("after", timeout=30)["outcome"]["error"] == "No such file or directory"


def test_reveal_download_falls_back_to_the_folder(launch, server, files, home):
    # No file manager on the bus: the default handler of folders opens the
    # download directory. This one writes down what it was asked to open.
    # (Its default entry lives in the data folder's mimeapps.list, which the
    # test app's own handler set-up leaves alone.)
    opened = home / "opened-folder.txt"
    handler = home / "open-folder.sh"
    handler.write_text(f'#!/bin/sh\nprintf %s "$1" > {opened}\n')
    handler.chmod(0o755)
    applications = home / "data" / "applications"
    applications.mkdir(parents=True)
    (applications / "kivo-test-folders.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\n"
        f"Exec={handler} %u\nMimeType=inode/directory;\n")
    (applications / "mimeapps.list").write_text(
        "[Default Applications]\ninode/directory=kivo-test-folders.desktop\n")
    files.add("http://other.test/notes.txt", body="notes")
    serve_page(server, """
        await download({ url: 'http://other.test/notes.txt', filename: 'notes.txt' });
        report('done', { outcome: await tryInvoke('reveal_download', {}) });
    """)
    launch("downloads")
    assert server.wait_report("done", timeout=30)["outcome"] == {"ok": True, "value": None}
    folder = (home / DOWNLOADS).resolve()
    # GIO hands a local folder to a %u handler as a path or as a file URI.
    assert wait_for(lambda: opened.exists() and opened.read_text()) in (str(folder), folder.as_uri())


@pytest.fixture
def full_download_dir(home):
    """The download directory on a file system with no room (a 64 KiB tmpfs)
    when the tests may mount one, otherwise a folder without write access."""
    folder = home / DOWNLOADS
    folder.mkdir(parents=True)
    if os.geteuid() == 0:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], check=True)
        yield folder, "Failed to write chunk: No space left on device"
        subprocess.run(["umount", str(folder)], check=True)
    else:
        folder.chmod(0o500)
        yield folder, "Failed to create file: Permission denied"
        folder.chmod(0o700)


def test_no_room_in_the_download_directory(launch, server, files, full_download_dir):
    folder, error = full_download_dir
    files.add("http://other.test/big.bin", body=b"b" * (1 << 20))
    server.route("http://kivo.test/files/big", body=b"w" * (1 << 20),
                 content_type="application/octet-stream")
    # The command first, then the web view's own download of a link.
    serve_page(server, """
        const outcome = await download({ url: 'http://other.test/big.bin', filename: 'big.bin' });
        clickLink('/files/big', 'big.bin');
        await toastShown('%s', 2);
        report('done', { outcome: outcome });
    """ % CANNOT_SAVE)
    launch("downloads")
    assert server.wait_report("done", timeout=30)["outcome"]["error"] == error
    assert toasts(server, 3) == [(START, False), (CANNOT_SAVE, False), (CANNOT_SAVE, False)]
    assert list(folder.iterdir()) == []
