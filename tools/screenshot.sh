#!/bin/sh
# Runs the app in a virtual desktop session for a few seconds, saves a
# screenshot of the screen and stops the app.
#   tools/screenshot.sh APP OUTPUT.png
# The virtual display is a free one (KIVO_RUN_DISPLAY names one instead).
set -eu
export KIVO_APP="$1" KIVO_SHOT="$2"
if [ -n "${KIVO_RUN_DISPLAY:-}" ]; then
  export KIVO_TEST_DISPLAY="$KIVO_RUN_DISPLAY"
else
  unset KIVO_TEST_DISPLAY
fi
exec "$(dirname "$0")/with-desktop.sh" sh -c '
  "$KIVO_APP" & app=$!
  sleep "${KIVO_RUN_SECONDS:-6}"
  import -window root "$KIVO_SHOT"
  kill $app 2>/dev/null
  wait $app 2>/dev/null
  echo "Screenshot saved to $KIVO_SHOT"'
