#!/usr/bin/env bash
# Benchmarks against a large seeded domain on 127.0.0.3:
#   bench/run.sh [RUNS]
# Starts its own domain controller, seeds 5,000 users, 5,000 computers and
# large groups (a few minutes), runs bench/tavimor_bench.cpp and prints the
# ratios to the baseline; stops the domain controller on every way out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/build.sh "$root/build" plain tavimor_bench

work="$(mktemp -d /tmp/tavimor-bench.XXXXXX)"
stop_dc() { "$root/scripts/dc.sh" stop "$work/dc" || true; rm -rf "$work"; }
trap stop_dc EXIT
trap 'exit 130' INT TERM

scripts/dc.sh start "$work/dc" 127.0.0.3
bench/seed_large.sh "$work/dc"
# shellcheck disable=SC1091
source "$work/dc/dc.env"
export LDAPTLS_CACERT=$DC_CA
BENCH_WORK="$work" BENCH_RUNS="${1:-3}" "$root/build/tavimor_bench"
