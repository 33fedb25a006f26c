#!/usr/bin/env bash
# The accessibility check (atspi_check.py) as a ctest entry: starts a virtual
# display (Xvfb) and a session bus of its own, gives the program a data folder
# with a saved connection profile for the test domain controller (read from
# TAVIMOR_DC_ENV), runs the check and stops everything it started.
#   atspi_check.sh PROGRAM PROFILE_TOOL
# Exits 77 (skipped, with the reason) when the display or the accessibility
# bus cannot be started here.
set -euo pipefail
program=$1 profile_tool=$2
here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "SKIPPED: $*"; exit 77; }

command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

# shellcheck disable=SC1090
source "${TAVIMOR_DC_ENV:?names the dc.env of the test domain controller}"
export DC_HOST DC_BASEDN DC_ADMIN DC_PASSWORD DC_CA

work="$(mktemp -d)"
xvfb_pid=""
# shellcheck disable=SC2317  # run by the trap
finish() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/home" "$work/appdata/Tavimor" "$work/shared-logs"
printf '%s' "$work/shared-logs" >"$work/appdata/Tavimor/log_location.cfg"
"$profile_tool" "$work/appdata/Tavimor"

# Xvfb picks a free display number and writes it to fd 3. -noreset: the
# accessibility bus's helpers connect to the display and leave again, and a
# server that resets when its last client leaves can drop the program's
# connection while it is being set up.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "the virtual display did not start: $(tail -n 3 "$work/xvfb.log")"
display_number="$(head -n 1 "$work/display")"
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
if ! kill -0 "$xvfb_pid" 2>/dev/null || [ ! -S "/tmp/.X11-unix/X$display_number" ]; then
    skip "the virtual display :$display_number did not stay up: $(tail -n 3 "$work/xvfb.log")"
fi
DISPLAY=":$display_number"
export DISPLAY
# Once seen refusing the program's first connection just after starting:
# wait until a client gets in, and say so if none does.
if command -v xdpyinfo >/dev/null; then
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || skip "the virtual display :$display_number takes no connection: $(tail -n 3 "$work/xvfb.log")"
fi

export HOME="$work/home" LOCALAPPDATA="$work/appdata" XDG_RUNTIME_DIR="$work"
# One session bus for the program and the check; the accessibility bus is
# started through it on first use. Bounded, so nothing can hang the test run;
# the output goes through a file, as the bus's own helpers may outlive it.
status=0
# shellcheck disable=SC2016  # expanded by the inner shell
timeout --kill-after=10 240 dbus-run-session -- bash -c '
    if ! timeout 15 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
            >/dev/null 2>&1; then
        echo "SKIPPED: the accessibility bus (at-spi-bus-launcher) could not be started"
        exit 77
    fi
    exec /usr/bin/python3 "$1/atspi_check.py" "$2"' check "$here" "$program" >"$work/check.log" 2>&1 || status=$?
grep -v -e '^dbus-daemon\[' -e 'Failed to set fd limit' -e 'transient service directory' "$work/check.log" || true
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    echo "--- the virtual display :$display_number ($(kill -0 "$xvfb_pid" 2>/dev/null && echo running || echo ended)), last lines of its log:"
    tail -n 20 "$work/xvfb.log"
fi
exit "$status"
