#!/usr/bin/env bash
# The two-DC test domain works as the discovery and failover tests expect:
# DNS lists both DCs, each answers the LDAP "ping" on UDP 389, LDAPS with the
# test CA and Kerberos by name, a change on DC1 reaches DC2 when replication
# is forced, and one DC can be stopped and started again.
#
# Runs inside the domain's namespace, with TAVIMOR_TWO_DC_ENV naming its
# two-dc.env:  scripts/two-dcs.sh run DIR -- tests/two_dc_smoke_test.sh
set -euo pipefail

[[ -r ${TAVIMOR_TWO_DC_ENV:-} ]] || { echo "TAVIMOR_TWO_DC_ENV does not name a readable two-dc.env" >&2; exit 1; }
# shellcheck source=/dev/null
source "$TAVIMOR_TWO_DC_ENV"
two_dcs=$(cd "$(dirname "$0")/.." && pwd)/scripts/two-dcs.sh

failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what" >&2
        failures=$((failures + 1))
    fi
}

tmp=$(mktemp -d)
user=""
cleanup() {
    if [[ -n $user ]]; then
        ldap_admin ldapdelete -H "ldaps://$TWO_DC1_HOST" "CN=$user,CN=Users,$TWO_DC_BASEDN" >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
(umask 077 && printf '%s' "$TWO_DC_PASSWORD" >"$tmp/pw")

ldap_admin() {
    local tool=$1
    shift
    LDAPTLS_CACERT=$TWO_DC_CA LDAPTLS_REQCERT=demand "$tool" -x -D "$TWO_DC_ADMIN" -y "$tmp/pw" "$@"
}

srv_lists() {
    local name=$1 host=$2
    host -t SRV "$name" | grep -q " ${host}\.$"
}

ldaps_answers() {
    ldap_admin ldapsearch -LLL -H "ldaps://$1" -b "$TWO_DC_BASEDN" -s base dn 2>/dev/null |
        grep -qx "dn: $TWO_DC_BASEDN"
}

# The connectionless LDAP search DC locators send: the answer's Netlogon value
# is a NETLOGON_SAM_LOGON_RESPONSE_EX (opcode 23) whose flags must carry
# LDAP and KDC, and PDC on the first DC only.
ldap_ping() {
    python3 - "$1" "$TWO_DC_DOMAIN" "$2" <<'PY'
import socket, struct, sys

ip, domain, want_pdc = sys.argv[1], sys.argv[2], sys.argv[3] == "1"

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + body

def octets(b):
    return tlv(0x04, b)

equal = lambda a, v: tlv(0xA3, octets(a) + octets(v))
search = tlv(0x63, octets(b"") + tlv(0x0A, b"\x00") + tlv(0x0A, b"\x00")
             + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x01, b"\x00")
             + tlv(0xA0, equal(b"DnsDomain", domain.encode()) + equal(b"NtVer", b"\x06\x00\x00\x00"))
             + tlv(0x30, octets(b"Netlogon")))
message = tlv(0x30, tlv(0x02, b"\x01") + search)

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(message, (ip, 389))
answer = s.recv(4096)

def read_len(buf, i):
    n = buf[i]
    if n < 0x80:
        return n, i + 1
    k = n & 0x7F
    return int.from_bytes(buf[i + 1:i + 1 + k], "big"), i + 1 + k

# attribute names are case-insensitive (Samba answers "netlogon")
at = answer.lower().find(octets(b"netlogon"))
if at < 0:
    sys.exit("no Netlogon attribute in the answer")
i = at + len(octets(b"Netlogon"))
if answer[i] != 0x31:
    sys.exit("Netlogon has no value set")
_, i = read_len(answer, i + 1)
if answer[i] != 0x04:
    sys.exit("Netlogon value is not an octet string")
n, i = read_len(answer, i + 1)
value = answer[i:i + n]
opcode, flags = struct.unpack_from("<HxxI", value)
if opcode != 23:
    sys.exit("opcode %d, not 23" % opcode)
if flags & 0x28 != 0x28:
    sys.exit("flags 0x%x lack LDAP or KDC" % flags)
if bool(flags & 0x1) != want_pdc:
    sys.exit("flags 0x%x: PDC bit %s" % (flags, "missing" if want_pdc else "set on the second DC"))
PY
}

found_on() {
    ldap_admin ldapsearch -LLL -H "ldaps://$1" -b "CN=Users,$TWO_DC_BASEDN" "(sAMAccountName=$2)" dn 2>/dev/null |
        grep -q "^dn: CN=$2,"
}

kerberos_ldap() {
    local host=$1
    export KRB5CCNAME=FILE:$tmp/krb5cc
    kinit "Administrator@$TWO_DC_REALM" <"$tmp/pw" >/dev/null &&
        ldapsearch -LLL -N -Q -Y GSSAPI -O minssf=56 -H "ldap://$host" -b "$TWO_DC_BASEDN" -s base dn 2>/dev/null |
        grep -qx "dn: $TWO_DC_BASEDN" &&
        klist | grep -q "ldap/$host@$TWO_DC_REALM"
}

lockout_threshold_is() {
    ldap_admin ldapsearch -LLL -H "ldaps://$TWO_DC2_HOST" -b "$TWO_DC_BASEDN" -s base lockoutThreshold 2>/dev/null |
        grep -qx "lockoutThreshold: $1"
}

refused() {
    ! (exec 3<>"/dev/tcp/$1/389") 2>/dev/null
}

for n in 1 2; do
    host_var=TWO_DC${n}_HOST ip_var=TWO_DC${n}_IP
    h=${!host_var} ip=${!ip_var}
    check "DNS lists dc$n for _ldap._tcp.dc._msdcs" srv_lists "_ldap._tcp.dc._msdcs.$TWO_DC_DOMAIN" "$h"
    check "DNS lists dc$n for _kerberos._tcp" srv_lists "_kerberos._tcp.$TWO_DC_DOMAIN" "$h"
    check "dc$n answers the LDAP ping" ldap_ping "$ip" "$([[ $n == 1 ]] && echo 1 || echo 0)"
    check "LDAPS to $h verifies with the test CA" ldaps_answers "$h"
    check "LDAPS to $ip verifies with the test CA" ldaps_answers "$ip"
done
check "the lockout threshold reached dc2" lockout_threshold_is "$TWO_DC_LOCKOUT_THRESHOLD"

user=smoke-$$-$RANDOM
ldap_admin ldapadd -H "ldaps://$TWO_DC1_HOST" >/dev/null <<LDIF
dn: CN=$user,CN=Users,$TWO_DC_BASEDN
objectClass: user
sAMAccountName: $user
LDIF
check "the new user is on dc1" found_on "$TWO_DC1_HOST" "$user"
check "replicate" "$two_dcs" replicate "$TWO_DC_DIR"
check "the new user is on dc2 after replicate" found_on "$TWO_DC2_HOST" "$user"

check "kinit and a GSSAPI bind to $TWO_DC2_HOST by name" kerberos_ldap "$TWO_DC2_HOST"

# One DC down: the other still answers; then it comes back.
check "stop-dc 2" "$two_dcs" stop-dc "$TWO_DC_DIR" 2
check "dc2 refuses connections while stopped" refused "$TWO_DC2_IP"
check "dc1 answers while dc2 is stopped" ldaps_answers "$TWO_DC1_HOST"
check "start-dc 2" "$two_dcs" start-dc "$TWO_DC_DIR" 2
check "dc2 answers LDAPS again" ldaps_answers "$TWO_DC2_HOST"
check "status sees both running" "$two_dcs" status "$TWO_DC_DIR"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
