#!/usr/bin/env bash
# Runs every test: installs what is missing, builds (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer), starts a fresh test domain
# controller on 127.0.0.2, runs every test of the plain build and the unit and
# directory tests of the sanitizer build (the GUI tests use up seeded state,
# such as locked accounts, and run once), and stops the domain controller on
# every way out. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/install-deps.sh
scripts/build.sh "$root/build"
scripts/build.sh "$root/build-asan" asan unit_tests directory_tests

dc_dir="$(mktemp -d /tmp/tavimor-test-dc.XXXXXX)"
stop_dc() { "$root/scripts/dc.sh" stop "$dc_dir" || true; rm -rf "$dc_dir"; }
trap stop_dc EXIT
trap 'exit 130' INT TERM

scripts/dc.sh start "$dc_dir" 127.0.0.2
# shellcheck disable=SC1091
source "$dc_dir/dc.env"
export LDAPTLS_CACERT="$DC_CA"

status=0
ctest --test-dir "$root/build" --output-on-failure || status=1
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$root/build-asan" --output-on-failure -LE gui || status=1

if [ "$status" -ne 0 ]; then echo "Some tests FAILED."; else echo "All tests passed."; fi
exit "$status"
