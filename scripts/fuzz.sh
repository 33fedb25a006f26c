#!/usr/bin/env bash
# Fuzzes the core's parsers of outside input with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the fuzz targets (fuzz/) with clang in build-fuzz and runs each for
# SECONDS (default 5), starting from its seed corpus in fuzz/corpus/<target>.
# Inputs found on the way go to build-fuzz/corpus, so the seeds in the
# repository stay as they are; an input that fails is kept in
# build-fuzz/findings and the script exits non-zero.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build-fuzz"
seconds="${1:-5}"
shift $(( $# > 0 ? 1 : 0 ))

"$root/scripts/install-deps.sh"

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMOR_FUZZ=ON
      -DCMAKE_CXX_COMPILER=clang++)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build_dir" "${args[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "$t"); done
cmake --build "$build_dir" "${build_targets[@]}" -- -j"$(nproc)"

mkdir -p "$build_dir/findings"
status=0
for target in "${targets[@]}"; do
    mkdir -p "$build_dir/corpus/$target"
    echo "== $target: $seconds s"
    if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
         "$build_dir/fuzz/$target" "$build_dir/corpus/$target" "$root/fuzz/corpus/$target" \
         -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
         -artifact_prefix="$build_dir/findings/$target-" -print_final_stats=1 \
         >"$build_dir/$target.log" 2>&1; then
        tail -n 60 "$build_dir/$target.log"
        echo "FAILED: $target (input kept in $build_dir/findings)"
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$build_dir/$target.log" || true
    fi
done
exit "$status"
