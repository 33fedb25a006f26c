#!/usr/bin/env bash
# Runs Tavimor against a local demo domain: installs what is missing, builds,
# starts a demo domain controller on 127.0.0.1 with sample data, and opens
# Tavimor with a data folder and home folder of its own under .demo/, so your
# real files stay untouched. The demo domain stops when the window closes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tavimor needs a graphical display and none was found (DISPLAY is not set); run it from a desktop session."
  exit 1
fi

scripts/install-deps.sh
scripts/build.sh "$root/build" plain tavimor tavimor_demo_profile

demo="$root/.demo"
dc_dir="$demo/dc"
mkdir -p "$demo/home" "$demo/appdata" "$demo/shared-logs"
stop_dc() { "$root/scripts/dc.sh" stop "$dc_dir" || true; }
trap stop_dc EXIT
trap 'exit 130' INT TERM

scripts/dc.sh start "$dc_dir" 127.0.0.1 "$root/tests/fixtures/demo.ldif"
# shellcheck disable=SC1091
source "$dc_dir/dc.env"

# The shared log folder is preset to a demo folder.
mkdir -p "$demo/appdata/Tavimor"
printf '%s' "$demo/shared-logs" > "$demo/appdata/Tavimor/log_location.cfg"

# The connection fields are filled from a saved profile (password encrypted).
"$root/build/tavimor_demo_profile" "$demo/appdata/Tavimor"
echo "Demo domain ready on $DC_HOST; Tavimor opens with the connection fields filled."

# The demo KDC and a ticket for the admin, for "Use my Kerberos ticket".
HOME="$demo/home" LOCALAPPDATA="$demo/appdata" KRB5_CONFIG="$DC_KRB5_CONFIG" \
    KRB5CCNAME="$DC_KRB5CCNAME" "$root/build/tavimor"
