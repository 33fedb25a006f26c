#!/usr/bin/env bash
# The test domain controller as a CTest fixture (see tests/CMakeLists.txt).
#
#   tests/dc_fixture.sh setup DIR IP
#       Start a fresh domain controller in DIR on the loopback address IP with
#       scripts/dc.sh, unless one started by someone else runs in DIR already:
#       that one is used as it is. A server left running in DIR by an earlier,
#       interrupted fixture run is replaced by a fresh one (the tests use up
#       seeded state, such as locked accounts).
#   tests/dc_fixture.sh cleanup DIR
#       Stop the domain controller in DIR only if setup started it.
set -euo pipefail
dc_sh="$(cd "$(dirname "$0")/.." && pwd)/scripts/dc.sh"
marker=.started-by-ctest

usage() {
    echo "usage: $0 setup DIR IP | cleanup DIR" >&2
    exit 2
}

case ${1:-} in
    setup)
        [[ $# -eq 3 ]] || usage
        dir=$2 ip=$3
        if [[ -r $dir/dc.env && ! -e $dir/$marker ]] && "$dc_sh" status "$dir" >/dev/null; then
            echo "using the domain controller already running in $dir"
            exit 0
        fi
        "$dc_sh" start "$dir" "$ip"
        : >"$dir/$marker"
        ;;
    cleanup)
        [[ $# -eq 2 ]] || usage
        dir=$2
        if [[ -e $dir/$marker ]]; then
            "$dc_sh" stop "$dir"
            rm -f "$dir/$marker"
            echo "stopped the domain controller in $dir"
        else
            echo "left the domain controller in $dir alone (not started by this run)"
        fi
        ;;
    *) usage ;;
esac
