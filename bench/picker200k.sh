#!/usr/bin/env bash
# The workstation picker on 200,000 computers, without seeding a domain:
#   bench/picker200k.sh [RUNS] [COUNT]
# Starts bench/paged_responder.cpp on $BENCH_PICKER_IP (default 127.0.0.83)
# port 389 with COUNT computers (default 200000) and a certificate it makes
# for that address, then runs the benchmark's picker200k measure against it
# (BENCH_ONLY=picker200k): first rows and all rows after the click, ldapsearch
# with the same paged search as the baseline, resident memory and keystroke
# times. Writes the table to $BENCH_OUT (default build/bench-picker200k.md).
# Stops the responder on every way out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
ip="${BENCH_PICKER_IP:-127.0.0.83}"
scripts/build.sh "$root/build" plain tavimor_bench paged_responder

work="$(mktemp -d /tmp/tavimor-picker200k.XXXXXX)"
responder_pid=
stop_all() {
    [[ -n $responder_pid ]] && kill "$responder_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

"$root/build/paged_responder" "$ip" 389 "${2:-200000}" "$work" >"$work/responder.log" 2>&1 &
responder_pid=$!
for _ in $(seq 100); do
    grep -q ready "$work/responder.log" && break
    sleep 0.1
done
grep -q ready "$work/responder.log" || { cat "$work/responder.log" >&2; exit 1; }

# The responder takes any name and password; the program signs in over
# StartTLS as with a domain controller (no KDC: Kerberos is not tried).
export KRB5_CONFIG="$root/tests/fixtures/krb5-kdc-unreachable.conf"
export LDAPTLS_CACERT="$work/ca.pem"
DC_HOST="$ip" DC_BASEDN="DC=example,DC=com" DC_ADMIN="Administrator@example.com" DC_PASSWORD="bench-password" \
    DC_CA="$work/ca.pem" BENCH_WORK="$work" BENCH_RUNS="${1:-5}" BENCH_ONLY=picker200k \
    BENCH_OUT="${BENCH_OUT:-$root/build/bench-picker200k.md}" "$root/build/tavimor_bench"
