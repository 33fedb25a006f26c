#!/usr/bin/env bash
# A throwaway Active Directory domain of two Samba domain controllers, for
# tests of discovery and failover and for trying the program by hand.
#
#   scripts/two-dcs.sh start DIR IP1 IP2
#       Provision a fresh domain ad.example.org (AD.EXAMPLE.ORG, ADORG,
#       DC=ad,DC=example,DC=org) into DIR (wiped first): dc1.ad.example.org
#       on the loopback address IP1 with Samba's own DNS, dc2.ad.example.org
#       joined on IP2, both replicating each other. Everything runs in one
#       mount namespace pinned at DIR/mntns, in which /etc/resolv.conf names
#       both DCs' DNS servers, /etc/hosts names both DCs and /etc/krb5.conf
#       names the realm with both KDCs; the host's own files stay untouched.
#       Seeds tests/fixtures/seed.ldif (moved into this domain), sets an
#       account lockout policy and writes DIR/two-dc.env.
#   scripts/two-dcs.sh stop DIR
#       Stop both servers and release the namespace.
#   scripts/two-dcs.sh status DIR
#       Exit 0 if both servers run, 1 if not.
#   scripts/two-dcs.sh stop-dc DIR 1|2
#   scripts/two-dcs.sh start-dc DIR 1|2
#       Stop or start one of them (start-dc waits until its LDAP port answers).
#   scripts/two-dcs.sh run DIR -- CMD [ARGS...]
#       Run CMD inside the namespace in the current folder; its exit code is ours.
#   scripts/two-dcs.sh replicate DIR [all]
#       Replicate the domain's naming context (with `all`: all five) both
#       ways now, rather than waiting for Samba to do it (which can take
#       minutes on a loaded machine).
#
# DIR/two-dc.env (source it) exports:
#   TWO_DC_DOMAIN TWO_DC_REALM TWO_DC_NETBIOS TWO_DC_BASEDN TWO_DC_ADMIN
#   TWO_DC_PASSWORD TWO_DC_USER_PASSWORD (of the seeded users) TWO_DC_CA
#   TWO_DC1_HOST TWO_DC2_HOST TWO_DC1_IP TWO_DC2_IP TWO_DC_DIR TWO_DC_MNTNS
#   TWO_DC1_SMBCONF TWO_DC2_SMBCONF TWO_DC_KRB5_CONFIG (the namespace's
#   /etc/krb5.conf as seen from outside) TWO_DC_LOCKOUT_THRESHOLD
#   TWO_DC_LOCKOUT_MINUTES
#
# Names resolve only inside the namespace: run every client there (`run`).
# Tool output goes to DIR/logs; on success one line is printed.
set -euo pipefail

DNSDOMAIN=ad.example.org
REALM=AD.EXAMPLE.ORG
NETBIOS=ADORG
BASEDN=DC=ad,DC=example,DC=org
ADMIN=Administrator@$DNSDOMAIN
LOCKOUT_THRESHOLD=5
LOCKOUT_MINUTES=5
MARKER=.tavimor-two-dc
NCS=("$BASEDN" "CN=Configuration,$BASEDN" "CN=Schema,CN=Configuration,$BASEDN"
    "DC=DomainDnsZones,$BASEDN" "DC=ForestDnsZones,$BASEDN")

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FIXTURES=$ROOT/tests/fixtures
# shellcheck source=/dev/null
source "$ROOT/scripts/dc-common.sh"

die() {
    echo "two-dcs.sh: $*" >&2
    exit 1
}

usage() {
    cat >&2 <<USAGE
usage: $0 start DIR IP1 IP2 | stop DIR | status DIR
       $0 stop-dc DIR 1|2 | start-dc DIR 1|2 | replicate DIR [all]
       $0 run DIR -- CMD [ARGS...]
USAGE
    exit 2
}

seconds_since() {
    awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.1f", b-a}'
}

abs_dir() {
    [[ -n ${1:-} ]] || usage
    local d
    d=$(realpath -m -- "$1")
    # smb.conf lists and mountinfo cannot carry these
    [[ $d =~ ^[A-Za-z0-9/._+-]+$ ]] || die "DIR may hold only letters, digits and / . _ + - (got '$d')"
    printf '%s\n' "$d"
}

dc_number() {
    [[ ${1:-} == 1 || ${1:-} == 2 ]] || usage
    printf '%s\n' "$1"
}

# --- the namespace ---------------------------------------------------------

is_mounted() {
    awk -v p="$1" '$5 == p { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# True when this script runs inside the namespace (a test run by `run` that
# stops, starts or replicates a DC): only there is /etc our overlay.
inside_ns() {
    local line
    while read -r line; do
        [[ $line == *" /etc "*" overlay "*"upperdir=$1/etc-upper,"* ]] && return 0
    done </proc/self/mountinfo
    return 1
}

ns_pinned() {
    is_mounted "$1/mntns"
}

ns_usable() {
    ns_pinned "$1" || inside_ns "$1"
}

# Run a command inside the namespace, in the current folder.
in_ns() {
    local dir=$1
    shift
    if inside_ns "$dir"; then
        "$@"
    else
        nsenter --mount="$dir/mntns" --wd="$PWD" -- "$@"
    fi
}

# The same for samba-tool acting as the administrator (-U ADORG\Administrator -N):
# the password goes through its environment, not its command line.
admin_in_ns() {
    PASSWD=$TWO_DC_PASSWORD in_ns "$@"
}

# A pinned namespace cannot sit on a shared mount (the kernel refuses a bind
# that would propagate into the namespace itself): give DIR a private mount
# of its own where it lies on one.
make_pin_point() {
    local dir=$1 prop
    prop=$(findmnt -n -o PROPAGATION --target "$dir" 2>/dev/null || true)
    if [[ $prop == shared* ]]; then
        mount --bind "$dir" "$dir"
        mount --make-private "$dir"
        : >"$dir/.self-bound"
    fi
}

# Pin a new namespace whose /etc is the host's with our resolv.conf, hosts
# and krb5.conf laid over it (an overlay, so that files the host lacks, such
# as krb5.conf, can be added too).
make_ns() {
    local dir=$1 holder i try
    make_pin_point "$dir"
    : >"$dir/mntns"
    # A holder process makes the namespace; it is pinned once the holder has
    # made its mounts private (it runs sleep by then). Where / is a shared
    # mount, the kernel refuses the pin now and then: a new holder then.
    for ((try = 1; try <= 5; try++)); do
        unshare --mount --propagation private sleep 300 &
        holder=$!
        for ((i = 0; i < 100; i++)); do
            [[ $(readlink "/proc/$holder/exe" 2>/dev/null) == */sleep ]] && break
            sleep 0.05
        done
        if mount --bind "/proc/$holder/ns/mnt" "$dir/mntns" 2>>"$dir/logs/mntns.log"; then
            kill "$holder"
            wait "$holder" 2>/dev/null || true
            in_ns "$dir" mount -t overlay tavimor-two-dc \
                -o "lowerdir=/etc,upperdir=$dir/etc-upper,workdir=$dir/etc-work" /etc
            return
        fi
        kill "$holder"
        wait "$holder" 2>/dev/null || true
        sleep 0.2
    done
    show_log "$dir/logs/mntns.log"
    return 1
}

# --- one domain controller -------------------------------------------------

dc_conf() {
    printf '%s/dc%s/etc/smb.conf\n' "$1" "$2"
}

dc_pidfile() {
    printf '%s/dc%s/run/samba.pid\n' "$1" "$2"
}

dc_pid() {
    tr -dc 0-9 2>/dev/null <"$(dc_pidfile "$1" "$2")" || true
}

dc_ip() {
    local dir=$1 n=$2
    sed -n "s/^dc$n //p" "$dir/ips" 2>/dev/null
}

# Processes of the given sessions (samba -D makes its master a session
# leader; its workers and helpers stay in that session).
session_members() {
    local stat rest p s sid
    for p in /proc/[0-9]*; do
        { read -r stat <"$p/stat"; } 2>/dev/null || continue
        rest=${stat##*) }
        # fields after the command: state ppid pgrp session
        read -r _ _ _ s _ <<<"$rest"
        for sid in "$@"; do
            [[ $s == "$sid" ]] && printf '%s\n' "${p#/proc/}"
        done
    done
    return 0
}

# Processes inside the namespace pinned at the given file.
ns_members() {
    local pin=$1 p
    for p in /proc/[0-9]*; do
        [[ $p/ns/mnt -ef $pin ]] && printf '%s\n' "${p#/proc/}"
    done
    return 0
}

# Wait up to TENTHS tenths of a second for the given pids to end.
wait_gone() {
    local tenths=$1 p i left
    shift
    for ((i = 0; i < tenths; i++)); do
        left=0
        for p in "$@"; do
            alive "$p" && left=1
        done
        ((left)) || return 0
        sleep 0.1
    done
    return 1
}

# TERM the given pids, wait up to 10 s, then KILL what is left.
end_pids() {
    (($#)) || return 0
    kill -TERM "$@" 2>/dev/null || true
    wait_gone 100 "$@" && return 0
    kill -KILL "$@" 2>/dev/null || true
    wait_gone 30 "$@" || true
}

# Stop the given DCs (1, 2 or both at once), their workers and helpers.
stop_dcs() {
    local dir=$1 n pid masters=() all=()
    shift
    for n in "$@"; do
        pid=$(dc_pid "$dir" "$n")
        is_samba "$pid" && masters+=("$pid")
    done
    if ((${#masters[@]})); then
        mapfile -t all < <(session_members "${masters[@]}")
        end_pids "${all[@]}"
    fi
    for n in "$@"; do
        rm -f "$(dc_pidfile "$dir" "$n")"
    done
}

wait_ports() {
    local ip=$1 limit=$2 what=$3 port i ok
    shift 3
    for ((i = 0; i < limit * 10; i++)); do
        ok=1
        for port in "$@"; do
            port_open "$ip" "$port" || { ok=0; break; }
        done
        ((ok)) && return 0
        sleep 0.1
    done
    echo "two-dcs.sh: $what did not open $ip ports $* within $limit s" >&2
    return 1
}

start_dc() {
    local dir=$1 n=$2 ip
    ip=$(dc_ip "$dir" "$n")
    [[ -n $ip ]] || die "no address for dc$n in $dir/ips"
    if is_samba "$(dc_pid "$dir" "$n")"; then
        return 0
    fi
    if port_open "$ip" 389; then
        die "something else listens on $ip:389"
    fi
    if ! in_ns "$dir" samba -D -s "$(dc_conf "$dir" "$n")" \
        </dev/null >>"$dir/logs/dc$n.out" 2>&1; then
        show_log "$dir/logs/dc$n.out"
        die "dc$n did not start (see $dir/logs)"
    fi
    if ! wait_ports "$ip" 120 "dc$n" 389 636 88 53 135; then
        show_log "$dir/logs/dc$n.out"
        show_log "$dir/logs/dc$n.samba"
        return 1
    fi
    is_samba "$(dc_pid "$dir" "$n")" || die "dc$n runs but wrote no pid to $(dc_pidfile "$dir" "$n")"
}

# --- set-up steps ----------------------------------------------------------

make_tls() {
    local tls=$1 ip1=$2 ip2=$3 n ip
    (
        cd "$tls"
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
            -keyout ca.key -out ca.pem -subj "/O=Tavimor Test/CN=Tavimor Two-DC Test CA" \
            -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign,cRLSign
        for n in 1 2; do
            ip=$ip1
            [[ $n == 2 ]] && ip=$ip2
            openssl req -newkey rsa:2048 -nodes -sha256 \
                -keyout "dc$n.key" -out "dc$n.csr" -subj "/O=Tavimor Test/CN=dc$n.$DNSDOMAIN"
            printf '%s\n' \
                "subjectAltName=DNS:dc$n.$DNSDOMAIN,IP:$ip" \
                "basicConstraints=critical,CA:FALSE" \
                "keyUsage=critical,digitalSignature,keyEncipherment" \
                "extendedKeyUsage=serverAuth" >"dc$n.ext"
            openssl x509 -req -sha256 -days 3650 -in "dc$n.csr" -CA ca.pem -CAkey ca.key \
                -set_serial "0x$(openssl rand -hex 8)" -extfile "dc$n.ext" -out "dc$n.pem"
            rm -f "dc$n.csr" "dc$n.ext"
        done
        chmod 600 ./*.key
    )
}

# Our settings at the top of [global]; the provisioned forwarder goes (the
# DC would forward to itself, and nothing must leave loopback).
patch_smbconf() {
    local dir=$1 n=$2 ip=$3 ip1=$4 conf d tmp
    conf=$(dc_conf "$dir" "$n")
    d=$dir/dc$n
    tmp=$conf.new
    mkdir -p "$d/run"
    awk -v d="$d" -v dir="$dir" -v n="$n" -v ip="$ip" -v ip1="$ip1" -v conf="$conf" '
        /^[[:space:]]*(dns forwarder|log file|server services)[[:space:]]*=/ { next }
        { print }
        /^\[global\]/ && !done {
            print "\tdsdb:schema update allowed = true"
            print "\tpid directory = " d "/run"
            print "\tncalrpc dir = " d "/run/ncalrpc"
            print "\twinbindd socket directory = " d "/run/winbindd"
            print "\tntp signd socket directory = " d "/run/ntp_signd"
            print "\tlog file = " dir "/logs/dc" n ".%m"
            print "\tserver services = rpc, ldap, cldap, kdc, drepl, kcc, dnsupdate, dns"
            # Loopback addresses are left out of DNS registration by default;
            # the records go to DC1, from which DC2 and clients learn them.
            print "\tdns update command = /usr/sbin/samba_dnsupdate --use-samba-tool --current-ip=" ip " --rpc-server-ip=" ip1 " -s " conf
            print "\ttls enabled = yes"
            print "\ttls certfile = " dir "/tls/dc" n ".pem"
            print "\ttls keyfile = " dir "/tls/dc" n ".key"
            print "\ttls cafile = " dir "/tls/ca.pem"
            done = 1
        }
    ' "$conf" >"$tmp"
    mv "$tmp" "$conf"
}

write_resolv() {
    local dir=$1
    shift
    local ip
    {
        echo "search $DNSDOMAIN"
        for ip in "$@"; do
            echo "nameserver $ip"
        done
        echo "options timeout:1 attempts:2"
    } >"$dir/resolv.conf.new"
}

# Run a step inside the namespace with a time cap, retrying; output to LOG.
# With AS_ADMIN=1 in its environment, samba-tool finds the admin's password.
retry_in_ns() {
    local tries=$1 cap=$2 log=$3 dir=$4 i
    shift 4
    for ((i = 1; i <= tries; i++)); do
        if [[ ${AS_ADMIN:-} == 1 ]]; then
            if PASSWD=$TWO_DC_PASSWORD in_ns "$dir" timeout -k 5 "$cap" "$@" >>"$log" 2>&1; then
                return 0
            fi
        elif in_ns "$dir" timeout -k 5 "$cap" "$@" >>"$log" 2>&1; then
            return 0
        fi
        echo "(try $i of $tries failed)" >>"$log"
        sleep 1
    done
    return 1
}

# Pull the given naming contexts (all five when none is given) from the
# other DC, both directions at once.
replicate_ncs() {
    local dir=$1 log=$2 nc ncs=("${@:3}")
    local dc1=dc1.$DNSDOMAIN dc2=dc2.$DNSDOMAIN to1 to2
    ((${#ncs[@]})) || ncs=("${NCS[@]}")
    for nc in "${ncs[@]}"; do
        AS_ADMIN=1 retry_in_ns 3 60 "$log" "$dir" \
            samba-tool drs replicate "$dc2" "$dc1" "$nc" -U "$NETBIOS\\Administrator" -N -s "$(dc_conf "$dir" 2)" &
        to2=$!
        AS_ADMIN=1 retry_in_ns 3 60 "$log" "$dir" \
            samba-tool drs replicate "$dc1" "$dc2" "$nc" -U "$NETBIOS\\Administrator" -N -s "$(dc_conf "$dir" 1)" &
        to1=$!
        wait "$to2" || { wait "$to1" || true; return 1; }
        wait "$to1" || return 1
    done
}

# --- commands --------------------------------------------------------------

cmd_stop() {
    local dir rest=()
    dir=$(abs_dir "${1:-}")
    [[ -d $dir ]] || return 0
    if inside_ns "$dir"; then
        die "stop from outside the namespace (it ends everything inside it)"
    fi
    stop_dcs "$dir" 1 2
    if ns_pinned "$dir"; then
        # anything still inside our namespace is ours (helpers, clients of `run`)
        mapfile -t rest < <(ns_members "$dir/mntns")
        end_pids "${rest[@]}"
        umount "$dir/mntns" || die "cannot release the namespace at $dir/mntns"
    fi
    if [[ -e $dir/.self-bound ]] && is_mounted "$dir"; then
        umount "$dir" || die "cannot unmount $dir"
    fi
    rm -f "$dir/.self-bound"
}

cmd_status() {
    local dir n pid ok=0
    dir=$(abs_dir "${1:-}")
    for n in 1 2; do
        pid=$(dc_pid "$dir" "$n")
        if is_samba "$pid"; then
            echo "dc$n running (pid $pid)"
        else
            echo "dc$n not running"
            ok=1
        fi
    done
    ns_usable "$dir" || { echo "namespace not pinned"; ok=1; }
    return $ok
}

cmd_stop_dc() {
    local dir n
    dir=$(abs_dir "${1:-}")
    n=$(dc_number "${2:-}")
    stop_dcs "$dir" "$n"
}

cmd_start_dc() {
    local dir n
    dir=$(abs_dir "${1:-}")
    n=$(dc_number "${2:-}")
    ns_usable "$dir" || die "no namespace at $dir/mntns (run start first)"
    start_dc "$dir" "$n" || die "dc$n did not come up"
}

cmd_run() {
    local dir
    dir=$(abs_dir "${1:-}")
    [[ ${2:-} == -- && $# -ge 3 ]] || usage
    shift 2
    ns_usable "$dir" || die "no namespace at $dir/mntns (run start first)"
    if inside_ns "$dir"; then
        exec "$@"
    fi
    exec nsenter --mount="$dir/mntns" --wd="$PWD" -- "$@"
}

cmd_replicate() {
    local dir
    dir=$(abs_dir "${1:-}")
    [[ -r $dir/two-dc.env ]] || die "no $dir/two-dc.env (run start first)"
    # shellcheck source=/dev/null
    source "$dir/two-dc.env"
    ns_usable "$dir" || die "no namespace at $dir/mntns"
    local ncs=("$BASEDN")
    case ${2:-} in
        "") ;;
        all) ncs=() ;;
        *) usage ;;
    esac
    if ! replicate_ncs "$dir" "$dir/logs/replicate.log" "${ncs[@]}"; then
        show_log "$dir/logs/replicate.log"
        die "replication failed (see $dir/logs/replicate.log)"
    fi
}

cmd_start() {
    [[ $# -eq 3 ]] || usage
    local dir ip1=$2 ip2=$3 t0 f ok=0
    dir=$(abs_dir "$1")
    t0=$EPOCHREALTIME

    for f in "$ip1" "$ip2"; do
        [[ $f =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
            die "addresses must be loopback addresses (127.x.x.x), got '$f'"
    done
    [[ $ip1 != "$ip2" ]] || die "the two domain controllers need two addresses"
    [[ $(id -u) == 0 ]] || die "needs root (mount namespace, DNS on port 53)"
    for f in samba samba-tool ldapadd ldapsearch openssl iconv unshare nsenter findmnt timeout kinit; do
        command -v "$f" >/dev/null || die "$f not found (scripts/install-deps.sh installs what is needed)"
    done
    [[ -r $FIXTURES/seed.ldif ]] || die "fixtures missing under $FIXTURES"

    wipe_own_dir "$dir" "$MARKER" two-dcs.sh
    for f in "$ip1" "$ip2"; do
        if port_open "$f" 389 || port_open "$f" 53; then
            die "something already listens on $f:389 or $f:53"
        fi
    done

    mkdir -p "$dir"/{logs,tls,etc-upper,etc-work,dc1,dc2}
    : >"$dir/$MARKER"
    printf 'dc1 %s\ndc2 %s\n' "$ip1" "$ip2" >"$dir/ips"
    local logs=$dir/logs conf1 conf2
    conf1=$(dc_conf "$dir" 1)
    conf2=$(dc_conf "$dir" 2)

    TWO_DC_PASSWORD=$(gen_password)
    local user_pw
    user_pw=$(gen_password)

    # From here on a failure leaves nothing running and nothing mounted.
    # shellcheck disable=SC2317
    on_exit() {
        if [[ $ok != 1 ]]; then
            cmd_stop "$dir" || true
        fi
    }
    trap on_exit EXIT
    trap 'exit 130' INT TERM HUP

    make_tls "$dir/tls" "$ip1" "$ip2" >"$logs/tls.log" 2>&1 &
    local tls_job=$!

    # The namespace's view of /etc: only DC1 exists yet.
    local up=$dir/etc-upper
    {
        cat /etc/hosts 2>/dev/null || echo "127.0.0.1 localhost"
        echo "$ip1 dc1.$DNSDOMAIN dc1"
        echo "$ip2 dc2.$DNSDOMAIN dc2"
    } >"$up/hosts"
    write_resolv "$dir" "$ip1"
    mv "$dir/resolv.conf.new" "$up/resolv.conf"
    cat >"$up/krb5.conf" <<KRB5
[libdefaults]
    default_realm = $REALM
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
[realms]
    $REALM = {
        kdc = $ip1
        kdc = $ip2
        admin_server = $ip1
    }
[domain_realm]
    .$DNSDOMAIN = $REALM
    $DNSDOMAIN = $REALM
KRB5
    make_ns "$dir" || die "cannot make the mount namespace at $dir/mntns"

    local t=$EPOCHREALTIME
    if ! in_ns "$dir" samba-tool domain provision \
        --targetdir="$dir/dc1" --realm="$REALM" --domain="$NETBIOS" \
        --server-role=dc --dns-backend=SAMBA_INTERNAL --use-rfc2307 \
        --host-name=dc1 --host-ip="$ip1" --adminpass="$TWO_DC_PASSWORD" \
        --option="interfaces=$ip1/8" --option="bind interfaces only=yes" \
        --option="netbios name=DC1" \
        >"$logs/provision.log" 2>&1; then
        show_log "$logs/provision.log"
        die "provisioning dc1 failed (see $logs/provision.log)"
    fi
    echo "provision $(seconds_since "$t") s" >>"$logs/times"
    if ! wait "$tls_job"; then
        show_log "$logs/tls.log"
        die "certificate generation failed (see $logs/tls.log)"
    fi
    patch_smbconf "$dir" 1 "$ip1" "$ip1"

    # The lockout policy replicates to DC2 with the join.
    if ! in_ns "$dir" samba-tool domain passwordsettings set -s "$conf1" \
        --account-lockout-threshold="$LOCKOUT_THRESHOLD" \
        --account-lockout-duration="$LOCKOUT_MINUTES" \
        --reset-account-lockout-after="$LOCKOUT_MINUTES" >"$logs/policy.log" 2>&1; then
        show_log "$logs/policy.log"
        die "setting the lockout policy failed"
    fi

    t=$EPOCHREALTIME
    start_dc "$dir" 1 || die "dc1 did not come up (see $logs)"
    echo "start dc1 $(seconds_since "$t") s" >>"$logs/times"

    t=$EPOCHREALTIME
    if ! admin_in_ns "$dir" samba-tool domain join "$DNSDOMAIN" DC \
        --server="dc1.$DNSDOMAIN" -U "$NETBIOS\\Administrator" -N \
        --targetdir="$dir/dc2" --dns-backend=SAMBA_INTERNAL \
        --option="interfaces=$ip2/8" --option="bind interfaces only=yes" \
        --option="netbios name=DC2" \
        >"$logs/join.log" 2>&1; then
        show_log "$logs/join.log"
        die "joining dc2 failed (see $logs/join.log)"
    fi
    echo "join $(seconds_since "$t") s" >>"$logs/times"
    patch_smbconf "$dir" 2 "$ip2" "$ip1"

    t=$EPOCHREALTIME
    start_dc "$dir" 2 || die "dc2 did not come up (see $logs)"
    echo "start dc2 $(seconds_since "$t") s" >>"$logs/times"

    # DC2's records (its NTDS GUID alias above all: replication looks it up)
    # now, rather than when its update service gets to it.
    t=$EPOCHREALTIME
    local n ip
    for n in 1 2; do
        ip=$ip1
        [[ $n == 2 ]] && ip=$ip2
        if ! retry_in_ns 3 60 "$logs/dnsupdate.log" "$dir" /usr/sbin/samba_dnsupdate \
            --use-samba-tool --current-ip="$ip" --rpc-server-ip="$ip1" -s "$(dc_conf "$dir" "$n")"; then
            show_log "$logs/dnsupdate.log"
            die "registering dc$n in DNS failed (see $logs/dnsupdate.log)"
        fi
    done
    write_resolv "$dir" "$ip1" "$ip2"
    in_ns "$dir" cp "$dir/resolv.conf.new" /etc/resolv.conf
    rm -f "$dir/resolv.conf.new"
    echo "dns $(seconds_since "$t") s" >>"$logs/times"

    # The replication topology; the first try on DC1 can hang.
    t=$EPOCHREALTIME
    for n in 1 2; do
        if ! AS_ADMIN=1 retry_in_ns 5 20 "$logs/kcc.log" "$dir" \
            samba-tool drs kcc "dc$n.$DNSDOMAIN" -U "$NETBIOS\\Administrator" -N -s "$(dc_conf "$dir" "$n")"; then
            show_log "$logs/kcc.log"
            die "kcc on dc$n failed (see $logs/kcc.log)"
        fi
    done
    echo "kcc $(seconds_since "$t") s" >>"$logs/times"

    # Service principals for LDAP by each DC's full name (Kerberos binds).
    # DC2 adds its own names once it runs (samba_spnupdate), and they can
    # reach DC1 by replication between the look and the add, which then
    # refuses a name already held: look again before giving up.
    local spn spns try
    for n in 1 2; do
        spn="ldap/dc$n.$DNSDOMAIN"
        for try in 1 2 3 4 5; do
            spns=$(in_ns "$dir" samba-tool spn list "DC$n\$" -s "$conf1" 2>>"$logs/kerberos.log") || true
            grep -qix "[[:space:]]*$spn" <<<"$spns" && break
            if [[ $try == 5 ]]; then
                show_log "$logs/kerberos.log"
                die "adding $spn failed (see $logs/kerberos.log)"
            fi
            in_ns "$dir" samba-tool spn add "$spn" "DC$n\$" -s "$conf1" >>"$logs/kerberos.log" 2>&1 ||
                sleep 1
        done
    done

    # Seed data, moved into this domain, over LDAPS (unicodePwd needs it);
    # without the LAPS attributes, which this domain's schema lacks.
    t=$EPOCHREALTIME
    local pw64
    pw64=$(unicode_pwd "$user_pw")
    if ! sed -e '/^ms-Mcs-/d' -e '/^msLAPS-/d' \
        -e "s|DC=example,DC=com|$BASEDN|g" -e "s|example\.com|$DNSDOMAIN|g" \
        -e "s|@USER_PASSWORD@|$pw64|g" "$FIXTURES/seed.ldif" |
        in_ns "$dir" env LDAPTLS_CACERT="$dir/tls/ca.pem" LDAPTLS_REQCERT=demand \
            ldapadd -H "ldaps://dc1.$DNSDOMAIN" -x -D "$ADMIN" -y /dev/fd/3 \
            3< <(printf '%s' "$TWO_DC_PASSWORD") >"$logs/seed.log" 2>&1; then
        show_log "$logs/seed.log"
        die "seeding failed (see $logs/seed.log)"
    fi
    echo "seed $(seconds_since "$t") s" >>"$logs/times"

    t=$EPOCHREALTIME
    if ! replicate_ncs "$dir" "$logs/replicate.log"; then
        show_log "$logs/replicate.log"
        die "replication failed (see $logs/replicate.log)"
    fi
    echo "replicate $(seconds_since "$t") s" >>"$logs/times"

    # Each DC answers LDAPS under its own name with the test CA.
    for n in 1 2; do
        if ! in_ns "$dir" env LDAPTLS_CACERT="$dir/tls/ca.pem" LDAPTLS_REQCERT=demand \
            ldapsearch -H "ldaps://dc$n.$DNSDOMAIN" -x -D "$ADMIN" -y /dev/fd/3 \
            -b "OU=Staff,$BASEDN" -s base dn 3< <(printf '%s' "$TWO_DC_PASSWORD") \
            >>"$logs/verify.log" 2>&1; then
            show_log "$logs/verify.log"
            die "LDAPS check against dc$n failed (see $logs/verify.log)"
        fi
    done

    {
        echo "export TWO_DC_DOMAIN='$DNSDOMAIN'"
        echo "export TWO_DC_REALM='$REALM'"
        echo "export TWO_DC_NETBIOS='$NETBIOS'"
        echo "export TWO_DC_BASEDN='$BASEDN'"
        echo "export TWO_DC_ADMIN='$ADMIN'"
        echo "export TWO_DC_PASSWORD='$TWO_DC_PASSWORD'"
        echo "export TWO_DC_USER_PASSWORD='$user_pw'"
        echo "export TWO_DC_CA='$dir/tls/ca.pem'"
        echo "export TWO_DC1_HOST='dc1.$DNSDOMAIN'"
        echo "export TWO_DC2_HOST='dc2.$DNSDOMAIN'"
        echo "export TWO_DC1_IP='$ip1'"
        echo "export TWO_DC2_IP='$ip2'"
        echo "export TWO_DC_DIR='$dir'"
        echo "export TWO_DC_MNTNS='$dir/mntns'"
        echo "export TWO_DC1_SMBCONF='$conf1'"
        echo "export TWO_DC2_SMBCONF='$conf2'"
        echo "export TWO_DC_KRB5_CONFIG='$up/krb5.conf'"
        echo "export TWO_DC_LOCKOUT_THRESHOLD='$LOCKOUT_THRESHOLD'"
        echo "export TWO_DC_LOCKOUT_MINUTES='$LOCKOUT_MINUTES'"
    } >"$dir/two-dc.env.new"
    chmod 600 "$dir/two-dc.env.new"
    mv "$dir/two-dc.env.new" "$dir/two-dc.env"

    ok=1
    trap - EXIT
    echo "total $(seconds_since "$t0") s" >>"$logs/times"
    printf 'two dcs ready: dc1.%s (%s), dc2.%s (%s) in %ss; env in %s\n' \
        "$DNSDOMAIN" "$ip1" "$DNSDOMAIN" "$ip2" "$(seconds_since "$t0")" "$dir/two-dc.env"
}

case ${1:-} in
    start) shift; cmd_start "$@" ;;
    stop) shift; [[ $# -eq 1 ]] || usage; cmd_stop "$1" ;;
    status) shift; [[ $# -eq 1 ]] || usage; cmd_status "$1" ;;
    stop-dc) shift; [[ $# -eq 2 ]] || usage; cmd_stop_dc "$@" ;;
    start-dc) shift; [[ $# -eq 2 ]] || usage; cmd_start_dc "$@" ;;
    run) shift; cmd_run "$@" ;;
    replicate) shift; [[ $# -eq 1 || $# -eq 2 ]] || usage; cmd_replicate "$@" ;;
    *) usage ;;
esac
