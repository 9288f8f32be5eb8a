"""The activation shortcut's key grab on the X display of the test session,
driven by xdotool: a tap delivers press and release into the debounce and
acts once, a hold acts on press and release, lock keys do not matter, and
the lines of a shortcut that cannot be used. The portal path against a
GlobalShortcuts portal of the test (portal_mock.py), and without one."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from modules import Driver, PrivateBus

HERE = Path(__file__).resolve().parent

pytestmark = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display")


@pytest.fixture
def bus():
    bus = PrivateBus()
    yield bus
    bus.close()


@pytest.fixture
def start(bus, tmp_path):
    drivers = []

    def start(text, backend="x11"):
        driver = Driver(bus.env(), tmp_path / f"stderr-{len(drivers)}.txt")
        drivers.append(driver)
        driver.send("shortcut", text=text, backend=backend)
        return driver, driver.expect("shortcut")["bound"]

    yield start
    for driver in drivers:
        driver.stop()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=20)


def keys(driver, count):
    """The next `count` key events, then nothing more."""
    events = [driver.expect("key") for _ in range(count)]
    rest = driver.drain()
    assert [e for e in rest if e["event"] == "key"] == []
    driver.seen.extend(rest)
    return events


def settle_after_setup():
    # A trigger within 300 ms of set-up is ignored by design.
    time.sleep(0.4)


def test_a_tap_reaches_the_debounce_with_press_and_release(start):
    driver, bound = start("Ctrl+Alt+K")
    assert bound, driver.stderr()
    settle_after_setup()
    xdotool("key", "ctrl+alt+k")
    press, release = keys(driver, 2)
    assert (press["edge"], release["edge"]) == ("press", "release")
    assert press["acted"] is True
    driver.expect("toggle")
    # The release acts only when the keys were held for 300 ms or more.
    assert release["acted"] is (release["ms"] - press["ms"] >= 300)


def test_two_taps_within_300_ms_act_once(start):
    driver, bound = start("<Control><Alt>k")
    assert bound
    settle_after_setup()
    xdotool("key", "--delay", "20", "ctrl+alt+k", "ctrl+alt+k")
    events = keys(driver, 4)
    assert [e["edge"] for e in events] == ["press", "release", "press", "release"]
    assert events[0]["acted"]
    if events[-1]["ms"] - events[0]["ms"] < 300:
        assert [e["acted"] for e in events] == [True, False, False, False]


def test_a_hold_acts_on_press_and_release_once_each(start):
    driver, bound = start("Ctrl+Alt+K")
    assert bound
    settle_after_setup()
    xdotool("keydown", "ctrl+alt+k")
    time.sleep(0.8)  # long enough for the key to repeat
    xdotool("keyup", "ctrl+alt+k")
    press, release = keys(driver, 2)
    assert (press["edge"], press["acted"]) == ("press", True)
    assert (release["edge"], release["acted"]) == ("release", True)


def test_lock_keys_do_not_matter(start):
    driver, bound = start("Ctrl+Alt+K")
    assert bound
    settle_after_setup()
    for lock in ("Num_Lock", "Caps_Lock"):
        xdotool("key", lock)
        try:
            xdotool("key", "ctrl+alt+k")
            assert [e["edge"] for e in keys(driver, 2)] == ["press", "release"]
        finally:
            xdotool("key", lock)
        time.sleep(0.35)


def test_a_lone_function_key_is_grabbed(start):
    driver, bound = start("F8")
    assert bound, driver.stderr()
    settle_after_setup()
    xdotool("key", "F8")
    press, _ = keys(driver, 2)
    assert press["acted"] is True
    # With a modifier held it is another shortcut.
    xdotool("key", "ctrl+F8")
    assert [e for e in driver.drain() if e["event"] == "key"] == []


def test_other_keys_pass(start):
    driver, bound = start("Ctrl+Alt+K")
    assert bound
    settle_after_setup()
    xdotool("key", "ctrl+alt+j", "ctrl+k", "alt+k", "ctrl+alt+shift+k")
    assert [e for e in driver.drain() if e["event"] == "key"] == []


def test_unknown_key_gives_the_invalid_line(start):
    driver, bound = start("Ctrl+Alt+NoSuchKey")
    assert bound is False
    assert driver.stderr().splitlines() == [
        "[Kivo] Invalid activation shortcut 'Ctrl+Alt+NoSuchKey': unknown key 'NoSuchKey'"]
    driver.send("shortcut", text="K")
    driver.expect("shortcut")
    assert driver.stderr().splitlines()[-1] == (
        "[Kivo] Invalid activation shortcut 'K': the shortcut needs at least one modifier "
        "(Ctrl, Alt, Shift or Super) unless its key is a function key (F1-F24)")


def test_a_taken_shortcut_gives_the_bind_line(start):
    first, bound = start("Ctrl+Alt+K")
    assert bound
    second, bound = start("<Control><Alt>k")
    assert bound is False
    assert second.stderr().splitlines() == [
        "[Kivo] Failed to bind global shortcut '<Control><Alt>k': the key combination is taken "
        "by another application"]
    # Released with its owner, it can be bound again.
    first.send("release")
    first.expect("released")
    second.send("shortcut", text="Ctrl+Alt+K", backend="x11")
    assert second.expect("shortcut")["bound"] is True


def test_without_a_portal_the_plugin_line(start):
    driver, _ = start("Ctrl+Alt+K", backend="portal")
    line = driver.expect("shortcut-failed")["line"]
    assert line.startswith("[Kivo] Failed to register global shortcut plugin 'Ctrl+Alt+K': ")
    assert "org.freedesktop.portal.Desktop" in line
    assert line.endswith("; continuing without it.")


class Portal:
    def __init__(self, bus, *args):
        self.process = subprocess.Popen([sys.executable, str(HERE / "portal_mock.py"), *args],
                                        env=bus.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def line(self):
        return self.process.stdout.readline().split()

    def send(self, what):
        self.process.stdin.write(what + "\n")
        self.process.stdin.flush()
        assert self.line() == ["sent", what]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def test_portal_binds_and_delivers_press_and_release(bus, start):
    portal = Portal(bus)
    try:
        driver, _ = start("<Control><Alt>k", backend="portal")
        assert portal.line() == ["bound", "activate", "CTRL+ALT+k"]
        settle_after_setup()
        portal.send("press")
        portal.send("release")
        press, release = keys(driver, 2)
        assert (press["edge"], press["acted"], release["edge"]) == ("press", True, "release")
        assert "shortcut-failed" not in [e["event"] for e in driver.seen]
    finally:
        portal.stop()


def test_portal_refusal_gives_the_bind_line(bus, start):
    portal = Portal(bus, "refuse")
    try:
        driver, _ = start("Ctrl+Alt+K", backend="portal")
        assert driver.expect("shortcut-failed")["line"] == (
            "[Kivo] Failed to bind global shortcut 'Ctrl+Alt+K': the desktop did not bind it "
            "(response 1)")
    finally:
        portal.stop()
