#!/bin/sh
# Runs a command inside a small desktop session of its own: a virtual X
# display, a window manager and a D-Bus session bus.
#   tools/with-desktop.sh COMMAND [ARG...]
# The X server picks a free display number itself, so that sessions of
# several checkouts run side by side; KIVO_TEST_DISPLAY names one instead.
# KIVO_TEST_SCREEN gives the screen's size and depth (default 1920x1080x24).
set -eu

screen=${KIVO_TEST_SCREEN:-1920x1080x24}
work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-desktop.XXXXXX")
servers=""
trap 'kill $servers 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

if [ -n "${KIVO_TEST_DISPLAY:-}" ]; then
  display_number=$KIVO_TEST_DISPLAY
  Xvfb ":$display_number" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  servers=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display_number" ] && break
    sleep 0.05
  done
else
  # Xvfb writes the number it took to the descriptor once it accepts
  # clients. Display 97 is left to fixed-display sessions (the default of
  # earlier versions of this script): a server that lands there stays up,
  # holding the number, until the next one has started.
  attempt=0
  while :; do
    attempt=$((attempt + 1))
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display.$attempt" >/dev/null 2>&1 &
    servers="$servers $!"
    display_number=""
    for _ in $(seq 1 200); do
      display_number=$(head -n 1 "$work/display.$attempt" 2>/dev/null || true)
      [ -n "$display_number" ] && break
      sleep 0.05
    done
    if [ -z "$display_number" ]; then
      echo "[Kivo] Xvfb did not start" >&2
      exit 1
    fi
    [ "$display_number" != 97 ] && break
  done
fi
export DISPLAY=":$display_number"

# The session bus and the window manager end with the command.
dbus-run-session -- sh -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.3; "$@"; status=$?; kill $wm 2>/dev/null; exit $status' sh "$@"
