#!/usr/bin/env bash
# Qt for Windows, cross-built with mingw-w64 from Debian's own qt6-base source
# (the version of the host Qt, whose moc/rcc/uic serve as the host tools), and
# cached outside the clone. Only what Tavimor loads is built: Core, Gui,
# Widgets, the qwindows platform plugin and the Windows styles.
#   scripts/windows-qt.sh          prints the install prefix on its last line
# TAVIMOR_QT_CACHE picks the cache folder (/var/cache/tavimor, or
# ~/.cache/tavimor when that cannot be written). A finished prefix is reused;
# the first build takes about half an hour on two cores.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
apt_install qt6-base-dev g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev xz-utils

qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/+.*//; s/^[0-9]*://')"

# The smallest qtbase the program needs. Debian's repack drops Qt's bundled
# wintab headers, which the platform plugin includes: they come from Wine's.
configure_options=(
  -release -shared -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -qt-host-path /usr -nomake tests -nomake examples -no-opengl
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-doubleconversion -no-freetype -no-libjpeg
  -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-testlib
  -no-feature-concurrent -no-feature-dbus -no-feature-xml -no-feature-vulkan
  -no-feature-direct2d1_1 -no-feature-androiddeployqt
)
key="$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-8)"

cache="${TAVIMOR_QT_CACHE:-/var/cache/tavimor}"
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/tavimor"
  mkdir -p "$cache"
fi
prefix="$cache/qt6-$qt_version-mingw-w64-$key"
# One build at a time: a second run waits for the first and then uses its
# prefix, instead of deleting the folders the first is building in.
exec 9>"$cache/qt6-$qt_version-$key.lock"
if ! flock -n 9; then
  echo "Waiting for another build of Qt for Windows in $cache to finish..." >&2
  flock 9
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
work="$cache/work-qt6-$qt_version-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
log="$work/build.log"
echo "Building Qt $qt_version for Windows into $prefix (log: $log); this takes about half an hour the first time." >&2

# The source package needs a deb-src entry for the suites already in use.
cd "$work"
if ! apt-get source --download-only -qq "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)" >>"$log" 2>&1; then
  src_list=/etc/apt/sources.list.d/tavimor-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "${src_list%.sources}.list" >/dev/null
  fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  apt-get source --download-only -qq "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)" >>"$log" 2>&1
fi
dpkg-source -x ./qt6-base_*.dsc source >>"$log" 2>&1

# Wine's wintab.h and pktdef.h, behind a header that gives them what they
# expect from the Windows SDK.
apt-get download -qq libwine-dev >>"$log" 2>&1
dpkg -x ./libwine-dev_*.deb wine
wintab="$work/source/src/3rdparty/wintab"
mkdir -p "$wintab"
cp wine/usr/include/wine/wine/windows/wintab.h "$wintab/wine_wintab.h"
cp wine/usr/include/wine/wine/windows/pktdef.h "$wintab/pktdef.h"
cat >"$wintab/wintab.h" <<'EOF'
#pragma once
#include <windows.h>
#include <_mingw_dxhelper.h>
#ifndef API
#define API WINAPI
#endif
#include "wine_wintab.h"
EOF

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p build
cd build
if ! ../source/configure -prefix "$prefix" "${configure_options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${launcher[@]}" >>"$log" 2>&1 ||
   ! cmake --build . --parallel "$(nproc)" >>"$log" 2>&1 ||
   ! cmake --install . --strip >>"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Building Qt for Windows failed; the whole log is $log" >&2
  exit 1
fi
touch "$prefix/.complete"
cd "$cache"
rm -rf "$work"
echo "Qt $qt_version for Windows built in $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s." >&2
echo "$prefix"
