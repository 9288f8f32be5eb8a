"""The tray item against a StatusNotifierWatcher of the test on a private
session bus: registration, the item's properties, the dbusmenu layout and
its events, Activate, the count drawn on the icon pixmap, the image choice
and a desktop without a watcher."""

import subprocess
import sys
from pathlib import Path

import pytest

from modules import Driver, PrivateBus, png

HERE = Path(__file__).resolve().parent
ITEM = "org.kde.StatusNotifierItem"


@pytest.fixture
def bus():
    bus = PrivateBus()
    yield bus
    bus.close()


class Watcher:
    def __init__(self, bus):
        self.process = subprocess.Popen([sys.executable, str(HERE / "sni_watcher.py")], env=bus.env(),
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def next_line(self):
        return self.process.stdout.readline().split()

    def stop(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def watcher(bus):
    watcher = Watcher(bus)
    yield watcher
    watcher.stop()


@pytest.fixture
def start(bus, tmp_path):
    drivers = []

    def start(language="C.UTF-8", **tray):
        env = bus.env(LANG=language, LC_ALL="", LC_MESSAGES="")
        driver = Driver(env, tmp_path / f"stderr-{len(drivers)}.txt")
        drivers.append(driver)
        driver.send("tray", id="com.kivo.test", title="Kivo Test", **tray)
        return driver, driver.expect("tray")

    yield start
    for driver in drivers:
        driver.stop()


def item(bus, name):
    import dbus
    return bus.connection.get_object(name, "/StatusNotifierItem")


def properties(bus, name):
    import dbus
    return dbus.Interface(item(bus, name), dbus.PROPERTIES_IFACE).GetAll(ITEM)


def layout(bus, name):
    import dbus
    menu = dbus.Interface(bus.connection.get_object(name, "/MenuBar"), "com.canonical.dbusmenu")
    _, (root_id, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    return menu, [(int(child[0]), str(child[1].get("label", ""))) for child in children]


def pixmap(bus, name):
    pixmaps = properties(bus, name)["IconPixmap"]
    return [(int(w), int(h), bytes(data)) for w, h, data in pixmaps]


def test_item_registers_with_menu_and_activate(bus, watcher, start, tmp_path):
    import dbus
    (tmp_path / "tray.png").write_bytes(png(32, 32))
    driver, tray = start(multi_window=True, system_tray_path=str(tmp_path / "tray.png"))
    assert tray["ok"], driver.stderr()
    name = tray["bus_name"]
    assert watcher.next_line()[:2] == ["registered", name]

    props = properties(bus, name)
    assert str(props["Id"]) == "com.kivo.test"
    assert str(props["Title"]) == "Kivo Test"
    assert str(props["Status"]) == "Active"
    assert str(props["Category"]) == "ApplicationStatus"
    assert bool(props["ItemIsMenu"]) is False
    assert str(props["Menu"]) == "/MenuBar"
    ((width, height, data),) = pixmap(bus, name)
    assert (width, height, len(data)) == (32, 32, 32 * 32 * 4)
    # ARGB in network byte order: the image's opaque red.
    assert data[:4] == bytes([255, 200, 40, 40])

    menu, items = layout(bus, name)
    assert [label for _, label in items] == ["New Window", "Hide", "Show", "Quit"]
    for (item_id, _), expected in zip(items, ["tray_new_window", "hide_app", "show_app", "quit"]):
        menu.Event(item_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
        assert driver.expect("menu")["id"] == expected

    dbus.Interface(item(bus, name), ITEM).Activate(0, 0)
    driver.expect("activate")
    # A secondary click and the scroll wheel do nothing.
    dbus.Interface(item(bus, name), ITEM).SecondaryActivate(0, 0)
    dbus.Interface(item(bus, name), ITEM).Scroll(1, "vertical")
    assert [e for e in driver.drain() if e["event"] in ("activate", "menu")] == []

    # A watcher that comes back (a panel restarted) learns of the item again.
    watcher.stop()
    bus.wait_name("org.kde.StatusNotifierWatcher", present=False)
    again = Watcher(bus)
    try:
        assert again.next_line()[:2] == ["registered", name]
    finally:
        again.stop()


@pytest.mark.parametrize("language,multi_window,labels", [
    ("zh_HK.UTF-8", True, ["新增視窗", "隱藏", "顯示", "結束"]),
    ("zh_SG.UTF-8", True, ["新建窗口", "隐藏", "显示", "退出"]),
    ("de_DE.UTF-8", False, ["Hide", "Show", "Quit"]),
])
def test_menu_language_and_items(bus, watcher, start, language, multi_window, labels):
    driver, tray = start(language=language, multi_window=multi_window)
    assert tray["ok"]
    assert [label for _, label in layout(bus, tray["bus_name"])[1]] == labels


def test_badge_on_the_icon(bus, watcher, start, tmp_path):
    (tmp_path / "tray.png").write_bytes(png(32, 32, (40, 40, 200, 255)))
    driver, tray = start(system_tray_path=str(tmp_path / "tray.png"))
    name = tray["bus_name"]
    plain = pixmap(bus, name)

    def badge(count):
        driver.send("badge", count=count)
        driver.expect("badge")
        return pixmap(bus, name)

    five = badge(5)
    assert five != plain
    w, h, data = five[0]
    # The count sits in the top right corner in red; the opposite corner is
    # the icon as it was.
    at = (8 * w + (w - 3)) * 4
    top_right = data[at:at + 4]
    assert top_right[0] == 255 and top_right[1] > 180 and top_right[2] < 100, top_right
    assert data[(h - 1) * w * 4:(h - 1) * w * 4 + 4] == plain[0][2][(h - 1) * w * 4:(h - 1) * w * 4 + 4]
    assert badge(7) != five
    hundred = badge(100)
    assert badge(150000) == hundred  # both "99+"
    assert hundred != badge(99)
    assert badge(None) == plain
    assert badge(0) == plain


def test_image_falls_back_to_the_default_window_icon(bus, watcher, start, tmp_path):
    (tmp_path / "default.png").write_bytes(png(48, 48))
    driver, tray = start(system_tray_path=str(tmp_path / "missing.png"),
                         default_icon=str(tmp_path / "default.png"))
    assert [(w, h) for w, h, _ in pixmap(bus, tray["bus_name"])] == [(48, 48)]
    assert "[Kivo]" not in driver.stderr()


def test_without_any_image_the_tray_has_no_icon(bus, watcher, start):
    driver, tray = start(system_tray_path="")
    assert tray["ok"]
    assert pixmap(bus, tray["bus_name"]) == []
    assert [line for line in driver.stderr().splitlines() if "[Kivo]" in line] == [
        "[Kivo] No tray icon available; tray will build without an icon."]


def test_without_a_watcher_there_is_no_tray(bus, start):
    driver, tray = start()
    assert tray["ok"] is False
    (line,) = driver.stderr().splitlines()[-1:]
    assert line.startswith("[Kivo] The tray is not available: no StatusNotifierWatcher on the "
                           "session bus (")
    assert line.endswith("; running without it.")
    # Nothing is left on the bus.
    names = [str(n) for n in bus.connection.list_names()]
    assert not [n for n in names if n.startswith("org.kde.StatusNotifierItem")]
