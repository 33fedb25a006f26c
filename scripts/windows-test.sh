#!/usr/bin/env bash
# Builds the Qt-free core for Windows with mingw-w64 (the "windows" CMake
# preset) and runs its tests under Wine, the directory tests against a test
# domain controller that ctest starts on a loopback address (the dc_setup
# fixture, as on Linux). Under Wine the directory tests connect over
# unencrypted LDAP (Wine's Wldap32 cannot read long answers inside TLS), so
# that domain controller accepts a simple bind without TLS; the opening and
# bind errors are still tested over StartTLS, and one test binds over LDAPS.
# A typed password's Kerberos sign-in runs through Wine's Negotiate package,
# which uses the host's MIT Kerberos with the test KDC's krb5.conf
# (KRB5_CONFIG, set by ctest); what Wine cannot show is skipped with the
# reason (README, "The Windows parts, tested on Linux").
#   scripts/windows-test.sh [BUILD_DIR]
# TAVIMOR_WINDOWS_DC_IP picks the domain controller's address (127.0.0.2).
# Wine gets a fresh prefix under the build folder; its server is started
# before the tests and stopped at the end, so no pipe waits on it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build_dir="${1:-$root/build-windows}"
dc_ip="${TAVIMOR_WINDOWS_DC_IP:-127.0.0.2}"

packages=(g++-mingw-w64-x86-64-posix wine64 wine)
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

args=(--preset windows -B "$build_dir" -DTAVIMOR_TEST_DC_IP="$dc_ip" -DTAVIMOR_TEST_DC_DIR="$build_dir/test-dc")
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" --target unit_tests directory_tests -- -j"$(nproc)"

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
