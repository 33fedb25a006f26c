#!/usr/bin/env bash
# The program's command line, run as a user would, with no display:
#   command_line_test.sh PATH_TO_TAVIMOR
# Each case: what it shows, the environment, the arguments, the exit status
# expected, and a pattern that its output (standard output and error) must hold.
set -uo pipefail
tavimor=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"

failed=0
passed=0
# check WHAT EXIT PATTERN ENV... -- ARGS...
check() {
    local what=$1 want_status=$2 pattern=$3
    shift 3
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    local out status
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LOCALAPPDATA -u XDG_DATA_HOME \
        HOME="$tmp/home" "${envs[@]}" "$tavimor" "$@" 2>&1)
    status=$?
    if [ "$status" -ne "$want_status" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAILED: $what: exit $status (wanted $want_status), output:"
        echo "$out"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

check "--version" 0 '^Tavimor [0-9]+\.[0-9]+\.[0-9]+$' -- --version
check "-v" 0 '^Tavimor [0-9]+\.[0-9]+\.[0-9]+$' -- -v
check "--help lists the options" 0 '^  -v, --version' -- --help
check "-h names the XDG data folder" 0 "^  $tmp/xdg/Tavimor\$" XDG_DATA_HOME="$tmp/xdg" -- -h
check "--help names the default data folder" 0 "^  $tmp/home/.local/share/Tavimor\$" -- --help
check "--help names LOCALAPPDATA's folder" 0 "^  $tmp/local/Tavimor\$" LOCALAPPDATA="$tmp/local" XDG_DATA_HOME="$tmp/xdg" -- --help
check "--help names the fallback logs in home" 0 "^  $tmp/home/ad_manager_action_fallback.csv\$" -- --help
check "no display" 1 'needs a graphical display' -- 
check "unknown option" 2 "^tavimor: unknown option '--bogus'\$" QT_QPA_PLATFORM=offscreen -- --bogus

# Answering the command line creates no folder.
if [ -e "$tmp/xdg" ] || [ -e "$tmp/local" ] || [ -e "$tmp/home/.local" ]; then
    echo "FAILED: the command line created a data folder"
    failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
