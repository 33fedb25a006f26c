#!/usr/bin/env bash
# Benchmarks against a large seeded domain:
#   bench/run.sh [RUNS]
#   BENCH_ONLY=startup bench/run.sh     # start-up only: no domain controller, a minute or two
# Starts its own domain controller on $BENCH_DC_IP (default 127.0.0.3) and
# seeds 5,000 users, 20,000 computers and large groups (bench/seed_large.sh:
# 27 minutes on the shared 2-core machine). BENCH_SEED=bulk seeds only what
# the bulk membership and move rows need (1,000 users, 1,000 computers and the
# target group, about a minute); it is the default when BENCH_ONLY names no
# other measure. Starts a relay on
# $BENCH_DC_IP:10389 that adds 5 ms each way (a 10 ms round trip; the DC's
# certificate names the DC's address, so StartTLS through it verifies as it
# does directly). Runs bench/tavimor_bench.cpp (about 35 minutes with
# RUNS=3), which prints every measure beside its baselines and goals and
# writes the table as Markdown to $BENCH_OUT (default
# build/bench-results.md). Stops the relay and the domain controller on every
# way out.
#
# BENCH_DC_DIR=DIR keeps the domain controller in DIR instead: started and
# seeded when DIR holds none, reused as it is when one runs there, and left
# running afterwards (scripts/dc.sh stop DIR ends it), so that several runs,
# or several builds of the program, are measured against one seeded domain.
# BENCH_PROGRAM names another build of tavimor_bench to run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh "$root/build" plain tavimor_bench latency_relay

# Start-up alone (BENCH_ONLY=startup) needs no domain controller.
if [[ ${BENCH_ONLY:-} == startup ]]; then
    BENCH_OUT="${BENCH_OUT:-$root/build/bench-results.md}" exec "$root/build/tavimor_bench"
fi

dc_ip=${BENCH_DC_IP:-127.0.0.3}
only=${BENCH_ONLY:-}
bulk_only=
[[ -n $only ]] && [[ -z $(tr , '\n' <<<"$only" | grep -vx -e membership -e moves) ]] && bulk_only=1
seed=${BENCH_SEED:-$([[ -n $bulk_only ]] && echo bulk || echo full)}
work="$(mktemp -d /tmp/tavimor-bench.XXXXXX)"
dc_dir=${BENCH_DC_DIR:-$work/dc}
relay_pid=
stop_all() {
    [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null || true
    [[ -n ${BENCH_DC_DIR:-} ]] || "$root/scripts/dc.sh" stop "$dc_dir" || true
    rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if [[ -n ${BENCH_DC_DIR:-} ]] && scripts/dc.sh status "$dc_dir" >/dev/null 2>&1; then
    echo "using the domain controller already running in $dc_dir"
else
    scripts/dc.sh start "$dc_dir" "$dc_ip"
    bench/seed_large.sh "$dc_dir" "$seed"
fi
# shellcheck disable=SC1091
source "$dc_dir/dc.env"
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
    BENCH_OUT="${BENCH_OUT:-$root/build/bench-results.md}" "${BENCH_PROGRAM:-$root/build/tavimor_bench}"
