#!/usr/bin/env bash
# Runs every test: installs what is missing, builds (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer), runs every test of the plain
# build and the unit and directory tests of the sanitizer build, with the
# quit-while-waiting test (the other GUI tests use up seeded state, such as
# locked accounts, and run once), then builds,
# checks, installs and removes the Debian package. Each ctest run
# starts a fresh test domain controller under its build folder (the ctest
# fixture, see tests/CMakeLists.txt) and stops it again; this script stops it
# too on every way out. Then each fuzz target runs for a few seconds from its
# seed corpus (scripts/fuzz.sh), and the Windows program is built, zipped
# and tested under Wine (scripts/windows-test.sh; the first run builds Qt for
# Windows into a cache, see the README's "Windows"). Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
scripts/build.sh "$root/build"
scripts/build.sh "$root/build-asan" asan unit_tests directory_tests gui_tests

# The folder of a build's test domain controller, as configured.
# shellcheck disable=SC2317  # run by the trap
dc_dir_of() { sed -n 's/^TAVIMOR_\(TEST\|UNTRUSTED\|TWO\)_DC_DIR:[A-Z]*=//p' "$1/CMakeCache.txt"; }
# shellcheck disable=SC2317  # run by the trap
stop_dcs() {
    local build dir
    for build in "$root/build" "$root/build-asan"; do
        for dir in $(dc_dir_of "$build"); do
            "$root/tests/dc_fixture.sh" cleanup "$dir" >/dev/null || true
        done
    done
}
trap stop_dcs EXIT
trap 'exit 130' INT TERM

status=0
ctest --test-dir "$root/build" --output-on-failure || status=1
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$root/build-asan" --output-on-failure -LE gui || status=1
scripts/fuzz.sh 5 || status=1

# The Windows program with mingw-w64: built, zipped, and tested under Wine
# against a test domain controller of its own (see the README's "Windows").
scripts/windows-test.sh "$root/build-windows" || status=1

# The Debian package: built, its desktop entry and metainfo validated, lintian
# clean, installed, /usr/bin/tavimor --version run, and removed again.
scripts/package.sh --install-check "$root/build" || status=1

if [ "$status" -ne 0 ]; then echo "Some tests FAILED."; else echo "All tests passed."; fi
exit "$status"
