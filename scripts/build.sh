#!/usr/bin/env bash
# Configures and builds Tavimor.
#   scripts/build.sh [BUILD_DIR] [plain|asan] [TARGET...]
# asan builds with AddressSanitizer and UndefinedBehaviorSanitizer; without
# targets everything is built (program, tests, tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
mode="${2:-plain}"
shift $(( $# > 2 ? 2 : $# ))

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[ "$mode" = "asan" ] && args+=(-DTAVIMOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)

cmake -S "$root" -B "$build_dir" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}" -- -j"$(nproc)"
