#!/usr/bin/env bash
# The Windows program, built here with mingw-w64 (the "windows" CMake preset)
# against the Qt for Windows of scripts/windows-qt.sh (built once, then taken
# from its cache), zipped as users download it (scripts/windows-package.sh),
# and tested under Wine: the Qt-free core's unit and directory tests, then the
# zip unpacked and started (tests/windows/app_check.sh), all against a test
# domain controller that ctest starts on a loopback address (the dc_setup
# fixture, as on Linux). Under Wine the directory tests connect over
# unencrypted LDAP (Wine's Wldap32 cannot read long answers inside TLS), so
# that domain controller accepts a simple bind without TLS; the opening and
# bind errors are still tested over StartTLS, and one test binds over LDAPS.
# A typed password's Kerberos sign-in runs through Wine's Negotiate package,
# which uses the host's MIT Kerberos with the test KDC's krb5.conf
# (KRB5_CONFIG, set by ctest); what Wine cannot show is skipped with the
# reason (README, "Windows").
#   scripts/windows-test.sh [BUILD_DIR [LINUX_BUILD_DIR]]
# The Linux build (default: build) reads back the profile saved under Wine.
# TAVIMOR_WINDOWS_DC_IP picks the domain controller's address (127.0.0.2).
# TAVIMOR_WINDOWS_SCREENSHOTS names a folder for the window's pictures under Wine.
# Wine gets a fresh prefix under the build folder; its server is started
# before the tests and stopped at the end, so no pipe waits on it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build_dir="${1:-$root/build-windows}"
linux_build="${2:-$root/build}"
dc_ip="${TAVIMOR_WINDOWS_DC_IP:-127.0.0.2}"

packages=(g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xvfb x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

qt="$("$root/scripts/windows-qt.sh" | tail -n 1)"
# The Linux build's profile tool reads back what the Windows program saved.
[ -f "$linux_build/CMakeCache.txt" ] || "$root/scripts/build.sh" "$linux_build"
cmake --build "$linux_build" --target tavimor_demo_profile >/dev/null

args=(--preset windows -B "$build_dir" -DTAVIMOR_QT_FREE_ONLY=OFF -DTAVIMOR_WINDOWS_QT="$qt" -DTAVIMOR_TEST_DC_IP="$dc_ip"
      -DTAVIMOR_TEST_DC_DIR="$build_dir/test-dc" -DTAVIMOR_LINUX_PROFILE_TOOL="$linux_build/tavimor_demo_profile"
      -DTAVIMOR_WINDOWS_SCREENSHOTS="${TAVIMOR_WINDOWS_SCREENSHOTS:-}")
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -- -j"$(nproc)"
"$root/scripts/windows-package.sh" "$build_dir" "$qt"

# A fresh Wine prefix each run; trace channels stay off (they would print bind passwords).
export WINEPREFIX="$build_dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine to install
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# shellcheck disable=SC2317  # run by the trap
finish() {
  wineserver -k 2>/dev/null || true
  "$root/tests/dc_fixture.sh" cleanup "$build_dir/test-dc" >/dev/null 2>&1 || true
}
trap finish EXIT
trap 'exit 130' INT TERM

# The Wine server and its services outlive each program: start them once,
# outside any pipe, with their output going to a file.
wineserver -p
wine wineboot -i >"$build_dir/wineboot.log" 2>&1 </dev/null

# Wine's Wldap32 cannot read long answers inside TLS, so the directory tests
# connect under Wine over the unencrypted lab connection (allow_unencrypted):
# the domain controller started here accepts a simple bind without TLS.
TAVIMOR_DC_ALLOW_SIMPLE_BIND=1 ctest --test-dir "$build_dir" --output-on-failure
