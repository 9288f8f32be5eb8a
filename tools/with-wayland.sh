#!/bin/sh
# Runs a command inside a Wayland session of its own: GNOME's compositor
# (mutter) headless with one virtual monitor, on a session bus of its own
# (which also carries mutter's RemoteDesktop and ScreenCast services, for
# keyboard and pointer input). The command gets WAYLAND_DISPLAY as the
# socket's full path (the apps under test have runtime folders of their
# own), GDK_BACKEND=wayland and no DISPLAY.
#   tools/with-wayland.sh COMMAND [ARG...]
# KIVO_TEST_WAYLAND names the display (default kivo-wayland-<pid>);
# KIVO_TEST_SCREEN gives the monitor's size (default 1920x1080).
set -eu

name=${KIVO_TEST_WAYLAND:-kivo-wayland-$$}
screen=${KIVO_TEST_SCREEN:-1920x1080}
screen=${screen%x24}

runtime=$(mktemp -d "${TMPDIR:-/tmp}/kivo-wayland.XXXXXX")
chmod 700 "$runtime"
log="$runtime/mutter.log"
trap 'rm -rf "$runtime"' EXIT INT TERM

unset DISPLAY WAYLAND_SOCKET
export XDG_RUNTIME_DIR="$runtime" KIVO_MUTTER_LOG="$log"

# The bus, the compositor and the command end together; the command's
# status is the script's.
dbus-run-session -- sh -c '
  name=$1; screen=$2; shift 2
  mutter --headless --wayland --no-x11 --virtual-monitor "$screen" --wayland-display "$name" \
    >"$KIVO_MUTTER_LOG" 2>&1 &
  compositor=$!
  for _ in $(seq 1 200); do
    [ -S "$XDG_RUNTIME_DIR/$name" ] && \
      gdbus introspect --session --dest org.gnome.Mutter.RemoteDesktop \
        --object-path /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 && break
    kill -0 $compositor 2>/dev/null || break
    sleep 0.05
  done
  if ! [ -S "$XDG_RUNTIME_DIR/$name" ]; then
    echo "[Kivo] mutter did not start: $(tail -n 5 "$KIVO_MUTTER_LOG")" >&2
    kill $compositor 2>/dev/null
    exit 1
  fi
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$name" GDK_BACKEND=wayland
  "$@"; status=$?
  kill $compositor 2>/dev/null; wait $compositor 2>/dev/null
  exit $status' sh "$name" "$screen" "$@"
