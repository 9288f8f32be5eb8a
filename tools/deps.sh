#!/bin/sh
# Installs the Debian packages one set-up needs: "build" for building and
# running the app, "test" for every test suite as well. Packages already
# present are not fetched again.
set -eu

BUILD_PACKAGES="build-essential cmake pkg-config nlohmann-json3-dev libidn2-dev libpsl-dev \
libcurl4-openssl-dev libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev \
libcairo2-dev libgdk-pixbuf-2.0-dev librsvg2-common fonts-dejavu-core dpkg-dev xvfb xauth imagemagick \
bubblewrap xdg-dbus-proxy hunspell-en-us"
TEST_PACKAGES="$BUILD_PACKAGES clang libclang-rt-14-dev libgtest-dev libgmock-dev \
dbus dbus-x11 openbox python3 python3-pytest python3-dbusmock python3-dbus python3-gi \
gir1.2-glib-2.0 x11-utils xdotool xclip wmctrl chromium curl desktop-file-utils lintian \
libglib2.0-bin gtk-update-icon-cache mutter"
# The page-script tests run on Node.js; the machine's own one is used when
# present, Debian's otherwise.
command -v node >/dev/null 2>&1 || TEST_PACKAGES="$TEST_PACKAGES nodejs npm"

case "${1:-build}" in
  build) wanted=$BUILD_PACKAGES ;;
  test) wanted=$TEST_PACKAGES ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
