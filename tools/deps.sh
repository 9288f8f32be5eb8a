#!/bin/sh
# Installs the Debian packages one set-up needs: "build" for building and
# running the app, "test" for every test suite as well. Packages already
# present are not fetched again.
#
# "build" installs nothing when KIVO_SKIP_DEPS=1, or when pkg-config already
# finds every library the build links and the build's tools are on PATH: a
# machine with the libraries but without Debian's package tools can build.
set -eu

# The pkg-config modules of CMakeLists.txt and tests/CMakeLists.txt, and
# the programs the build runs.
BUILD_MODULES="nlohmann_json libidn2 libcurl libpsl libcrypto gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0 \
dbusmenu-glib-0.4 x11 gio-2.0 cairo gdk-pixbuf-2.0 gtest gtest_main"
BUILD_TOOLS="cmake make c++ pkg-config"

build_ready() {
  for tool in $BUILD_TOOLS; do
    command -v "$tool" >/dev/null 2>&1 || return 1
  done
  pkg-config --exists $BUILD_MODULES
}

BUILD_PACKAGES="build-essential cmake pkg-config nlohmann-json3-dev libidn2-dev libpsl-dev \
libcurl4-openssl-dev libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev \
libcairo2-dev libgdk-pixbuf-2.0-dev librsvg2-common fonts-dejavu-core dpkg-dev xvfb xauth imagemagick \
bubblewrap xdg-dbus-proxy hunspell-en-us gstreamer1.0-plugins-bad"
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

if [ "${1:-build}" = build ]; then
  [ "${KIVO_SKIP_DEPS:-}" = 1 ] && exit 0
  build_ready && exit 0
fi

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
