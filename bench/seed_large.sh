#!/usr/bin/env bash
# Fills a running test domain with a large directory for the benchmarks:
# 5,000 users, 20,000 workstations, groups of 3,000 and 5,000 members, an
# empty target group and a destination OU. Usage: bench/seed_large.sh DC_DIR [full|bulk]
# "bulk" loads only what the bulk membership and move measures need: 1,000
# users, 1,000 computers and the empty target group (a minute instead of half
# an hour).
# The objects go straight into the domain controller's database through
# Samba's own modules (bench/seed_ldif.py), a thousand per transaction: over
# LDAP each add is a request and a transaction of its own (ldapadd managed
# about 10 a second here). Still slow on the shared 2-core machine: the 25,006
# objects took 27 minutes, the adds slowing as the directory grows.
set -euo pipefail
source "$1/dc.env"
base=$DC_BASEDN
scope=${2:-full}
case $scope in
full) users=5000 computers=20000 groups="3000 5000" ;;
bulk) users=1000 computers=1000 groups="" ;;
*) echo "seed_large.sh: unknown scope '$scope' (full or bulk)" >&2; exit 2 ;;
esac

ldif() {
    printf 'dn: OU=BenchUsers,%s\nobjectClass: organizationalUnit\n\n' "$base"
    printf 'dn: OU=BenchPCs,%s\nobjectClass: organizationalUnit\n\n' "$base"
    printf 'dn: OU=BenchMoved,%s\nobjectClass: organizationalUnit\n\n' "$base"
    for i in $(seq -f %04g 1 "$users"); do
        printf 'dn: CN=Bench User %s,OU=BenchUsers,%s\nobjectClass: user\nsAMAccountName: benchuser%s\n' "$i" "$base" "$i"
        printf 'displayName: Bench User %s\nuserAccountControl: 546\n\n' "$i"
    done
    # Five digits: BENCHPC00001 .. BENCHPC20000.
    for i in $(seq -f %05g 1 "$computers"); do
        printf 'dn: CN=BENCHPC%s,OU=BenchPCs,%s\nobjectClass: computer\nsAMAccountName: BENCHPC%s$\n' "$i" "$base" "$i"
        printf 'userAccountControl: 4096\noperatingSystem: Windows 11 Enterprise\n\n'
    done
    for size in $groups; do
        printf 'dn: CN=Bench Group %s,OU=BenchUsers,%s\nobjectClass: group\nsAMAccountName: BenchGroup%s\n' "$size" "$base" "$size"
        for i in $(seq -f %04g 1 "$size"); do
            printf 'member: CN=Bench User %s,OU=BenchUsers,%s\n' "$i" "$base"
        done
        printf '\n'
    done
    printf 'dn: CN=Bench Target,OU=BenchUsers,%s\nobjectClass: group\nsAMAccountName: BenchTarget\n\n' "$base"
}

here="$(cd "$(dirname "$0")" && pwd)"
start=$SECONDS
# Debian's Python, which has Samba's modules (another python3 may come first in PATH).
ldif | /usr/bin/python3 "$here/seed_ldif.py" "$DC_SMBCONF"
echo "bench data loaded into $DC_LDAP_URI in $((SECONDS - start)) s"
