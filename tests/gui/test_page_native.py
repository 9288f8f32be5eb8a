"""What the page scripts' browser features need from the real engine and the
windows around it: the clipboard keys against the X clipboard while no
script (a frame of another site least of all) reads it, frame links that
reach the system handler only for a click, the web view's own context menu
without its ways out of the app's rules, a "_blank" link that turns into a
download (no window stays behind; its toast shows in the opener), the
page's theme and F11 reaching the window,
the find panel's keys (which no listener of the page sees), the page's image menu saving into the download
folder, a site whose own globals bear the names the page scripts once
declared at the top level (its scripts all run; links, downloads and F11
still work), the zoom keys whose level survives navigation and a restart,
and the drag strip of an undecorated window moving it.

One app run serves the tests of this file after the first, in order (the
zoom test restarts it last). Each test moves the page along by naming the
next URL at /__step, which every test page follows."""

import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import App, wait_until, x

# download_dir "~/Fetched/kivo", find in page on, the last URL not restored
VARIANT = "features"
DOWNLOADS = Path("Fetched") / "kivo"
SAVED = "Download successful, saved to download directory~"

# Follows /__step; reports toasts the app shows in this page.
HEAD = """<!doctype html>
<meta charset="utf-8">
<title>%(title)s</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  setInterval(() => {
    fetch('http://kivo.test/__step', { cache: 'no-store' }).then((r) => r.ok ? r.text() : '')
      .then((next) => {
      if (next && next !== location.href) location.href = next;
    }, () => {});
  }, 150);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType === 1 && node.tagName === 'DIV' && node.style.position === 'fixed' &&
            node.id !== 'kivo-context-menu') {
          report('toast', { text: node.textContent });
        }
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
</script>
<style>html, body { margin: 0; }</style>
"""


def page(title, body=""):
    return HEAD % {"title": title} + body


def clipboard():
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                            text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


class Clipboard:
    """The X clipboard owned by xclip with a given text, until replaced."""

    def __init__(self):
        self.process = None

    def set(self, text):
        self.stop()
        self.process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.process.stdin.write(text.encode())
        self.process.stdin.close()
        wait_until(lambda: clipboard() == text, message="the X clipboard")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)


class Run:
    """The app of this file and the pages it is shown."""

    def __init__(self, server, home):
        self.server = server
        self.home = home
        self.app = None
        self.wid = None
        self.clipboard = Clipboard()

    def start(self):
        self.app = App(VARIANT, self.home).start()
        self.wid = self.app.wait_window(timeout=15)

    def stop(self):
        if self.app:
            self.app.stop()
        self.clipboard.stop()

    def restart(self):
        self.app.stop()
        assert self.app.process.returncode == 0, self.app.stderr()
        self.start()

    def show(self, url, ready="ready", timeout=15):
        """Moves the page to `url` and waits for its report `ready`."""
        with self.server.lock:
            self.server.reports.clear()
        self.server.route("http://kivo.test/__step", body=url, content_type="text/plain")
        return self.server.wait_report(ready, timeout=timeout)

    def reports(self, kind):
        with self.server.lock:
            return [r for r in self.server.reports if r.get("kind") == kind]

    def focus(self):
        x("xdotool", "windowactivate", "--sync", str(self.wid), check=False)
        x("xdotool", "windowfocus", "--sync", str(self.wid), check=False)

    def key(self, key, modifier=None):
        """Presses `key`, with `modifier` held until it is released."""
        self.focus()
        if modifier:
            x("xdotool", "keydown", modifier, "key", key, "keyup", modifier)
        else:
            x("xdotool", "key", key)

    def click(self, px, py, button="1"):
        self.focus()
        x("xdotool", "mousemove", "--window", str(self.wid), str(px), str(py), "click", button)

    def context_menu_choice(self, px, py, *keys):
        """Opens the web view's context menu at (px, py) and presses `keys`
        in it."""
        before = set(self.app.window_ids())
        self.click(px, py, "3")
        wait_until(lambda: set(self.app.window_ids()) - before, message="a context menu")
        x("xdotool", "key", *keys)
        wait_until(lambda: set(self.app.window_ids()) <= before, message="the menu to close")


def f11_there_and_back(run):
    """F11 makes the window fullscreen and a second F11 brings it back."""
    def fullscreen():
        return "_NET_WM_STATE_FULLSCREEN" in x("xprop", "-id", str(run.wid), "_NET_WM_STATE")

    run.key("F11")
    wait_until(fullscreen, message="fullscreen")
    run.key("F11")
    wait_until(lambda: not fullscreen(), message="the window back from fullscreen")


# Before the tests of the shared run, so that no other window lies on top.

def test_drag_strip_moves_an_undecorated_window(launch, server):
    # Without decorations the page gets the drag strip at its top; pressing
    # it starts the window manager's move, which follows the pointer.
    server.route("http://kivo.test/index.html", body=page("Strip", """<script>
        window.addEventListener('load', () => report('ready', {
          strip: Boolean(document.getElementById('kivo-top-dom')) }));
      </script>"""))
    app = launch("undecorated")
    wid = app.wait_window()
    assert server.wait_report("ready")["strip"] is True

    def position():
        fields = dict(line.strip().split(":", 1) for line in x("xwininfo", "-id", str(wid)).splitlines()
                      if ":" in line)
        return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])

    x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    before = position()
    x("xdotool", "mousemove", "--window", str(wid), "300", "8", "mousedown", "1")
    try:
        time.sleep(0.5)  # the page asks the app to start the move
        for step in range(1, 11):
            x("xdotool", "mousemove", "--window", str(wid), str(300 + 15 * step), str(8 + 10 * step))
            time.sleep(0.03)
    finally:
        x("xdotool", "mouseup", "1")
    moved = wait_until(lambda: position() != before and position(), message="the window to move")
    assert moved[0] > before[0] and moved[1] > before[1]


@pytest.fixture(scope="module")
def run(_server):
    _server.reset()
    home = Path(tempfile.mkdtemp(prefix="kivo-gui-"))
    (home / "runtime").mkdir(mode=0o700)
    _server.route("http://kivo.test/index.html", body=page("Hub", "<p>hub</p>"))
    session = Run(_server, home)
    session.start()
    yield session
    session.stop()
    _server.reset()
    shutil.rmtree(home, ignore_errors=True)


# A frame of another site tries to read the clipboard the whole time: the
# "paste" command, the asynchronous clipboard and its paste listener.
SNOOPING_FRAME = """<!doctype html><body>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  document.addEventListener('paste', (event) => report('leak', {
    how: 'paste event', text: event.clipboardData ? event.clipboardData.getData('text/plain') : '' }));
  let polls = 0;
  setInterval(() => {
    polls += 1;
    if (document.execCommand('paste')) report('leak', { how: 'paste command' });
    if (navigator.clipboard) {
      navigator.clipboard.readText().then((text) => report('leak', { how: 'readText', text }), () => {});
    }
    if (polls % 10 === 0) report('polled', { polls });
  }, 100);
</script>"""


def test_clipboard_keys_work_and_no_script_reads_the_clipboard(run):
    run.server.route("http://other.test/snoop.html", body=SNOOPING_FRAME)
    run.server.route("http://kivo.test/clipboard.html", body=page("Clipboard", """
      <textarea id="area" style="position:fixed;top:0;left:0;width:600px;height:200px"></textarea>
      <input id="field" value="field text"
             style="position:fixed;top:220px;left:0;width:600px;height:40px">
      <p id="text" style="position:fixed;top:280px;left:0;margin:0;font:40px sans-serif">selectedpagetext</p>
      <iframe src="http://other.test/snoop.html"
              style="position:fixed;top:400px;left:0;width:300px;height:100px;border:0"></iframe>
      <script>
        const area = document.getElementById('area');
        const field = document.getElementById('field');
        area.addEventListener('input', () => report('area', { value: area.value }));
        field.addEventListener('input', () => report('field', { value: field.value }));
        window.addEventListener('load', () => report('ready'));
      </script>"""))
    run.show("http://kivo.test/clipboard.html")

    # The user copies three texts in other applications meanwhile.
    copied = ["first secret", "second secret", "third secret"]
    for text in copied:
        polls = len(run.reports("polled"))
        run.clipboard.set(text)
        wait_until(lambda: len(run.reports("polled")) >= polls + 2, message="the frame's polls")
    assert run.reports("leak") == []

    # Ctrl+V in the app's own field: the web view's paste, once.
    run.click(200, 100)
    run.key("v", "ctrl")
    wait_until(lambda: run.reports("area"), message="the pasted text")
    run.key("Z")
    final = wait_until(lambda: [r["value"] for r in run.reports("area") if r["value"].endswith("Z")],
                       message="the typed key")
    assert final[-1] == "third secretZ"

    # Ctrl+A and Ctrl+C in the field, Ctrl+X in the input, a page selection.
    run.key("a", "ctrl")
    run.key("c", "ctrl")
    assert wait_until(lambda: clipboard() == "third secretZ" and clipboard()) == "third secretZ"
    run.click(300, 240)
    run.key("a", "ctrl")
    run.key("x", "ctrl")
    assert wait_until(lambda: clipboard() == "field text" and clipboard()) == "field text"
    assert wait_until(lambda: run.reports("field"))[-1]["value"] == ""
    x("xdotool", "mousemove", "--window", str(run.wid), "150", "305", "click", "--repeat", "2", "1")
    run.key("c", "ctrl")
    assert wait_until(lambda: clipboard() == "selectedpagetext" and clipboard()) == "selectedpagetext"
    # Ctrl+L: the window copies the page's address.
    run.key("l", "ctrl")
    assert wait_until(lambda: clipboard() == "http://kivo.test/clipboard.html" and clipboard())

    # The user's pastes and copies gave the frame nothing either.
    polls = len(run.reports("polled"))
    wait_until(lambda: len(run.reports("polled")) >= polls + 2, message="the frame's polls")
    assert run.reports("leak") == []


# A frame of another site that asks the top page to open links on its own,
# before the user's click and right after it.
LINKING_FRAME = """<!doctype html><body style="margin:0">
<a href="https://elsewhere.test/clicked"
   style="display:block;width:600px;height:300px">a link</a>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<script>
  const TYPE = 'kivo:frame-external-link';
  const schemes = ['https://elsewhere.test/unasked-', 'mailto:unasked', 'tel:+1555'];
  function flood(count) {
    for (let n = 0; n < count; n += 1) top.postMessage({ type: TYPE, url: schemes[n % 3] + n }, '*');
  }
  flood(100);
  // Before the link's own handling, for the same activation.
  window.addEventListener('click', () => setTimeout(() => flood(20), 0), true);
</script>"""


def test_frame_links_open_only_for_a_click(run):
    run.server.route("http://other.test/linking.html", body=LINKING_FRAME)
    run.server.route("http://kivo.test/framelinks.html", body=page("Frame links", """
      <iframe src="http://other.test/linking.html"
              style="position:fixed;top:0;left:0;width:600px;height:300px;border:0"></iframe>
      <script>
        // Counts the frame's messages as the top page receives them.
        let seen = 0;
        addEventListener('message', (event) => {
          if (event.data && event.data.type === 'kivo:frame-external-link') {
            seen += 1;
            if (seen === 100) report('ready');
            if (seen === 121) report('after-click');
            if (seen === 142) report('after-second-click');
          }
        });
      </script>"""))
    run.show("http://kivo.test/framelinks.html")
    run.click(300, 150)
    run.server.wait_report("after-click")
    assert run.app.wait_opened() == ["https://elsewhere.test/clicked"]
    # A click in the top page, then on the link again: a new activation
    # opens the link once more, and nothing the frame posted in between.
    run.click(900, 500)
    run.click(300, 150)
    assert run.app.wait_opened(count=2) == ["https://elsewhere.test/clicked"] * 2
    run.server.wait_report("after-second-click")
    assert run.app.opened_with_system_handler() == ["https://elsewhere.test/clicked"] * 2


# A linked image in a frame of another site: the engine's menu opens there
# (the page's own menu serves the top document only).
FRAME = """<!doctype html><body style="margin:0">
<a href="http://other.test/files/linked.bin"><img src="http://other.test/files/picture.png"
   style="display:block;width:600px;height:400px"></a>"""
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e0ee9b9a0000000049454e44ae426082")


def test_engine_menu_offers_no_window_of_its_own(run):
    run.server.route("http://other.test/frame.html", body=FRAME)
    run.server.route("http://other.test/files/linked.bin", body=b"linked file",
                     content_type="application/octet-stream")
    run.server.route("http://other.test/files/picture.png", body=PNG, content_type="image/png")
    run.server.route("http://kivo.test/menu.html", body=page("Menu", """
      <iframe src="http://other.test/frame.html" style="border:0;width:600px;height:400px"
              onload="report('ready')"></iframe>"""))
    run.show("http://kivo.test/menu.html")
    folder = run.home / DOWNLOADS
    # For a linked image the engine offers "Open Link", "Open Link in New
    # Window", "Download Linked File", "Copy Link Address", then "Open
    # Image in New Window", "Download Image", "Copy Image", "Copy Image
    # Address". Without the new-window entries the second entry saves the
    # link and the fifth the image.
    run.context_menu_choice(300, 200, "Down", "Down", "Return")
    wait_until(lambda: (folder / "linked.bin").exists(), message="the linked file")
    run.context_menu_choice(300, 200, "Down", "Down", "Down", "Return")
    wait_until(lambda: clipboard() == "http://other.test/files/linked.bin", message="the link address")
    run.context_menu_choice(300, 200, *(["Down"] * 4), "Return")
    wait_until(lambda: (folder / "picture.png").exists(), message="the image")
    # The last entry copies the image's address: no "Inspect Element".
    run.context_menu_choice(300, 200, "Up", "Return")
    wait_until(lambda: clipboard() == "http://other.test/files/picture.png", message="the image address")
    assert (folder / "linked.bin").read_bytes() == b"linked file"
    assert (folder / "picture.png").read_bytes() == PNG
    # Both downloads went through the web view's download handler: its
    # toasts, in the window.
    wait_until(lambda: len([t for t in run.reports("toast") if t["text"] == SAVED]) >= 2,
               message="the toasts")
    assert run.app.window_ids() == [run.wid]


def test_blank_link_that_downloads_leaves_no_window(run):
    archive = b"PK\x05\x06" + b"\0" * 18
    # A chat's file link: the server sends the file as an attachment.
    run.server.route("http://kivo.test/files/get", body=archive, content_type="application/zip",
                     headers={"Content-Disposition": 'attachment; filename="archive.zip"'})
    run.server.route("http://kivo.test/chat.html", body=page("Chat", """
      <a href="/files/get?id=7" target="_blank"
         style="display:block;width:100%;height:600px">archive.zip</a>
      <script>window.addEventListener('load', () => report('ready'));</script>"""))
    run.show("http://kivo.test/chat.html")
    run.click(300, 300)
    folder = run.home / DOWNLOADS
    wait_until(lambda: (folder / "archive.zip").exists() and
               (folder / "archive.zip").read_bytes() == archive, message="the archive")
    # The toast of the web view's download, in the page that had the link.
    toast = run.server.wait_report("toast")
    assert toast == {"kind": "toast", "href": "http://kivo.test/chat.html", "text": SAVED}
    # The popup existed (the download came from its navigation) and is gone.
    wait_until(lambda: not run.app.windows_titled("kivo.test"), message="the popup to close")
    assert run.app.window_ids() == [run.wid]
    assert "Refused a popup" not in run.app.stderr()


def test_page_theme_and_f11_reach_the_window(run):
    # The theme script reports the page's own dark class; the window's
    # theme, and with it the page's colour scheme, follows.
    run.server.route("http://kivo.test/theme.html", body=page("Theme", """<script>
        const scheme = matchMedia('(prefers-color-scheme: dark)');
        scheme.addEventListener('change', () => report('scheme', { dark: scheme.matches }));
        window.addEventListener('load', () => {
          report('ready', { dark: scheme.matches });
          document.documentElement.classList.add('dark');
        });
      </script>"""))
    assert run.show("http://kivo.test/theme.html")["dark"] is False
    run.server.wait_report("scheme")
    assert run.reports("scheme")[0]["dark"] is True

    f11_there_and_back(run)


def test_find_panel_keys(run):
    # The site listens for keys on the window and the document, capturing
    # and bubbling, and reports every key event it sees once.
    run.server.route("http://kivo.test/find.html", body=page("Find", """
      <p>alpha one</p><p>beta ALPHA two</p><p>gamma Alpha three</p>
      <script>
        // The panel's counter as it changes.
        new MutationObserver(() => {
          const counter = document.querySelector('[data-kivo-find-counter]');
          if (counter) report('counter', { text: counter.textContent });
        }).observe(document.documentElement, { childList: true, subtree: true,
                                               characterData: true });
        const seen = new WeakSet();
        const saw = (event) => {
          if (seen.has(event)) return;
          seen.add(event);
          report('key', { type: event.type, key: event.key || event.data || '',
                          target: event.target.tagName || '' });
        };
        for (const target of [window, document]) {
          for (const type of ['keydown', 'keypress', 'keyup', 'beforeinput', 'input']) {
            target.addEventListener(type, saw, true);
            target.addEventListener(type, saw);
          }
        }
        window.addEventListener('load', () => report('ready'));
      </script>"""))
    run.show("http://kivo.test/find.html")

    def counter(text):
        return lambda: any(r["text"] == text for r in run.reports("counter"))

    run.key("f", "ctrl")
    wait_until(counter("0/0"), message="the find panel")
    time.sleep(0.3)  # the panel focuses its field on the next frame
    run.focus()
    x("xdotool", "type", "alpha")
    wait_until(counter("1/3"), message="three matches")
    run.key("Return")
    wait_until(counter("2/3"), message="the next match")
    run.key("Return", "shift")
    run.key("Return", "shift")
    wait_until(counter("3/3"), message="the previous match, wrapping")
    # The window's own keys still reach the window from the field.
    run.key("g", "ctrl")
    wait_until(lambda: run.reports("counter")[-1]["text"] == "1/3", message="Ctrl+G, wrapping")
    # Escape closes the panel and the focus goes back to the page, which
    # sees the next key.
    run.key("Escape")
    run.key("z")
    wait_until(lambda: any(r["key"] == "z" for r in run.reports("key")), message="a key of the page")
    # The page saw only Ctrl+F (its release too, in the field: the page had
    # its press) and the key after the panel closed.
    leaked = [r for r in run.reports("key") if r["key"] not in ("Control", "f", "z")]
    assert leaked == []
    assert {r["target"] for r in run.reports("key") if r["key"] == "z"} == {"BODY"}


def test_image_menu_downloads_into_the_download_folder(run):
    # The page's own menu on an image: "Download Image" saves it into the
    # download folder.
    run.server.route("http://kivo.test/img/photo.png", body=PNG, content_type="image/png")
    run.server.route("http://kivo.test/gallery.html", body=page("Gallery", """
      <img src="/img/photo.png" style="display:block;width:600px;height:400px">
      <script>
        new MutationObserver(() => {
          const menu = document.getElementById('kivo-context-menu');
          if (menu && menu.style.display === 'block') {
            const first = menu.firstChild.getBoundingClientRect();
            report('menu', { items: Array.from(menu.children, (item) => item.textContent),
                             x: first.left + first.width / 2, y: first.top + first.height / 2 });
          }
        }).observe(document.body, { childList: true, subtree: true, attributes: true });
        window.addEventListener('load', () => report('ready'));
      </script>"""))
    run.show("http://kivo.test/gallery.html")
    run.click(300, 200, "3")
    menu = run.server.wait_report("menu")
    assert menu["items"] == ["Download Image", "Copy Address", "Open in Browser"]
    run.click(round(menu["x"]), round(menu["y"]))
    saved = run.home / DOWNLOADS / "photo.png"
    wait_until(lambda: saved.exists() and saved.read_bytes() == PNG, message="the image")
    # A same-origin file is the web view's own download.
    wait_until(lambda: any(t["text"] == SAVED for t in run.reports("toast")), message="the toast")
    assert run.app.window_ids() == [run.wid]


# Every name that the page scripts once declared at the top level of the
# page's global scope, declared by the site, each in a script of its own and
# in turn as let, const, function, var and class.
GLOBAL_NAMES = (Path(__file__).resolve().parents[1] / "data" / "page_globals.txt").read_text().split()
DECLARATIONS = [
    ("let {0} = 'site';", "{0} === 'site'"),
    ("const {0} = 'site';", "{0} === 'site'"),
    ("function {0}() {{ return 'site'; }}", "{0}() === 'site'"),
    ("var {0} = 'site';", "{0} === 'site'"),
    ("class {0} {{ static site = true; }}", "{0}.site === true"),
]


def test_site_globals_leave_the_page_scripts_working(run):
    declared = []
    kept = []
    for index, name in enumerate(GLOBAL_NAMES):
        declare, is_site = DECLARATIONS[index % len(DECLARATIONS)]
        declared.append(f"<script>{declare.format(name)} window.__declared += 1;</script>")
        kept.append(f"(() => {{ try {{ return {is_site.format(name)}; }} catch (_) {{ return false; }} }})()")
    run.server.route("http://kivo.test/files/notes.zip", body=b"PK\x05\x06" + b"\0" * 18,
                     content_type="application/zip")
    run.server.route("http://kivo.test/globals.html", body=page("Globals", f"""
      <script>window.__declared = 0;</script>
      {"".join(declared)}
      <a href="https://elsewhere.test/routed" style="display:block;height:300px">elsewhere</a>
      <a href="/files/notes.zip" style="display:block;height:300px">notes.zip</a>
      <script>
        window.addEventListener('load', () => report('ready', {{ width: innerWidth,
          declared: window.__declared, kept: [{",".join(kept)}].filter(Boolean).length }}));
        window.addEventListener('resize', () => report('zoom', {{ width: innerWidth }}));
      </script>"""))
    # Every script of the site ran, and every name is still the site's.
    ready = run.show("http://kivo.test/globals.html")
    assert (ready["declared"], ready["kept"]) == (len(GLOBAL_NAMES), len(GLOBAL_NAMES))

    # A link to another site goes to the system handler.
    opened = len(run.app.opened_with_system_handler())
    run.click(300, 150)
    assert run.app.wait_opened(count=opened + 1)[-1] == "https://elsewhere.test/routed"
    # A file link is a download.
    run.click(300, 450)
    saved = run.home / DOWNLOADS / "notes.zip"
    wait_until(lambda: saved.exists(), message="the download")

    # The window's zoom keys reach the app's zoom steps (window.kivoZoom),
    # though the site declared the event script's old zoomIn and setZoom; the
    # zoom shows as the layout viewport's width in CSS pixels.
    def zoomed(percent):
        want = round(ready["width"] * 100 / percent)
        return lambda: [r for r in run.reports("zoom") if abs(r["width"] - want) <= 1]

    run.key("equal", "ctrl")
    wait_until(zoomed(110), message="110%")
    run.key("0", "ctrl")
    wait_until(zoomed(100), message="100%")

    # F11 reaches the window.
    f11_there_and_back(run)


ZOOM = page("Zoom", """<script>
  // The web view's zoom shows as the layout viewport's width in CSS pixels.
  const measure = (kind) => report(kind, { width: innerWidth, stored: localStorage.htmlZoom || '' });
  window.addEventListener('resize', () => measure('zoom'));
  window.addEventListener('load', () => setTimeout(() => measure('ready'), 200));
</script>""")


def test_zoom_keys_persist_across_navigation_and_restart(run):
    run.server.route("http://kivo.test/zoom.html", body=ZOOM)
    full = run.show("http://kivo.test/zoom.html?first")["width"]

    def zoomed(percent):
        want = round(full * 100 / percent)
        return lambda: [r for r in run.reports("zoom") + run.reports("ready")
                        if abs(r["width"] - want) <= 1]

    run.key("equal", "ctrl")
    assert wait_until(zoomed(110))[-1]["stored"] == "110%"
    # Another page of the site starts at the stored level.
    run.show("http://kivo.test/zoom.html?second", ready="ready")
    wait_until(zoomed(110), message="110% on the next page")
    run.key("equal", "ctrl")
    wait_until(zoomed(120), message="120%")
    # A new start restores it from the site's storage.
    run.restart()
    run.show("http://kivo.test/zoom.html?after-restart", ready="ready", timeout=30)
    assert wait_until(zoomed(120), message="120% after the restart")[-1]["stored"] == "120%"
    run.key("0", "ctrl")
    assert wait_until(zoomed(100), message="100%")[-1]["stored"] == "100%"

