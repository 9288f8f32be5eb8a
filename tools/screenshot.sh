#!/bin/sh
# Runs the app on a virtual display, waits for its window, saves a
# screenshot of the screen and stops the app.
#   tools/screenshot.sh APP OUTPUT.png
set -eu
app=$1
output=$2
display_number=${KIVO_RUN_DISPLAY:-96}

Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.05
done
export DISPLAY=":$display_number"
"$app" &
app_pid=$!
sleep "${KIVO_RUN_SECONDS:-6}"
import -window root "$output"
echo "Screenshot saved to $output"
