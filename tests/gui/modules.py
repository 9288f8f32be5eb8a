"""Helpers of the desktop-module tests: a private session bus, the module
driver (tests/driver/modules_driver.cpp) and small PNG images."""

import json
import os
import queue
import struct
import subprocess
import threading
import time
import zlib

from conftest import BUILD

DRIVER = BUILD / "tests" / "kivo_modules_driver"


class PrivateBus:
    """A session bus of its own for one test."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        self._connection = None

    @property
    def connection(self):
        import dbus
        if self._connection is None:
            self._connection = dbus.bus.BusConnection(self.address)
        return self._connection

    def wait_name(self, name, present=True, timeout=10):
        deadline = time.monotonic() + timeout
        while self.connection.name_has_owner(name) != present:
            assert time.monotonic() < deadline, f"{name} {'never appeared' if present else 'stayed'}"
            time.sleep(0.05)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env["NO_AT_BRIDGE"] = "1"
        env.update(extra)
        return env

    def close(self):
        if self._connection is not None:
            self._connection.close()
        self.process.terminate()
        self.process.wait()


class Driver:
    """One run of the module driver; commands in, events out."""

    def __init__(self, env, stderr_path):
        assert DRIVER.exists(), f"build the driver first: {DRIVER}"
        self.stderr_path = stderr_path
        self._stderr = open(stderr_path, "ab")
        self.process = subprocess.Popen([str(DRIVER)], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._stderr, text=True)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def send(self, cmd, **fields):
        self.process.stdin.write(json.dumps({"cmd": cmd, **fields}) + "\n")
        self.process.stdin.flush()

    def expect(self, event, timeout=15, **match):
        """The next event named `event` whose fields include `match`."""
        deadline = time.monotonic() + timeout
        for i, seen in enumerate(self.seen):
            if seen["event"] == event and all(seen.get(k) == v for k, v in match.items()):
                return self.seen.pop(i)
        while True:
            remaining = deadline - time.monotonic()
            assert remaining > 0, f"no {event} {match}; saw {self.seen}; stderr: {self.stderr()}"
            try:
                item = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if item["event"] == event and all(item.get(k) == v for k, v in match.items()):
                return item
            self.seen.append(item)

    def drain(self, settle=0.5):
        """Every event that arrived, after the driver had `settle` s to deliver more."""
        self.send("ping")  # answered in order: everything before it is out
        self.expect("unknown-command", cmd="ping")
        time.sleep(settle)
        while not self.events.empty():
            self.seen.append(self.events.get())
        found, self.seen = self.seen, []
        return found

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self._stderr.close()


def png(width, height, rgba=(200, 40, 40, 255)):
    """A PNG image of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\0" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height))
            + chunk(b"IEND", b""))
