#!/bin/sh
# Runs a command inside a small desktop session of its own: a virtual X
# display, a window manager and a D-Bus session bus.
#   tools/with-desktop.sh COMMAND [ARG...]
set -eu

display_number=${KIVO_TEST_DISPLAY:-97}
screen=${KIVO_TEST_SCREEN:-1920x1080x24}

Xvfb ":$display_number" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.05
done
export DISPLAY=":$display_number"

# The session bus and the window manager end with the command.
dbus-run-session -- sh -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.3; "$@"; status=$?; kill $wm 2>/dev/null; exit $status' sh "$@"
