"""The app window's browser keys on the real engine, wherever the page puts
the focus: in a same-origin frame (zoom with the site's stored level, find
over the frame's text, Ctrl+R, F5 and Ctrl+Shift+R), and on a page whose
own capture-phase key listeners, registered before DOMContentLoaded, stop
every key (the keys still act; a key the page cancels stays the page's).
The page's own context menu opens for an image in a same-origin frame.

One app run serves the tests of this file, in order."""


import pytest

from conftest import Handler, x
from test_page_native import PNG, page, run, wait_until  # noqa: F401 (run: the shared app)

# The page reports its load (with the navigation's type) and every change
# of the web view's zoom, which shows as the layout viewport's width in CSS
# pixels, with the level the site stored; and the find panel's counter.
MEASURE = """<script>
  const navigation = performance.getEntriesByType('navigation')[0];
  const measure = (kind) => report(kind, { width: innerWidth, stored: localStorage.htmlZoom || '',
                                           type: navigation ? navigation.type : '' });
  window.addEventListener('resize', () => measure('zoom'));
  window.addEventListener('load', () => setTimeout(() => measure('ready'), 200));
  new MutationObserver(() => {
    const counter = document.querySelector('[data-kivo-find-counter]');
    if (counter) report('counter', { text: counter.textContent });
    const menu = document.getElementById('kivo-context-menu');
    if (menu && menu.style.display === 'block') {
      report('menu', { items: Array.from(menu.children, (item) => item.textContent) });
    }
  }).observe(document.documentElement, { childList: true, subtree: true, characterData: true,
                                           attributes: true });
</script>"""

# A same-origin frame over most of the window, with a field to focus.
FRAMED = page("Framed", """
  <p>top text</p>
  <iframe src="/frame.html" style="position:fixed;top:60px;left:0;width:900px;height:500px;border:0"></iframe>
""" + MEASURE)
FRAME = """<!doctype html><body style="margin:0">
<textarea id="area" style="display:block;width:600px;height:200px"></textarea>
<p>inside the frame: framedneedle</p>
<img src="/frame-picture.png" style="display:block;width:300px;height:200px">
<script>
  document.getElementById('area').addEventListener('focus', () => parent.report('focused'));
</script>"""

# A chat client's key handling: capture-phase listeners on the window,
# registered before DOMContentLoaded, that keep every key from the rest of
# the page; Ctrl+- it takes for itself.
CHAT = page("Chat", """<script>
  for (const type of ['keydown', 'keypress', 'keyup']) {
    window.addEventListener(type, (event) => {
      event.stopImmediatePropagation();
      if (type === 'keydown' && event.ctrlKey && event.key === '-') {
        event.preventDefault();
        report('kept', { key: event.key });
      }
    }, true);
  }
</script>
<p>chat</p>
""" + MEASURE)


@pytest.fixture
def cache_headers(monkeypatch):
    """The Cache-Control header of every request, by path, in order."""
    seen = []
    original = Handler.do_GET

    def recording(handler):
        seen.append((handler._target()[1], handler.headers.get("Cache-Control")))
        return original(handler)

    monkeypatch.setattr(Handler, "do_GET", recording)
    return seen


def zoomed(run, full, percent, stored):
    want = round(full * 100 / percent)
    return lambda: [r for r in run.reports("zoom") + run.reports("ready")
                    if abs(r["width"] - want) <= 1 and r["stored"] == stored]


def loads(run, kind):
    return lambda: [r for r in run.reports("ready") if r["type"] == kind]


def test_keys_act_with_the_focus_in_a_same_origin_frame(run, cache_headers):
    run.server.route("http://kivo.test/framed.html", body=FRAMED)
    run.server.route("http://kivo.test/frame.html", body=FRAME)
    run.server.route("http://kivo.test/frame-picture.png", body=PNG, content_type="image/png")
    full = run.show("http://kivo.test/framed.html")["width"]

    def focus_frame():
        with run.server.lock:
            run.server.reports.clear()
        run.click(300, 160)
        run.server.wait_report("focused")

    # Zoom: the site's stored level, from inside the frame.
    focus_frame()
    run.key("equal", "ctrl")
    wait_until(zoomed(run, full, 110, "110%"), message="110% from the frame")
    run.key("0", "ctrl")
    wait_until(zoomed(run, full, 100, "100%"), message="100% from the frame")

    # Find opens over the page and finds the text that only the frame has.
    run.key("f", "ctrl")
    wait_until(lambda: any(r["text"] == "0/0" for r in run.reports("counter")), message="the find panel")
    x("xdotool", "type", "--delay", "50", "framedneedle")
    wait_until(lambda: any(r["text"] == "1/1" for r in run.reports("counter")), message="the frame's match")
    run.key("Escape")

    # The reload keys; Ctrl+Shift+R and Shift+F5 past the cache.
    for key, modifier, cache in [("r", "ctrl", None), ("F5", None, None),
                                 ("r", "ctrl+shift", "no-cache"), ("F5", "shift", "no-cache")]:
        focus_frame()
        cache_headers.clear()
        run.key(key, modifier)
        wait_until(loads(run, "reload"), message=f"a reload by {modifier}+{key}")
        assert [c for path, c in cache_headers if path == "/framed.html"] == [cache], f"{modifier}+{key}"


def test_keys_act_past_a_page_that_stops_them_and_the_page_keeps_what_it_cancels(run):
    run.server.route("http://kivo.test/chat.html", body=CHAT)
    full = run.show("http://kivo.test/chat.html")["width"]
    run.click(300, 300)
    # Ctrl+- is the page's; had the window zoomed out too, Ctrl+= would
    # only have come back to 100%.
    run.key("minus", "ctrl")
    run.server.wait_report("kept")
    run.key("plus", "ctrl+shift")
    wait_until(zoomed(run, full, 110, "110%"), message="110% past the page's listeners")
    run.key("equal", "ctrl")
    wait_until(zoomed(run, full, 120, "120%"), message="120%")
    run.key("0", "ctrl")
    wait_until(zoomed(run, full, 100, "100%"), message="100%")
    run.key("F5")
    wait_until(loads(run, "reload"), message="the reload by F5")
    with run.server.lock:
        run.server.reports.clear()
    run.key("r", "ctrl")
    wait_until(loads(run, "reload"), message="the reload by Ctrl+R")


def test_image_in_a_same_origin_frame_gets_the_page_menu(run):
    run.server.route("http://kivo.test/framed.html", body=FRAMED)
    run.server.route("http://kivo.test/frame.html", body=FRAME)
    run.server.route("http://kivo.test/frame-picture.png", body=PNG, content_type="image/png")
    run.show("http://kivo.test/framed.html")
    before = set(run.app.window_ids())
    run.click(150, 420, "3")
    menu = run.server.wait_report("menu")
    assert menu["items"] == ["Download Image", "Copy Address", "Open in Browser"]
    # No engine menu opened beside it.
    assert set(run.app.window_ids()) == before
    run.key("Escape")


FULLSCREEN = page("Fullscreen", """
  <button id="video" style="position:fixed;top:0;left:0;width:600px;height:400px">video</button>
  <script>
    const video = document.getElementById('video');
    video.addEventListener('click', () => video.requestFullscreen());
    document.addEventListener('keydown', (event) => report('key', { key: event.key }));
    document.addEventListener('fullscreenchange', () =>
      report('page-fullscreen', { on: Boolean(document.fullscreenElement) }));
    window.addEventListener('load', () => report('ready'));
  </script>""")


def test_f11_leaves_the_page_fullscreen_before_it_switches_the_window(run):
    run.server.route("http://kivo.test/fullscreen.html", body=FULLSCREEN)
    run.show("http://kivo.test/fullscreen.html")

    def window_fullscreen():
        return "_NET_WM_STATE_FULLSCREEN" in x("xprop", "-id", str(run.wid), "_NET_WM_STATE")

    def page_fullscreen(on):
        return lambda: [r for r in run.reports("page-fullscreen") if r["on"] is on]

    # F11 first; then the page's own fullscreen on top of it. F11 leaves the
    # page's, the window stays fullscreen; the next F11 is the window's.
    run.key("F11")
    wait_until(window_fullscreen, message="the window's fullscreen")
    run.click(300, 200)
    wait_until(page_fullscreen(True), message="the page's fullscreen")
    run.key("F11")
    wait_until(page_fullscreen(False), message="the page's fullscreen to end")
    run.key("a")  # the window's state after the page's change has settled
    wait_until(lambda: run.reports("key"), message="the page to see the next key")
    assert window_fullscreen()
    run.key("F11")
    wait_until(lambda: not window_fullscreen(), message="the window back")
