#!/usr/bin/python3
"""Adds the LDIF records read on standard input to a running domain
controller's own database, through Samba's directory modules as samba-tool
does on a domain controller:  seed_ldif.py SMB_CONF

Over LDAP every add is a transaction and a request of its own; here a
thousand adds share one. On the shared 2-core machine that was about 120 adds
a second into a small directory where ldapadd managed about 10; both slow down
as the directory grows. The running server sees the new objects as soon as
each transaction commits.
"""
import sys
import time

from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

PER_TRANSACTION = 1000


def main():
    lp = LoadParm()
    lp.load(sys.argv[1])
    db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    start = time.monotonic()
    added = 0
    db.transaction_start()
    try:
        for _, message in db.parse_ldif(sys.stdin.read()):
            db.add(message)
            added += 1
            if added % PER_TRANSACTION == 0:
                db.transaction_commit()
                db.transaction_start()
        db.transaction_commit()
    except BaseException:
        db.transaction_cancel()
        raise
    print(f"{added} objects added in {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    main()
