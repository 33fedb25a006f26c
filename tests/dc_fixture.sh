#!/usr/bin/env bash
# The test domain controller as a CTest fixture (see tests/CMakeLists.txt).
#
#   tests/dc_fixture.sh setup DIR IP
#       Start a fresh domain controller in DIR on the loopback address IP with
#       scripts/dc.sh, unless one started by someone else runs in DIR already:
#       that one is used as it is. A server left running in DIR by an earlier,
#       interrupted fixture run is replaced by a fresh one (the tests use up
#       seeded state, such as locked accounts).
#   tests/dc_fixture.sh setup DIR IP1 IP2
#       The same for the domain of two domain controllers (scripts/two-dcs.sh).
#   tests/dc_fixture.sh cleanup DIR
#       Stop the domain controller(s) in DIR only if setup started them.
set -euo pipefail
scripts="$(cd "$(dirname "$0")/.." && pwd)/scripts"
marker=.started-by-ctest

usage() {
    echo "usage: $0 setup DIR IP [IP2] | cleanup DIR" >&2
    exit 2
}

case ${1:-} in
    setup)
        [[ $# -eq 3 || $# -eq 4 ]] || usage
        dir=$2
        shift 2
        dc_sh=$scripts/dc.sh env_file=$dir/dc.env
        if [[ $# -eq 2 ]]; then
            dc_sh=$scripts/two-dcs.sh env_file=$dir/two-dc.env
        fi
        if [[ -r $env_file && ! -e $dir/$marker ]] && "$dc_sh" status "$dir" >/dev/null; then
            echo "using the domain controller already running in $dir"
            exit 0
        fi
        "$dc_sh" start "$dir" "$@"
        : >"$dir/$marker"
        ;;
    cleanup)
        [[ $# -eq 2 ]] || usage
        dir=$2
        dc_sh=$scripts/dc.sh
        [[ -e $dir/.tavimor-two-dc ]] && dc_sh=$scripts/two-dcs.sh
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
