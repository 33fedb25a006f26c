#!/usr/bin/env bash
# Benchmarks against a large seeded domain on 127.0.0.3:
#   bench/run.sh [RUNS]
#   BENCH_ONLY=startup bench/run.sh     # start-up only: no domain controller, a minute or two
# Starts its own domain controller and seeds 5,000 users, 20,000 computers
# and large groups (bench/seed_large.sh: 27 minutes on the shared 2-core
# machine). Starts a relay on 127.0.0.3:10389 that adds 5 ms each way (a 10 ms
# round trip; the DC's certificate names 127.0.0.3, so StartTLS through it
# verifies as it does directly). Runs bench/tavimor_bench.cpp (about 35
# minutes with RUNS=3 while the program works one name at a time), which
# prints every measure beside its baselines and goals and writes the table as
# Markdown to $BENCH_OUT (default build/bench-results.md). Stops the relay
# and the domain controller on every way out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh "$root/build" plain tavimor_bench latency_relay

# Start-up alone (BENCH_ONLY=startup) needs no domain controller.
if [[ ${BENCH_ONLY:-} == startup ]]; then
    BENCH_OUT="${BENCH_OUT:-$root/build/bench-results.md}" exec "$root/build/tavimor_bench"
fi

work="$(mktemp -d /tmp/tavimor-bench.XXXXXX)"
relay_pid=
stop_all() {
    [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null || true
    "$root/scripts/dc.sh" stop "$work/dc" || true
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

scripts/dc.sh start "$work/dc" 127.0.0.3
bench/seed_large.sh "$work/dc"
# shellcheck disable=SC1091
source "$work/dc/dc.env"
export LDAPTLS_CACERT=$DC_CA

link_port=10389
"$root/build/latency_relay" "$DC_HOST" "$link_port" "$DC_HOST" 389 5 >"$work/relay.log" 2>&1 &
relay_pid=$!
for _ in $(seq 50); do
    grep -q ready "$work/relay.log" && break
    sleep 0.1
done
grep -q ready "$work/relay.log" || { cat "$work/relay.log" >&2; exit 1; }

BENCH_WORK="$work" BENCH_RUNS="${1:-3}" BENCH_LINK="$DC_HOST:$link_port" BENCH_LINK_MS=10 \
    BENCH_OUT="${BENCH_OUT:-$root/build/bench-results.md}" "$root/build/tavimor_bench"
