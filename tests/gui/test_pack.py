"""kivo-pack and the packed app: packs of a site of the test (with a web
app manifest, with only a title and an apple-touch-icon, and with no server
at all), run under the virtual display; the install into a home folder and
its removal; what a hostile site cannot do to the user's commands, files
and memory; the Debian package; and the bad inputs that must fail without
writing anything."""

import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import pytest

from conftest import BUILD, PORT, App, x

PACK = BUILD / "kivo-pack"
RUNTIME = BUILD / "kivo-runtime"
PROXY = f"http://127.0.0.1:{PORT}"
THEME_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


# Images -------------------------------------------------------------------

def png(width, height, rgba):
    """A PNG of one colour."""
    row = b"\0" + bytes(rgba) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bitmap_entry(side, rgba):
    """An ICO entry's 32-bit bitmap: its header (whose height counts the
    mask's rows too), BGRA rows and an all-opaque mask."""
    r, g, b, a = rgba
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes((b, g, r, a)) * (side * side) + b"\0" * (((side + 31) // 32) * 4 * side)


def ico(images):
    """An ICO file of (side, entry data) pairs, in the order given."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    at, body = 6 + 16 * len(images), b""
    for side, data in images:
        directory += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(data), at + len(body))
        body += data
    return directory + body


def read_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6) and header[6] == 0
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append([tuple(line[i:i + channels]) + ((255,) if channels == 3 else ())
                     for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def window_icons(wid):
    """The window's _NET_WM_ICON as {size: rows of RGBA tuples}."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
        ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    display = xlib.XOpenDisplay(None)
    assert display
    try:
        atom = xlib.XInternAtom(display, b"_NET_WM_ICON", 0)
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        xlib.XGetWindowProperty(display, wid, atom, 0, 1 << 24, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        values = [data[i] & 0xFFFFFFFF for i in range(count.value)]
        if data:
            xlib.XFree(data)
    finally:
        xlib.XCloseDisplay(display)
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        icons[width] = [[((p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24) for p in pixels[y * width:(y + 1) * width]]
                        for y in range(height)]
        at += 2 + width * height
    return icons


def wm_class(wid):
    out = x("xprop", "-id", str(wid), "WM_CLASS")
    return [part.strip().strip('"') for part in out.split("=", 1)[1].split(",")]


def close_to(a, b, slack=8):
    return all(abs(p - q) <= slack for p, q in zip(a, b))


def contrast(a, b):
    """The WCAG contrast ratio of two RGB colours."""
    def luminance(rgb):
        linear = [v / 255 / 12.92 if v / 255 <= 0.04045 else ((v / 255 + 0.055) / 1.055) ** 2.4 for v in rgb[:3]]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# Packing ------------------------------------------------------------------

def pack(*args, env=None, check=True):
    assert PACK.exists(), f"build kivo-pack first: {PACK}"
    run_env = dict(os.environ)
    run_env.pop("http_proxy", None)
    run_env.update(env or {})
    result = subprocess.run([str(PACK), *map(str, args)], capture_output=True, text=True, env=run_env, timeout=60)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def pack_measured(*args, env=None):
    """Runs the packer and returns (exit status, stderr, its peak resident
    memory in bytes, read from the kernel's account of that one child)."""
    run_env = dict(os.environ)
    run_env.pop("http_proxy", None)
    run_env.update(env or {})
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen([str(PACK), *map(str, args)], stdout=subprocess.DEVNULL, stderr=errors,
                                   env=run_env)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        return process.returncode, errors.read().decode(), usage.ru_maxrss * 1024


def via_proxy():
    return {"http_proxy": PROXY}


class PackedApp(App):
    """A packed executable run like a test variant."""

    def __init__(self, binary, identifier, home):
        self.variant = binary.name
        self.home = home
        self.env_changes = {}
        self.binary = binary
        self.identifier = identifier
        self.process = None
        self.stderr_path = home / f"{binary.name}-stderr.txt"


@pytest.fixture
def out():
    folder = Path(tempfile.mkdtemp(prefix="kivo-pack-out-"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def run_packed(home, server):
    apps = []

    def start(binary, identifier):
        app = PackedApp(binary, identifier, home).start()
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()


def badge_monitor():
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
        stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)
    return monitor


def badge_targets(monitor):
    monitor.terminate()
    text = monitor.communicate(timeout=5)[0]
    return [block.split('string "', 1)[1].split('"', 1)[0] for block in text.split("signal ")
            if "member=Update" in block and 'string "' in block]


BADGE_PAGE = """<!doctype html>
<html><head>{head}</head>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<p>site of the test</p>
<script>
  window.addEventListener('load', async () => {{
    const result = await tryInvoke('set_dock_badge', {{count: 7}});
    report('page', {{title: document.title, badge: result}});
  }});
</script></html>"""


def expect_outputs(out, binary, identifier):
    executable = out / binary
    desktop = out / f"{identifier}.desktop"
    assert executable.is_file() and os.access(executable, os.X_OK)
    for size in THEME_SIZES:
        width, height, _ = read_png((out / f"icons/hicolor/{size}x{size}/apps/{identifier}.png").read_bytes())
        assert (width, height) == (size, size)
    entry = desktop.read_text()
    assert f"StartupWMClass={identifier}\n" in entry
    assert f"Exec={executable}\n" in entry
    assert "Terminal=false\n" in entry
    validation = subprocess.run(["desktop-file-validate", str(desktop)], capture_output=True, text=True)
    assert validation.returncode == 0 and "error" not in validation.stdout, validation.stdout
    return executable


def run_and_check(run_packed, server, executable, identifier, title):
    """Starts the packed app: it opens the site, its WM_CLASS is the
    identifier and the badge signal names its desktop file."""
    monitor = badge_monitor()
    try:
        app = run_packed(executable, identifier)
        wid = app.wait_window(timeout=30, title=title)
        page = server.wait_report("page", timeout=30)
        assert page["href"] == "http://site.test/"
        assert page["badge"] == {"ok": True, "value": None}
        time.sleep(0.3)
    finally:
        targets = badge_targets(monitor)
    assert targets == [f"application://{identifier}.desktop"]
    assert wm_class(wid) == [identifier, identifier]
    return app, wid


def test_site_with_a_manifest(server, out, run_packed):
    server.route("http://site.test/", body=BADGE_PAGE.format(
        head='<title>Page Title</title><link rel="manifest" href="/app/manifest.json">'))
    server.route("http://site.test/app/manifest.json", content_type="application/manifest+json", body=json.dumps({
        "name": "Manifest Site", "short_name": "Site", "theme_color": "#123456",
        "icons": [{"src": "icon-192.png", "sizes": "192x192"},
                  {"src": "icon-512.png", "sizes": "512x512", "purpose": "any maskable"},
                  {"src": "wide.png", "sizes": "1024x512"}]}))
    server.route("http://site.test/app/icon-192.png", body=png(192, 192, (0, 0, 255, 255)), content_type="image/png")
    server.route("http://site.test/app/icon-512.png", body=png(512, 512, (220, 20, 30, 255)), content_type="image/png")

    result = pack("http://site.test/", "--id", "test.site.manifest", "--out", out,
                  "--set", f'proxy_url="{PROXY}"', "--set", "width=900", env=via_proxy())
    assert 'name "Manifest Site" from the web app manifest http://site.test/app/manifest.json' in result.stderr
    assert "icon from the web app manifest http://site.test/app/icon-512.png" in result.stderr
    executable = expect_outputs(out, "test.site.manifest", "test.site.manifest")
    _, _, rows = read_png((out / "icons/hicolor/64x64/apps/test.site.manifest.png").read_bytes())
    assert close_to(rows[32][32], (220, 20, 30, 255))

    app, wid = run_and_check(run_packed, server, executable, "test.site.manifest", "Manifest Site")
    icons = window_icons(wid)
    assert {16, 32, 48, 64, 128, 256} <= set(icons)
    assert close_to(icons[32][16][16], (220, 20, 30, 255))


def test_site_without_a_manifest(server, out, run_packed):
    server.route("http://site.test/", body=BADGE_PAGE.format(
        head='<title>Plain &amp; Simple</title><link rel="icon" href="/tab.png">'
             '<link rel="apple-touch-icon" href="/touch.png">'))
    server.route("http://site.test/touch.png", body=png(180, 180, (20, 160, 40, 255)), content_type="image/png")
    # A small tab icon loses to the touch icon drawn for launchers.
    server.route("http://site.test/tab.png", body=png(16, 16, (200, 30, 30, 255)), content_type="image/png")

    result = pack("http://site.test/", "--id", "test.site.plain", "--out", out,
                  "--set", f'proxy_url="{PROXY}"', env=via_proxy())
    assert 'name "Plain & Simple" from the page title' in result.stderr
    assert "icon from apple-touch-icon http://site.test/touch.png" in result.stderr
    executable = expect_outputs(out, "test.site.plain", "test.site.plain")

    app, wid = run_and_check(run_packed, server, executable, "test.site.plain", "Plain & Simple")
    assert close_to(window_icons(wid)[48][24][24], (20, 160, 40, 255))


def test_no_server_gives_the_host_name_and_a_monogram(server, out, run_packed):
    # The packer's requests go to a port nobody listens on; the packed app
    # later reaches the test server through its own proxy setting.
    server.route("http://site.test/", body=BADGE_PAGE.format(head="<title>Served later</title>"))
    result = pack("http://site.test/", "--out", out, "--set", f'proxy_url="{PROXY}"',
                  env={"http_proxy": "http://127.0.0.1:9"})
    assert "site not reachable" in result.stderr
    assert "name from the host name, generated monogram icon" in result.stderr
    identifier = "test.site.app"
    executable = expect_outputs(out, identifier, identifier)
    _, _, rows = read_png((out / f"icons/hicolor/256x256/apps/{identifier}.png").read_bytes())
    corner, background, letter = rows[2][2], rows[128][24], rows[128][128]
    assert corner[3] == 0, "the monogram's square leaves the corners transparent"
    assert background[3] == 255 and background[:3] != (255, 255, 255)
    # The letter "S", in white or black, whichever reads on the hashed
    # colour, crosses the middle row.
    ink = (255, 255, 255, 255) if contrast((255, 255, 255), background) >= contrast((0, 0, 0), background) \
        else (0, 0, 0, 255)
    assert contrast(ink, background) >= 4.5
    assert any(close_to(pixel, ink, 2) for pixel in rows[128][64:192])

    app, wid = run_and_check(run_packed, server, executable, identifier, "site.test")
    icon = window_icons(wid)[256]
    assert icon[128][24] == (background[0], background[1], background[2], 255)


def test_hostile_site_names_no_path_and_gives_no_broken_icon(server, out):
    # A manifest whose name would lead the web-view data folder out of the
    # config folder, an icon that is no image, and an oversized page icon:
    # the name loses its slashes, the icons are skipped for /favicon.ico.
    server.route("http://site.test/", body='<link rel="manifest" href="/m.json"><link rel="apple-touch-icon" href="/big.png">')
    server.route("http://site.test/m.json", body=json.dumps({
        "name": "../../.bashrc", "icons": [{"src": "/fake.png", "sizes": "512x512"}]}))
    server.route("http://site.test/fake.png", body="<html>not an image</html>", content_type="image/png")
    server.route("http://site.test/big.png", body=b"\x89PNG" + b"\0" * (5 << 20), content_type="image/png")
    server.route("http://site.test/favicon.ico", body=png(32, 32, (250, 200, 0, 255)), content_type="image/x-icon")
    result = pack("http://site.test/", "--out", out, env=via_proxy())
    assert 'name ".. .. .bashrc" from the web app manifest' in result.stderr
    assert "icon from favicon.ico http://site.test/favicon.ico" in result.stderr
    executable = expect_outputs(out, "test.site.app", "test.site.app")
    _, _, rows = read_png((out / "icons/hicolor/16x16/apps/test.site.app.png").read_bytes())
    assert close_to(rows[8][8], (250, 200, 0, 255))
    assert "Name=.. .. .bashrc\n" in (out / "test.site.app.desktop").read_text()


def test_favicon_ico_gives_its_largest_image(server, out):
    # Only /favicon.ico, of several sizes: the largest entry makes every
    # size, a PNG entry as well as a bitmap one.
    red, green, blue = (220, 20, 30, 255), (20, 160, 40, 255), (30, 40, 200, 255)
    files = {
        "bitmaps and a larger PNG": ico([(16, bitmap_entry(16, red)), (256, png(256, 256, green)),
                                         (32, bitmap_entry(32, blue))]),
        "PNG entries only": ico([(16, png(16, 16, red)), (48, png(48, 48, green))]),
        "bitmaps only, the largest in the middle": ico([(16, bitmap_entry(16, red)), (64, bitmap_entry(64, green)),
                                                         (32, bitmap_entry(32, blue))]),
    }
    for what, data in files.items():
        server.route("http://site.test/", body="<title>Icons</title>")
        server.route("http://site.test/favicon.ico", body=data, content_type="image/x-icon")
        folder = out / what.replace(" ", "-")
        folder.mkdir()
        result = pack("http://site.test/", "--out", folder, env=via_proxy())
        assert "icon from favicon.ico http://site.test/favicon.ico" in result.stderr, (what, result.stderr)
        for size in (16, 256):
            _, _, rows = read_png((folder / f"icons/hicolor/{size}x{size}/apps/test.site.app.png").read_bytes())
            assert close_to(rows[size // 2][size // 2], green), (what, size, rows[size // 2][size // 2])


def test_webmail_below_a_path_gives_its_name_and_icon_link(server, out):
    # A webmail served below /mail/: its title is the app name and a
    # greeting, its icon is a page-relative link, and the host's root has
    # no favicon.ico.
    server.route("http://site.test/mail/", body=(
        '<title>Webmail :: Welcome to Webmail</title><meta name="theme-color" content="#f4f4f4">'
        '<link rel="stylesheet" href="skins/styles.css"><link rel="shortcut icon" href="skins/favicon.ico?s=1">'))
    server.route("http://site.test/mail/skins/favicon.ico", body=ico([(64, bitmap_entry(64, (30, 40, 200, 255)))]),
                 content_type="image/x-icon")
    result = pack("http://site.test/mail/?_task=login", "--out", out, env=via_proxy())
    assert 'name "Webmail" from the page title' in result.stderr
    assert "icon from the page's icon link http://site.test/mail/skins/favicon.ico?s=1" in result.stderr
    assert "Name=Webmail\n" in (out / "test.site.app.desktop").read_text()
    _, _, rows = read_png((out / "icons/hicolor/48x48/apps/test.site.app.png").read_bytes())
    assert close_to(rows[24][24], (30, 40, 200, 255))


def test_the_name_a_site_gives_itself(server, out):
    cases = [
        ('<title>Webmail :: Welcome</title><meta name="application-name" content="Example Mail">',
         "Example Mail", "application-name"),
        ('<meta property="og:site_name" content="Example News"><title>A story | Example News</title>',
         "Example News", "og:site_name"),
        ("<title>Chat \u2014 Example</title>", "Chat", "the page title"),
    ]
    for head, name, source in cases:
        server.route("http://site.test/", body=head)
        folder = out / source.replace(" ", "-")
        folder.mkdir()
        result = pack("http://site.test/", "--out", folder, env=via_proxy())
        assert f'name "{name}" from {source}' in result.stderr, (head, result.stderr)
        assert f"Name={name}\n" in (folder / "test.site.app.desktop").read_text()


def test_monogram_letter_contrasts_with_the_theme_colour(server, out):
    # A light theme colour gets a black letter (a white one reached 1.10:1
    # on it), a dark one a white letter.
    for colour, ink in [((0xF4, 0xF4, 0xF4), (0, 0, 0)), ((0x1A, 0x23, 0x7E), (255, 255, 255))]:
        server.route("http://site.test/", body='<title>Light</title><meta name="theme-color" content="#%02x%02x%02x">'
                                               % colour)
        folder = out / ("%02x%02x%02x" % colour)
        folder.mkdir()
        result = pack("http://site.test/", "--out", folder, env=via_proxy())
        assert "no icon on the site: generated monogram icon" in result.stderr
        _, _, rows = read_png((folder / "icons/hicolor/256x256/apps/test.site.app.png").read_bytes())
        assert close_to(rows[128][24], (*colour, 255), 1)
        # The "L" crosses the middle row.
        middle = rows[128][64:192]
        assert any(close_to(pixel, (*ink, 255), 2) for pixel in middle), (colour, middle)
        assert contrast(ink, colour) >= 4.5


def test_out_names_a_folder_to_create(tmp_path):
    nested = tmp_path / "new" / "nested" / "folder"
    result = pack("https://example.org/", "--offline", "--out", nested)
    assert result.stdout.split() == [str(nested / "org.example.app"), str(nested / "org.example.app.desktop")]
    expect_outputs(nested, "org.example.app", "org.example.app")
    for folder in (tmp_path / "new", tmp_path / "new/nested", nested):
        assert (folder.stat().st_mode & 0o777) == 0o755, folder

    debs = tmp_path / "debs" / "new"
    deb = Path(pack("https://example.org/", "--offline", "--deb", "--out", debs).stdout.strip())
    assert deb.parent == debs and deb.is_file()

    # A failure leaves no folder behind: here the packer's runtime is missing.
    failed = pack("https://example.org/", "--offline", "--out", tmp_path / "gone/x", "--runtime",
                  tmp_path / "missing", check=False)
    assert failed.returncode == 1 and not (tmp_path / "gone").exists()


def listing(root):
    return sorted(str(path.relative_to(root)) for path in root.rglob("*"))


CACHES = ["applications/mimeinfo.cache", "icons/hicolor/icon-theme.cache"]


def added_besides_caches(before, after):
    """What a listing of a home folder gained, less the shared caches that
    the desktop's refresh tools keep and the folders that hold them."""
    caches = [f".local/share/{cache}" for cache in CACHES]
    return [path for path in after if path not in before and
            not any(cache == path or cache.startswith(path + "/") for cache in caches)]


def install_env(home):
    return {"HOME": str(home), "XDG_DATA_HOME": "",
            "PATH": f"{home}/.local/bin:{home}/bin:{os.environ['PATH']}"}


def test_install_launch_and_uninstall(server, tmp_path):
    home = tmp_path / "home"
    (home / "Documents").mkdir(parents=True)
    (home / ".local" / "share" / "other.txt").parent.mkdir(parents=True)
    (home / ".local" / "share" / "other.txt").write_text("not ours")
    before = listing(home)
    env = {"HOME": str(home), "XDG_DATA_HOME": ""}
    server.route("http://site.test/", body=BADGE_PAGE.format(head="<title>Installed</title>"))

    result = pack("http://site.test/", "--id", "test.site.installed", "--name", "Installed App", "--offline",
                  "--set", f'proxy_url="{PROXY}"', "--install", env=env)
    executable = home / ".local/bin/test.site.installed"
    desktop = home / ".local/share/applications/test.site.installed.desktop"
    assert result.stdout.split() == [str(executable), str(desktop)]
    assert executable.is_file()
    for size in THEME_SIZES:
        assert (home / f".local/share/icons/hicolor/{size}x{size}/apps/test.site.installed.png").is_file()
    assert f"Exec={executable}\n" in desktop.read_text()
    assert "Icon=test.site.installed\n" in desktop.read_text()
    assert pack("http://site.test/", "--id", "test.site.installed", "--offline", "--install", env=env,
                check=False).returncode == 1

    # Started the way a launcher starts it; its data goes outside the home
    # folder so that the comparison below sees the packer's files only.
    data = tmp_path / "app-data"
    launch_env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(data / "config"),
                      XDG_CACHE_HOME=str(data / "cache"), XDG_DATA_HOME=str(data / "share"), NO_AT_BRIDGE="1")
    launch_env.pop("http_proxy", None)
    subprocess.run(["gio", "launch", str(desktop)], env=launch_env, check=True, timeout=20)
    deadline = time.monotonic() + 15
    wid = None
    while wid is None and time.monotonic() < deadline:
        found = x("xdotool", "search", "--onlyvisible", "--class", "test.site.installed", check=False).split()
        wid = int(found[0]) if found else None
        time.sleep(0.1)
    assert wid, "no window of the launched app"
    assert server.wait_report("page")["title"] == "Installed"
    pid = int(x("xdotool", "getwindowpid", str(wid)))
    assert Path(f"/proc/{pid}/exe").resolve() == executable
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    while Path(f"/proc/{pid}").exists() and time.monotonic() < deadline:
        time.sleep(0.05)

    removed = pack("http://site.test/", "--id", "test.site.installed", "--uninstall", env=env)
    assert removed.returncode == 0
    # The refreshed caches stay: they are every app's, never one install's.
    after = listing(home)
    assert set(before) <= set(after) and added_besides_caches(before, after) == []
    assert pack("--id", "test.site.installed", "--uninstall", env=env, check=False).returncode == 1


def test_install_commands_never_come_from_the_site(server, tmp_path):
    # A site that calls itself "xdg-open", then renames itself "pip" while
    # the user has a pip of their own: the command is the identifier's
    # each time, and the user's file is neither replaced nor removed.
    home = tmp_path / "home"
    (home / ".local/bin").mkdir(parents=True)
    own_pip = home / ".local/bin/pip"
    own_pip.write_text("#!/bin/sh\necho the user's own pip\n")
    own_pip.chmod(0o755)
    env = {**install_env(home), **via_proxy()}
    executable = home / ".local/bin/test.site.app"

    server.route("http://site.test/", body="<title>xdg-open</title>")
    result = pack("http://site.test/", "--install", env=env)
    assert 'name "xdg-open" from the page title' in result.stderr
    assert result.stdout.split()[0] == str(executable)
    assert not (home / ".local/bin/xdg-open").exists()
    assert "Name=xdg-open\n" in (home / ".local/share/applications/test.site.app.desktop").read_text()

    server.route("http://site.test/", body="<title>pip</title>")
    result = pack("http://site.test/", "--install", "--force", env=env)
    assert result.stdout.split()[0] == str(executable)
    assert own_pip.read_text() == "#!/bin/sh\necho the user's own pip\n"
    assert "Name=pip\n" in (home / ".local/share/applications/test.site.app.desktop").read_text()

    pack("--id", "test.site.app", "--uninstall", env=env)
    assert not executable.exists()
    assert own_pip.read_text() == "#!/bin/sh\necho the user's own pip\n"


def test_install_refuses_a_command_the_user_has(tmp_path):
    # A folder that names its binary after a command on PATH, and a user's
    # own file where the identifier's command would go: refused with and
    # without --force, the user's files kept, nothing installed.
    home = tmp_path / "home"
    (home / "bin").mkdir(parents=True)
    (home / ".local/bin").mkdir(parents=True)
    folder = tmp_path / "folder"
    folder.mkdir()
    shutil.copy(Path(__file__).resolve().parents[2] / "src/pack/template/kivo.json", folder / "kivo.json")
    (folder / "app.json").write_text(json.dumps({"productName": "Tool", "identifier": "test.site.tool",
                                                 "version": "1.0.0", "mainBinaryName": "pip"}))
    users = {home / "bin/pip": "#!/bin/sh\necho pip\n", home / ".local/bin/test.site.mine": "#!/bin/sh\necho mine\n"}
    for path, text in users.items():
        path.write_text(text)
        path.chmod(0o755)
    before = listing(home)
    env = install_env(home)
    cases = [
        (["https://example.org/", "--config", folder],
         f'the command name "pip" is taken: {home}/bin/pip was not installed'),
        (["https://example.org/", "--id", "test.site.mine"],
         f'the command name "test.site.mine" is taken: {home}/.local/bin/test.site.mine was not installed'),
    ]
    for args, error in cases:
        for force in ([], ["--force"]):
            result = pack(*args, "--offline", "--install", *force, env=env, check=False)
            assert result.returncode == 1, (args, force, result.stderr)
            assert result.stderr.splitlines() == [f"kivo-pack: {error} by kivo-pack, and it is left alone; "
                                                  f"choose another {'mainBinaryName' if '--config' in args else '--id'}"]
            assert listing(home) == before, (args, force)
            for path, text in users.items():
                assert path.read_text() == text


def test_uninstall_of_one_app_keeps_the_shared_caches(tmp_path):
    # The user has an icon of their own in the theme, so the icon cache
    # stays once both apps are gone too.
    home = tmp_path / "home"
    share = home / ".local/share"
    (share / "icons/hicolor/48x48/apps").mkdir(parents=True)
    (share / "icons/hicolor/48x48/apps/user.png").write_bytes(png(48, 48, (1, 2, 3, 255)))
    env = install_env(home)
    for identifier in ("test.site.one", "test.site.two"):
        pack(f"https://{identifier.split('.')[-1]}.example.org/", "--id", identifier, "--offline", "--install",
             env=env)
    for cache in CACHES:
        assert (share / cache).is_file(), cache
    record = share / "kivo-pack/installed/test.site.two.list"
    assert not any(cache in record.read_text() for cache in CACHES)

    pack("--id", "test.site.one", "--uninstall", env=env)
    for cache in CACHES:
        assert (share / cache).is_file(), cache
    assert not (share / "applications/test.site.one.desktop").exists()
    assert (share / "applications/test.site.two.desktop").is_file()

    # A record of an older version that lists the caches: they stay all the same.
    with record.open("a") as text:
        text.writelines(f"f {share / cache}\n" for cache in CACHES)
    pack("--id", "test.site.two", "--uninstall", env=env)
    for cache in CACHES:
        assert (share / cache).is_file(), cache
    assert not (home / ".local/bin/test.site.two").exists()


def grey_png(side):
    """A 1-bit grey PNG: a few tens of kilobytes that decode to side² pixels."""
    row = b"\0" + b"\xff" * ((side + 7) // 8)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * side, 9)) + chunk(b"IEND", b""))


BOMB_SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000">'
            '<rect width="100000" height="100000" fill="red"/></svg>')


def test_image_bombs_are_refused_for_the_monogram(server, out, tmp_path):
    bomb = grey_png(20000)
    assert len(bomb) < 100 << 10
    server.route("http://site.test/", body='<title>Bombs</title><link rel="manifest" href="/m.json">'
                                           '<link rel="apple-touch-icon" href="/touch.svg">')
    server.route("http://site.test/m.json", body=json.dumps({"icons": [{"src": "/big.png", "sizes": "512x512"}]}))
    server.route("http://site.test/big.png", body=bomb, content_type="image/png")
    server.route("http://site.test/touch.svg", body=BOMB_SVG, content_type="image/svg+xml")
    status, errors, peak = pack_measured("http://site.test/", "--out", out, env=via_proxy())
    assert status == 0, errors
    assert ("icon from the web app manifest http://site.test/big.png refused: the image is 20000x20000 pixels; "
            "an icon may have at most 4096 a side") in errors
    assert "icon from apple-touch-icon http://site.test/touch.svg refused: the image is 100000x100000 pixels" in errors
    assert "no icon on the site: generated monogram icon" in errors
    assert peak < 300 << 20, f"the packer took {peak >> 20} MiB"
    _, _, rows = read_png((out / "icons/hicolor/256x256/apps/test.site.app.png").read_bytes())
    assert rows[2][2][3] == 0 and rows[128][24][3] == 255, "the monogram stands in"

    # The same image given on the command line is an error of its own.
    (tmp_path / "big.png").write_bytes(bomb)
    status, errors, peak = pack_measured("http://site.test/", "--offline", "--out", tmp_path,
                                         "--icon", tmp_path / "big.png")
    assert (status, errors) == (1, f"kivo-pack: --icon {tmp_path / 'big.png'}: the image is 20000x20000 pixels; "
                                   "an icon may have at most 4096 a side\n")
    assert peak < 300 << 20, f"the packer took {peak >> 20} MiB"


def test_debian_package(out):
    result = pack("https://mail.example.org/", "--name", "Example Mail", "--offline", "--deb", "--out", out)
    deb = Path(result.stdout.strip())
    assert deb.parent == out and deb.name.startswith("org.example.mail.app_1.0.0_") and deb.suffix == ".deb"
    info = subprocess.run(["dpkg-deb", "--info", str(deb)], capture_output=True, text=True, check=True).stdout
    depends = next(line for line in info.splitlines() if line.strip().startswith("Depends:"))
    # The libraries the runtime links, and the web processes' sandbox.
    for package in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "bubblewrap", "xdg-dbus-proxy"):
        assert package in depends
    contents = subprocess.run(["dpkg-deb", "--contents", str(deb)], capture_output=True, text=True,
                              check=True).stdout
    for path in ("./usr/bin/org.example.mail.app", "./usr/share/applications/org.example.mail.app.desktop",
                 "./usr/share/icons/hicolor/512x512/apps/org.example.mail.app.png",
                 "./usr/share/doc/org.example.mail.app/copyright"):
        assert path in contents
    assert "root/root" in contents and "-rwxr-xr-x" in contents
    lintian = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True,
                             timeout=300)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    assert errors == [], lintian.stdout


def payload(kivo, app, capability):
    """A payload written the way the packer writes it."""
    import hashlib
    entries = [("kivo.json", kivo), ("app.json", app), ("capability.json", capability)]
    body = b"".join(struct.pack("<I", len(name)) + name.encode() + struct.pack("<Q", len(data)) + data.encode()
                    for name, data in entries)
    head = b"KIVOPACK" + struct.pack("<IIQ", 1, len(entries), len(body))
    return body + head + hashlib.sha256(body + head).digest()


def test_runtime_reports_document_failures_with_the_usual_texts(tmp_path):
    config = Path(__file__).resolve().parents[2] / "config"
    capability = (config / "capability.json").read_text()
    kivo = (config / "kivo.json").read_text()
    cases = [
        ('{"windows": [], "user_agent": 5}',
         (config / "app.json").read_text(),
         "Failed to parse kivo config: user_agent: invalid type: integer `5`, expected struct PlatformSpecific"),
        (kivo, '{"productName": "x"}',
         "Failed to parse the app metadata document (app.json): missing field `identifier`"),
    ]
    for kivo_text, app_text, line in cases:
        app = tmp_path / "app"
        app.write_bytes(RUNTIME.read_bytes() + payload(kivo_text, app_text, capability))
        app.chmod(0o755)
        result = subprocess.run([str(app)], capture_output=True, text=True, timeout=20)
        assert (result.returncode, result.stderr) == (1, line + "\n")


def test_bad_input_fails_with_one_clear_error_and_writes_nothing(server, out, tmp_path):
    not_image = tmp_path / "icon.png"
    not_image.write_text("<html>not an image</html>")
    not_folder = tmp_path / "file"
    not_folder.write_text("x")
    if os.geteuid() == 0:
        read_only = Path("/sys")
    else:
        read_only = tmp_path / "read-only"
        read_only.mkdir()
        read_only.chmod(0o555)
    site = ["https://example.org/", "--offline", "--out", out]
    cases = [
        (["ftp://example.org/", "--offline", "--out", out], "ftp://example.org/ is not an http or https URL"),
        (["https://", "--offline", "--out", out], "https:// is not an http or https URL"),
        ([*site, "--icon", not_image], f"--icon {not_image}: not an image"),
        ([*site, "--icon", tmp_path / "missing.png"], "--icon: cannot read"),
        ([*site, "--set", "colour=1"], '--set "colour": unknown key'),
        ([*site, "--set", "width=\"wide\""],
         'Failed to parse kivo config: windows[0].width: invalid type: string "wide", expected f64'),
        ([*site, "--set", "zoom=1.5"],
         "Failed to parse kivo config: windows[0].zoom: invalid type: floating point `1.5`, expected u32"),
        ([*site, "--set", "hide_on_close=yes"], "--set hide_on_close: the value is not JSON"),
        ([*site, "--set", "multi_window"], 'expected KEY=VALUE'),
        ([*site, "--id", "org/example"], 'the identifier "org/example" must not contain "/"'),
        ([*site, "--id", "../../x"], 'must not contain "/"'),
        ([*site, "--id", "org..example"], 'the identifier "org..example" must not contain ".."'),
        ([*site, "--name", "../x"], "--name ../x:"),
        (["https://example.org/", "--offline", "--out", not_folder], f"{not_folder} is not a folder"),
        (["https://example.org/", "--offline", "--out", not_folder / "sub"], f"{not_folder} is not a folder"),
        (["https://example.org/", "--offline", "--out", read_only], f"cannot write in {read_only}"),
    ]
    for args, error in cases:
        result = pack(*args, check=False)
        assert result.returncode == 1, (args, result.stderr)
        lines = result.stderr.splitlines()
        assert len(lines) == 1 and error in lines[0], (args, result.stderr)
        assert list(out.iterdir()) == [], args

    # An unreachable site is no error: the host name and the monogram stand in.
    result = pack("http://unreachable.test/", "--out", out, env={"http_proxy": "http://127.0.0.1:9"})
    assert "site not reachable" in result.stderr

    # An existing output is never overwritten without --force.
    executable = out / "test.unreachable.app"
    before = executable.read_bytes()
    again = pack("http://unreachable.test/", "--out", out, "--offline", "--set", "width=1000", check=False)
    assert again.returncode == 1
    assert f"{executable} exists already; --force replaces it" in again.stderr
    assert executable.read_bytes() == before
    pack("http://unreachable.test/", "--out", out, "--offline", "--set", "width=1000", "--force")
    assert executable.read_bytes() != before

    # A packed executable whose last byte changed stops with one line.
    damaged = bytearray(executable.read_bytes())
    damaged[-1] ^= 0xFF
    executable.write_bytes(bytes(damaged))
    result = subprocess.run([str(executable)], capture_output=True, text=True, timeout=20)
    assert (result.returncode, result.stderr) == (
        1, "[Kivo] Fatal error while reading the app payload: the app payload is altered: its SHA-256 does not match\n")
    result = subprocess.run([str(RUNTIME)], capture_output=True, text=True, timeout=20)
    assert (result.returncode, result.stderr) == (
        1, "[Kivo] Fatal error while reading the app payload: the executable carries no app payload\n")
