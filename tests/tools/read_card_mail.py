#!/usr/bin/env python3
"""An independent reader of card messages: fetches every message of a POP3 mailbox with Python's
poplib and parses it with the email package (policy=default), then prints what a receiver sees as
JSON: subject, To addresses, X-Priority, the header names and the body lines.

usage: read_card_mail.py HOST PORT USER PASSWORD"""

import email
import email.policy
import json
import poplib
import sys


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    pop = poplib.POP3(host, port, timeout=30)
    pop.user(user)
    pop.pass_(password)
    out = []
    count, _ = pop.stat()
    for number in range(1, count + 1):
        _, lines, _ = pop.retr(number)
        raw = b"\r\n".join(lines) + b"\r\n"
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = raw.split(b"\r\n\r\n", 1)[1]
        out.append({
            "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] is not None else [],
            "from": [a.addr_spec for a in msg["From"].addresses] if msg["From"] is not None else [],
            "x_priority": msg["X-Priority"],
            "headers": list(msg.keys()),
            "body": [line.decode("latin-1") for line in body.split(b"\r\n")[:-1]],
        })
    pop.quit()
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
