#!/usr/bin/env bash
# The Windows download tried as a new user would, under Wine in a virtual
# display: the zip unpacked into an empty folder, tavimor.exe started (its
# main window shows with its title; its data folder is %LOCALAPPDATA%\Tavimor
# inside the prefix), --version and --help answered on the console it was
# started from, then the window driven from inside (wine_app_check.cpp, run
# from the same folder with the same DLLs): credentials saved, a user looked
# up on the test domain controller, the About hash checked. The Linux build
# then reads the saved profile back.
#   app_check.sh ZIP WINE_APP_CHECK_EXE LINUX_PROFILE_TOOL [SCREENSHOT_DIR]
# Runs in a fresh Wine prefix and a Wine server of its own, both started with
# the virtual display in place (Wine's desktop takes the display it finds at
# its start), against the domain controller of TAVIMOR_DC_ENV, over the lab
# connection: Wine's Wldap32 cannot read long answers inside TLS.
set -euo pipefail
zip="$(realpath "$1")" check_exe="$(realpath "$2")" profile_tool="$(realpath "$3")" shots=${4:-}
fail() { echo "FAILED: $*"; exit 1; }
[ -f "$zip" ] || fail "$zip is missing (scripts/windows-package.sh makes it)"
# shellcheck disable=SC1090
source "${TAVIMOR_DC_ENV:?names the dc.env of the test domain controller}"
export DC_HOST DC_BASEDN DC_ADMIN DC_PASSWORD
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEARCH=win64
export WINEDEBUG=-all  # trace channels would print the bind password
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine to install
xvfb_pid="" app_pid="" server=""
# shellcheck disable=SC2317  # run by the trap
finish() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    if [ -n "$server" ]; then wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; fi
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "the virtual display did not start: $(tail -n 3 "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

(cd "$work" && cmake -E tar xf "$zip")
app="$work/Tavimor"
[ -f "$app/tavimor.exe" ] || fail "the zip holds no Tavimor\\tavimor.exe"

# Wine programs run with their output going to files, never into a pipe: a
# Wine service started on the way would inherit the pipe and hold it open.
# wine_out FILE PROGRAM ARGS...: runs it, its output (without CRs) in FILE.
wine_out() {
    local file=$1
    shift
    local status=0
    wine "$@" >"$file.raw" 2>&1 </dev/null || status=$?
    tr -d '\r' <"$file.raw" >"$file"
    return "$status"
}
# The server and the prefix's services outlive each program: started once, outside any pipe.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
server=started
wine_out "$work/boot.txt" wineboot -i || fail "the Wine prefix did not start: $(cat "$work/boot.txt")"
# Windows' interface fonts are not here; without a stand-in Qt takes the
# first font it finds (a mathematics font, whose tall outlines push the text
# of entry fields out of sight).
for font in "Segoe UI" "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine_out "$work/font.txt" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "$font" /t REG_SZ /d "DejaVu Sans" /f || fail "cannot set a font stand-in: $(cat "$work/font.txt")"
done

# The console the program was started from: ours.
wine_out "$work/version.txt" "$app/tavimor.exe" --version || fail "tavimor.exe --version failed: $(cat "$work/version.txt")"
[ "$(cat "$work/version.txt")" = "Tavimor 2.0.0" ] || fail "tavimor.exe --version printed: $(cat "$work/version.txt")"
wine_out "$work/help.txt" "$app/tavimor.exe" --help || fail "tavimor.exe --help failed: $(cat "$work/help.txt")"
grep -q '^Usage: tavimor \[OPTION\]' "$work/help.txt" || fail "tavimor.exe --help printed: $(cat "$work/help.txt")"
wine_out "$work/appdata.txt" cmd /c echo %LOCALAPPDATA%
wine_out "$work/appdata_unix.txt" winepath -u "$(cat "$work/appdata.txt")"
local_appdata="$(cat "$work/appdata_unix.txt")"
grep -qF "$(cat "$work/appdata.txt")\\Tavimor" "$work/help.txt" ||
    fail "--help does not name %LOCALAPPDATA%\\Tavimor: $(cat "$work/help.txt")"
data="$local_appdata/Tavimor"

# The main window, found by its title on the display.
wine "$app/tavimor.exe" >"$work/tavimor.log" 2>&1 &
app_pid=$!
title="Tavimor — Active Directory Management Tool"
for _ in $(seq 120); do
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" && break
    kill -0 "$app_pid" 2>/dev/null || fail "tavimor.exe ended: $(cat "$work/tavimor.log")"
    sleep 0.5
done
xwininfo -root -tree | grep -qF "\"$title\"" ||
    fail "no window titled \"$title\" within 60 s; named windows: $(xwininfo -root -tree | grep '"' | head -n 20);" \
        "the program said: $(cat "$work/tavimor.log")"
[ -d "$data" ] || fail "the data folder $data was not made"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# The lab connection (plain LDAP) and a log folder of its own, then the window driven from inside.
mkdir -p "$work/logs"
printf '{"allow_unencrypted": true}\n' >"$data/connection_settings.json"
wine_out "$work/logs.txt" winepath -w "$work/logs"
printf '%s' "$(cat "$work/logs.txt")" >"$data/log_location.cfg"
cp "$check_exe" "$app/"
check="$app/$(basename "$check_exe")"
mkdir -p "$work/shots"
wine_out "$work/shots.txt" winepath -w "$work/shots"
status=0
wine_out "$work/check.txt" "$check" "$(cat "$work/shots.txt")" "$(sha256sum "$check" | cut -d' ' -f1)" || status=$?
cat "$work/check.txt"
[ "$status" -eq 0 ] || fail "the window check under Wine failed (above)"
for file in config.enc secret.key; do [ -f "$data/$file" ] || fail "no $file in $data"; done
"$profile_tool" --check "$data" || fail "the Linux build does not read the profile saved under Wine as the same"
if [ -n "$shots" ]; then
    mkdir -p "$shots"
    cp "$work/shots/"*.png "$shots/"
fi
echo "tavimor.exe under Wine: window, console, data folder, profile and user lookup as expected"
