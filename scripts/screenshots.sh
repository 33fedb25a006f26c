#!/usr/bin/env bash
# Takes the README's screenshots from the demo domain, offscreen (no display
# needed): the four tabs of the main window, a user lookup dialog and the
# BitLocker Recovery window, saved into docs/screenshots/.
#   scripts/screenshots.sh [IP]
# IP is the loopback address of the demo domain controller (default
# 127.0.0.1, as scripts/run.sh); give another one while a demo runs there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
ip="${1:-127.0.0.1}"

scripts/install-deps.sh
scripts/build.sh "$root/build" plain tavimor_screenshots tavimor_demo_profile

work="$root/.demo/screenshots"
dc_dir="$work/dc"
rm -rf "${work:?}/home" "${work:?}/appdata" "${work:?}/shared-logs"
mkdir -p "$work/home" "$work/appdata/Tavimor" "$work/shared-logs" docs/screenshots
stop_dc() { "$root/scripts/dc.sh" stop "$dc_dir" || true; }
trap stop_dc EXIT
trap 'exit 130' INT TERM

scripts/dc.sh start "$dc_dir" "$ip" "$root/tests/fixtures/demo.ldif"
# shellcheck disable=SC1091
source "$dc_dir/dc.env"

# As in the demo: a shared log folder and a saved connection profile; and a
# few favourite OUs, so the Settings tab shows what they look like.
printf '%s' "$work/shared-logs" >"$work/appdata/Tavimor/log_location.cfg"
cat >"$work/appdata/Tavimor/favorite_ous.json" <<'JSON'
{
  "favorite_ous": [
    {"dn": "OU=IT,OU=Staff,DC=example,DC=com", "label": "IT"},
    {"dn": "OU=Finance,OU=Staff,DC=example,DC=com", "label": "Finance"},
    {"dn": "OU=Laptops,OU=Workstations,DC=example,DC=com", "label": "Laptops"}
  ]
}
JSON
"$root/build/tavimor_demo_profile" "$work/appdata/Tavimor"

HOME="$work/home" LOCALAPPDATA="$work/appdata" QT_QPA_PLATFORM=offscreen \
    "$root/build/tavimor_screenshots" "$root/docs/screenshots" ghopper
echo "Screenshots saved in docs/screenshots/"
