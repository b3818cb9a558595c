#!/usr/bin/env python3
"""Writes one card message as an .eml file, for filling test and benchmark mailboxes.

  cards_make_eml.py [--size BYTES] [--attachment BYTES] [--subject TEXT] OUT

The body is a card message as the program sends it: the card marker, then the lines of a card
file encoded once more in Base64. --size pads the card with NOTE lines until the message has about
that many bytes; --attachment makes a multipart/mixed message whose first part is the card
(quoted-printable) and whose second part is a Base64 attachment of that many bytes.
"""

import argparse
import base64
import os
import sys

MARKER = b"QuorinVelmora"


def b64(data):
    return base64.b64encode(data)


def card_lines(size_hint):
    text = [MARKER, b"BEGIN:ORBINE", b"VERSION:1.5", "N:张;三".encode("gbk"), "FN:张三".encode("gbk"),
            b"EMAIL;INTERNET:zhang@velmora.test"]
    n = 0
    while sum(len(b64(b64(line))) + 2 for line in text) < size_hint:
        n += 1
        text.append(b"NOTE:line %d of a longer card" % n)
    text.append(b"END:ORBINE")
    card_file = [text[0]] + [b64(line) for line in text[1:]]
    return [card_file[0]] + [b64(line) for line in card_file[1:]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--attachment", type=int, default=0)
    parser.add_argument("--subject", default="张三的名片")
    args = parser.parse_args()

    # RFC 2047 §4.1, B encoding with the charset label our own sender writes.
    subject = b"=?GB2312?B?" + b64(args.subject.encode("gbk")) + b"?="
    head = (b"From: sender@velmora.test\nTo: alice@velmora.test\nSubject: " + subject +
            b"\nDate: Tue, 15 Dec 2026 10:00:00 +0800\nX-Priority: 3\n")
    header_size = len(head) + 60
    if not args.attachment:
        body = b"\n".join(card_lines(args.size - header_size)) + b"\n"
        data = head + b"Content-Type: TEXT/PLAIN\n\n" + body
    else:
        card = b"\n".join(line.replace(b"=", b"=3D") for line in card_lines(1500)) + b"\n"
        blob = os.urandom(args.attachment)
        encoded = b64(blob)
        attachment = b"\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76)) + b"\n"
        data = (head + b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"velmora-b\"\n\n"
                b"--velmora-b\nContent-Type: text/plain; charset=us-ascii\n"
                b"Content-Transfer-Encoding: quoted-printable\n\n" + card +
                b"--velmora-b\nContent-Type: application/octet-stream; name=\"photo.bin\"\n"
                b"Content-Disposition: attachment; filename=\"photo.bin\"\nContent-Transfer-Encoding: base64\n\n" +
                attachment + b"--velmora-b--\n")
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
