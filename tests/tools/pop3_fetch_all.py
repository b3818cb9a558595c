#!/usr/bin/env python3
"""A minimal POP3 reader for comparison: LIST, RETR and UIDL for every message, one at a time.

  pop3_fetch_all.py HOST PORT USER   (password on stdin)
"""

import poplib
import sys


def main():
    host, port, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    password = sys.stdin.readline().rstrip("\n")
    pop = poplib.POP3(host, port)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    total = 0
    for n in range(1, count + 1):
        pop.list(n)
        _, lines, octets = pop.retr(n)
        pop.uidl(n)
        total += octets
    pop.quit()
    print("%d messages, %d octets" % (count, total), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
