#!/bin/sh
# Runs the app in a virtual desktop session for a few seconds, saves a
# screenshot of the screen and stops the app.
#   tools/screenshot.sh APP OUTPUT.png
set -eu
export KIVO_APP="$1" KIVO_SHOT="$2" KIVO_TEST_DISPLAY="${KIVO_RUN_DISPLAY:-96}"
exec "$(dirname "$0")/with-desktop.sh" sh -c '
  "$KIVO_APP" & app=$!
  sleep "${KIVO_RUN_SECONDS:-6}"
  import -window root "$KIVO_SHOT"
  kill $app 2>/dev/null
  wait $app 2>/dev/null
  echo "Screenshot saved to $KIVO_SHOT"'
