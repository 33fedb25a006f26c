#!/usr/bin/env bash
# Throwaway Samba AD domain controller for tests and the demo.
#
#   scripts/dc.sh start DIR IP [EXTRA.ldif ...]
#       Provision a fresh domain EXAMPLE.COM (DC=example,DC=com) into DIR
#       (wiped first), serve LDAP/LDAPS on the loopback address IP only, add
#       the LAPS schema, load tests/fixtures/seed.ldif, tests/fixtures/seed.d/*.ldif
#       and any EXTRA.ldif files, write DIR/dc.env, then run the seed steps
#       tests/fixtures/seed.d/*.sh with dc.env sourced. A server still running from an earlier
#       start in DIR is stopped first.
#   scripts/dc.sh stop DIR
#       Stop the server whose pid is in DIR/samba.pid.
#   scripts/dc.sh status DIR
#       Exit 0 if that server is running, 1 if not.
#
# DIR/dc.env (source it) exports:
#   DC_HOST DC_BASEDN DC_ADMIN DC_PASSWORD DC_CA DC_UNTRUSTED_CA DC_DIR
#   DC_PIDFILE, plus DC_USER_PASSWORD (password of the seeded users),
#   DC_REALM DC_DOMAIN DC_SMBCONF DC_LDAP_URI DC_LDAPS_URI.
#
# TAVIMOR_DC_UNTRUSTED_CERT=1 in the environment of `start` leaves TLS on but
# lets Samba serve its own self-signed certificate (no test CA): a domain
# controller whose certificate no computer trusts, as in domains without a
# certificate authority of their own. DC_CA then names Samba's own CA, which
# does not name the loopback address. The harness's own tools seed it with
# LDAPTLS_REQCERT=allow.
#
# TAVIMOR_DC_ALLOW_SIMPLE_BIND=1 in the environment of `start` relaxes Samba's
# "ldap server require strong auth", so that a simple bind is accepted on an
# unencrypted connection too (the Windows build's tests under Wine need it;
# left unset, the domain controller refuses such binds, as by default).
#
# Tool output goes to DIR/logs; on success one line is printed.
set -euo pipefail

REALM=EXAMPLE.COM
DOMAIN=EXAMPLE
BASEDN=DC=example,DC=com
ADMIN=Administrator@example.com
MARKER=.tavimor-dc

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FIXTURES=$ROOT/tests/fixtures
# shellcheck source=/dev/null
source "$ROOT/scripts/dc-common.sh"

die() {
    echo "dc.sh: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start DIR IP [EXTRA.ldif ...] | stop DIR | status DIR" >&2
    exit 2
}

# Stop the samba whose pid is in the given file; quiet if it is not running.
stop_pidfile() {
    local pidfile=$1 pid i
    [[ -f $pidfile ]] || return 0
    pid=$(tr -dc 0-9 2>/dev/null <"$pidfile" || true)
    if is_samba "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            is_samba "$pid" || break
            sleep 0.1
        done
        if is_samba "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
            for ((i = 0; i < 20; i++)); do
                is_samba "$pid" || break
                sleep 0.1
            done
        fi
    fi
    rm -f "$pidfile"
}

abs_dir() {
    [[ -n ${1:-} ]] || usage
    realpath -m -- "$1"
}

# ---------------------------------------------------------------------------

cmd_stop() {
    local dir
    dir=$(abs_dir "${1:-}")
    if [[ -f $dir/samba.pid ]]; then
        stop_pidfile "$dir/samba.pid"
    else
        # ours was lost: fall back to the pid file samba keeps itself
        stop_pidfile "$dir/run/samba.pid"
    fi
}

cmd_status() {
    local dir pid
    dir=$(abs_dir "${1:-}")
    pid=$(tr -dc 0-9 2>/dev/null <"$dir/samba.pid" || true)
    if is_samba "$pid"; then
        echo "running (pid $pid)"
        return 0
    fi
    echo "not running"
    return 1
}

# Generate the test CA, the server certificate and an unrelated second CA.
make_tls() {
    local tls=$1 ip=$2 log=$3
    local san="DNS:localhost,DNS:dc1.example.com,IP:127.0.0.1,IP:127.0.0.2"
    [[ $ip == 127.0.0.1 || $ip == 127.0.0.2 ]] || san+=",IP:$ip"
    # libldap checks ldaps://localhost against the machine's own host name
    local host
    host=$(hostname 2>/dev/null || true)
    if [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ && $host != localhost ]]; then
        san+=",DNS:$host"
    fi
    (
        cd "$tls"
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
            -keyout ca.key -out ca.pem -subj "/O=Tavimor Test/CN=Tavimor Test CA" \
            -addext basicConstraints=critical,CA:TRUE \
            -addext keyUsage=critical,keyCertSign,cRLSign
        openssl req -newkey rsa:2048 -nodes -sha256 \
            -keyout server.key -out server.csr -subj "/O=Tavimor Test/CN=dc1.example.com"
        printf '%s\n' \
            "subjectAltName=$san" \
            "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" >server.ext
        openssl x509 -req -sha256 -days 3650 -in server.csr -CA ca.pem -CAkey ca.key \
            -set_serial "0x$(openssl rand -hex 8)" -extfile server.ext -out server.pem
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
            -keyout other-ca.key -out other-ca.pem \
            -subj "/O=Tavimor Untrusted/CN=Tavimor Untrusted CA" \
            -addext basicConstraints=critical,CA:TRUE
        rm -f server.csr server.ext
        chmod 600 ./*.key
    ) >>"$log" 2>&1
}

# Insert our settings at the top of [global] in the provisioned smb.conf.
patch_smbconf() {
    local conf=$1 dir=$2 tmp weak=0 own_cert=0
    tmp=$conf.new
    if [[ ${TAVIMOR_DC_ALLOW_SIMPLE_BIND:-} == 1 ]]; then
        weak=1
    fi
    if [[ ${TAVIMOR_DC_UNTRUSTED_CERT:-} == 1 ]]; then
        own_cert=1
    fi
    awk -v dir="$dir" -v weak="$weak" -v own_cert="$own_cert" '
        { print }
        /^\[global\]/ && !done {
            print "\tdsdb:schema update allowed = true"
            print "\tpid directory = " dir "/run"
            print "\tncalrpc dir = " dir "/run/ncalrpc"
            print "\twinbindd socket directory = " dir "/run/winbindd"
            print "\tntp signd socket directory = " dir "/run/ntp_signd"
            # Samba 4.17 crashes on a StartTLS request while TLS is off: keep it on.
            print "\ttls enabled = yes"
            if (own_cert != 1) {
                print "\ttls certfile = " dir "/tls/server.pem"
                print "\ttls keyfile = " dir "/tls/server.key"
                print "\ttls cafile = " dir "/tls/ca.pem"
            }
            if (weak == 1) print "\tldap server require strong auth = no"
            done = 1
        }
    ' "$conf" | sed -e "s|^\([[:space:]]*log file[[:space:]]*=\).*|\1 $dir/logs/samba.%m|" >"$tmp"
    mv "$tmp" "$conf"
}

cmd_start() {
    [[ $# -ge 2 ]] || usage
    local dir ip f t0 pid="" ok=0 i
    dir=$(abs_dir "$1")
    ip=$2
    shift 2
    t0=$EPOCHREALTIME

    [[ $ip =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
        die "IP must be a loopback address (127.x.x.x), got '$ip'"
    for f in "$@"; do
        [[ -r $f ]] || die "cannot read $f"
    done
    for f in samba samba-tool ldapadd ldapmodify ldapsearch openssl iconv; do
        command -v "$f" >/dev/null || die "$f not found (apt-get install samba samba-ad-dc ldap-utils openssl)"
    done
    [[ -r $FIXTURES/seed.ldif && -r $FIXTURES/laps-schema.ldif ]] ||
        die "fixtures missing under $FIXTURES"

    wipe_own_dir "$dir" "$MARKER" dc.sh

    if port_open "$ip" 389 || port_open "$ip" 636; then
        die "something already listens on $ip:389 or $ip:636"
    fi

    mkdir -p "$dir"/{logs,tls,run}
    : >"$dir/$MARKER"

    local logs=$dir/logs conf=$dir/etc/smb.conf
    local admin_pw user_pw
    admin_pw=$(gen_password)
    user_pw=$(gen_password)

    # From here on a failure must not leave a server behind.
    # shellcheck disable=SC2317
    on_exit() {
        if [[ $ok != 1 ]]; then
            [[ -n $pid ]] && stop_pidfile "$dir/samba.pid"
            stop_pidfile "$dir/run/samba.pid"
        fi
    }
    trap on_exit EXIT

    # Certificates (fast) while provisioning (slow) runs.
    make_tls "$dir/tls" "$ip" "$logs/tls.log" &
    local tls_job=$!

    if ! samba-tool domain provision \
        --targetdir="$dir" --realm="$REALM" --domain="$DOMAIN" \
        --server-role=dc --dns-backend=NONE --use-rfc2307 --host-name=dc1 \
        --adminpass="$admin_pw" \
        --option="interfaces=$ip/8" --option="bind interfaces only=yes" \
        >"$logs/provision.log" 2>&1; then
        show_log "$logs/provision.log"
        die "provisioning failed (see $logs/provision.log)"
    fi
    if ! wait "$tls_job"; then
        show_log "$logs/tls.log"
        die "certificate generation failed (see $logs/tls.log)"
    fi

    patch_smbconf "$conf" "$dir"

    # setsid detaches samba from our session; as a non-leader child it
    # execs samba in place, so $! is samba's own pid (checked below).
    setsid samba -i -M single -s "$conf" --option="server services=ldap,kdc" \
        </dev/null >"$logs/samba.out" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/samba.pid"

    # samba needs about a second to open its ports
    local own
    for ((i = 0; i < 300; i++)); do
        if ! alive "$pid"; then
            # setsid may have forked; samba writes its own pid file too
            own=$(tr -dc 0-9 2>/dev/null <"$dir/run/samba.pid" || true)
            if ((i > 20)) && ! is_samba "$own"; then
                show_log "$logs/samba.out"
                die "samba exited during startup (see $logs)"
            fi
        fi
        if port_open "$ip" 389 && port_open "$ip" 636; then
            break
        fi
        sleep 0.1
    done
    if ! port_open "$ip" 389 || ! port_open "$ip" 636; then
        show_log "$logs/samba.out"
        die "samba did not open $ip:389 and $ip:636 within 30 s"
    fi
    # Keep samba's own pid: the one it recorded if that is a live samba.
    own=$(tr -dc 0-9 2>/dev/null <"$dir/run/samba.pid" || true)
    if is_samba "$own"; then
        pid=$own
    fi
    is_samba "$pid" || die "cannot tell the pid of samba (see $logs)"
    echo "$pid" >"$dir/samba.pid"

    local ldap_auth=(-x -D "$ADMIN" -w "$admin_pw") ca=$dir/tls/ca.pem
    export LDAPTLS_CACERT=$ca
    export LDAPTLS_REQCERT=demand
    if [[ ${TAVIMOR_DC_UNTRUSTED_CERT:-} == 1 ]]; then
        # Samba's own CA, written at its start; its certificate names DC1 only.
        ca=$dir/private/tls/ca.pem
        export LDAPTLS_CACERT=$ca
        export LDAPTLS_REQCERT=allow
    fi

    # LAPS attributes, over StartTLS: the domain controller refuses simple binds without it
    if ! ldapmodify -ZZ -H "ldap://$ip" "${ldap_auth[@]}" \
        -f "$FIXTURES/laps-schema.ldif" >"$logs/laps-schema.log" 2>&1; then
        show_log "$logs/laps-schema.log"
        die "adding the LAPS schema failed (see $logs/laps-schema.log)"
    fi

    # Seed (and extra) data over LDAPS: unicodePwd is only accepted there.
    local pw64
    pw64=$(unicode_pwd "$user_pw")
    local seed_parts=("$FIXTURES"/seed.d/*.ldif)
    [[ -e ${seed_parts[0]} ]] || seed_parts=()
    for f in "$FIXTURES/seed.ldif" "${seed_parts[@]}" "$@"; do
        if ! sed "s|@USER_PASSWORD@|$pw64|g" "$f" |
            ldapadd -H "ldaps://$ip" "${ldap_auth[@]}" >>"$logs/seed.log" 2>&1; then
            show_log "$logs/seed.log"
            die "loading $f failed (see $logs/seed.log)"
        fi
    done

    # LDAPS must verify against our CA and fail against the unrelated one
    # (with Samba's own certificate: fail against the test CA).
    if [[ ${TAVIMOR_DC_UNTRUSTED_CERT:-} == 1 ]]; then
        if LDAPTLS_CACERT=$dir/tls/ca.pem LDAPTLS_REQCERT=demand ldapsearch -H "ldaps://$ip" "${ldap_auth[@]}" \
            -b "$BASEDN" -s base dn >"$logs/verify.log" 2>&1; then
            die "LDAPS unexpectedly verified against $dir/tls/ca.pem with Samba's own certificate"
        fi
    elif ! ldapsearch -H "ldaps://$ip" "${ldap_auth[@]}" -b "$BASEDN" -s base dn \
        >"$logs/verify.log" 2>&1; then
        show_log "$logs/verify.log"
        die "LDAPS check with $dir/tls/ca.pem failed"
    fi
    if LDAPTLS_CACERT=$dir/tls/other-ca.pem LDAPTLS_REQCERT=demand ldapsearch -H "ldaps://$ip" "${ldap_auth[@]}" \
        -b "$BASEDN" -s base dn >>"$logs/verify.log" 2>&1; then
        die "LDAPS unexpectedly verified against $dir/tls/other-ca.pem"
    fi

    # Kerberos: a krb5.conf naming this KDC, the LDAP service principal for
    # the address as typed, and a ticket for the admin in a cache of our own.
    cat >"$dir/krb5.conf" <<KRB5
[libdefaults]
    default_realm = $REALM
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
[realms]
    $REALM = {
        kdc = $ip
    }
KRB5
    if ! samba-tool spn add "ldap/$ip" 'DC1$' -s "$conf" >"$logs/kerberos.log" 2>&1; then
        show_log "$logs/kerberos.log"
        die "adding the LDAP service principal failed (see $logs/kerberos.log)"
    fi
    if ! printf '%s\n' "$admin_pw" | KRB5_CONFIG=$dir/krb5.conf KRB5CCNAME=FILE:$dir/krb5cc \
        kinit "Administrator@$REALM" >>"$logs/kerberos.log" 2>&1; then
        show_log "$logs/kerberos.log"
        die "kinit against the test KDC failed (see $logs/kerberos.log)"
    fi

    is_samba "$pid" || die "samba (pid $pid) is gone"

    {
        echo "# Test domain controller started by scripts/dc.sh"
        echo "export DC_HOST='$ip'"
        echo "export DC_BASEDN='$BASEDN'"
        echo "export DC_ADMIN='$ADMIN'"
        echo "export DC_PASSWORD='$admin_pw'"
        echo "export DC_USER_PASSWORD='$user_pw'"
        echo "export DC_CA='$ca'"
        echo "export DC_UNTRUSTED_CA='$dir/tls/other-ca.pem'"
        echo "export DC_DIR='$dir'"
        echo "export DC_PIDFILE='$dir/samba.pid'"
        echo "export DC_REALM='$REALM'"
        echo "export DC_DOMAIN='$DOMAIN'"
        echo "export DC_SMBCONF='$conf'"
        echo "export DC_LDAP_URI='ldap://$ip'"
        echo "export DC_LDAPS_URI='ldaps://$ip'"
        echo "export DC_KRB5_CONFIG='$dir/krb5.conf'"
        echo "export DC_KRB5CCNAME='FILE:$dir/krb5cc'"
    } >"$dir/dc.env.new"
    chmod 600 "$dir/dc.env.new"
    mv "$dir/dc.env.new" "$dir/dc.env"

    # Seed steps that LDIF cannot express (real lockouts through bad binds, ...).
    local step
    for step in "$FIXTURES"/seed.d/*.sh; do
        [[ -e $step ]] || continue
        # shellcheck source=/dev/null
        if ! (source "$dir/dc.env" && bash "$step") >>"$logs/seed.log" 2>&1; then
            show_log "$logs/seed.log"
            die "seed step $step failed (see $logs/seed.log)"
        fi
    done

    ok=1
    trap - EXIT
    printf 'dc ready: ldap://%s ldaps://%s (pid %s, %ss), env in %s\n' \
        "$ip" "$ip" "$pid" "$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.1f", b-a}')" "$dir/dc.env"
}

case ${1:-} in
    start) shift; cmd_start "$@" ;;
    stop) shift; [[ $# -eq 1 ]] || usage; cmd_stop "$1" ;;
    status) shift; [[ $# -eq 1 ]] || usage; cmd_status "$1" ;;
    *) usage ;;
esac
