#!/usr/bin/python3
"""Another client of the test Radicale (davstack), for tests written in C++: plain HTTP with the
test CA and Basic auth, cards read with python3-vobject.

  davpeer.py book NAME               make an address book, print its URL
  davpeer.py put BOOK UID FN TEL     a new card (If-None-Match: *)
  davpeer.py edit BOOK FN TEL        the card named FN gets this phone (If-Match its ETag)
  davpeer.py list BOOK               "FN<TAB>TEL<TAB>UID" of every card, sorted
  davpeer.py delete-all BOOK         every card of the book deleted (another device emptied it)
  davpeer.py categories BOOK FN      the groups (CATEGORIES) of the card named FN, comma separated
  davpeer.py set-categories BOOK FN GROUPS  the card named FN gets these groups (If-Match its ETag)
"""
import base64
import os
import re
import shlex
import ssl
import sys
import urllib.error
import urllib.request

import vobject


def dav_env():
    env = {}
    with open(os.environ["VELMORA_DAV_ENV"]) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = shlex.split(value)[0] if value else ""
    return env


DAV = dav_env()
CONTEXT = ssl.create_default_context(cafile=DAV["VELMORA_DAV_CA_FILE"])
AUTH = "Basic " + base64.b64encode(
    ("%s:%s" % (DAV["VELMORA_DAV_USER"], DAV["VELMORA_DAV_PASSWORD"])).encode()).decode()


def request(method, url, body=None, headers=None):
    r = urllib.request.Request(url, data=body, method=method)
    r.add_header("Authorization", AUTH)
    for k, v in (headers or {}).items():
        r.add_header(k, v)
    try:
        with urllib.request.urlopen(r, context=CONTEXT) as answer:
            return answer.status, answer.read(), dict(answer.headers)
    except urllib.error.HTTPError as e:
        return e.code, e.read(), dict(e.headers)


def vcard(uid, fn, tel):
    lines = ["BEGIN:VCARD", "VERSION:3.0", "UID:" + uid, "FN:" + fn, "N:%s;%s;;;" % (fn[:1], fn[1:]),
             "TEL;TYPE=CELL:" + tel, "END:VCARD"]
    return ("\r\n".join(lines) + "\r\n").encode()


def cards(book):
    body = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>'
    status, answer, _ = request("PROPFIND", book, body, {"Depth": "1", "Content-Type": "application/xml"})
    if status != 207:
        sys.exit("PROPFIND %s: %d" % (book, status))
    found = []
    for href in re.findall(r"<(?:\w+:)?href>([^<]+\.vcf)</(?:\w+:)?href>", answer.decode(), re.I):
        status, data, headers = request("GET", DAV["VELMORA_DAV_URL"] + href)
        if status != 200:
            sys.exit("GET %s: %d" % (href, status))
        found.append((href, headers.get("ETag"), vobject.readOne(data.decode())))
    return found


def main(verb, *args):
    if verb == "book":
        url = "%s/%s/%s/" % (DAV["VELMORA_DAV_URL"], DAV["VELMORA_DAV_USER"], args[0])
        body = ('<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
                'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/>'
                '<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>').encode()
        status, answer, _ = request("MKCOL", url, body, {"Content-Type": "application/xml"})
        if status != 201:
            sys.exit("MKCOL %s: %d %s" % (url, status, answer))
        print(url)
    elif verb == "put":
        book, uid, fn, tel = args
        status, _, _ = request("PUT", book + uid + ".vcf", vcard(uid, fn, tel), {"If-None-Match": "*"})
        if status not in (201, 204):
            sys.exit("PUT: %d" % status)
    elif verb == "edit":
        book, fn, tel = args
        (href, etag, card), = [c for c in cards(book) if c[2].fn.value == fn]
        status, _, _ = request("PUT", DAV["VELMORA_DAV_URL"] + href, vcard(card.uid.value, fn, tel), {"If-Match": etag})
        if status not in (201, 204):
            sys.exit("PUT: %d" % status)
    elif verb == "list":
        rows = sorted("%s\t%s\t%s" % (c.fn.value, c.tel.value if hasattr(c, "tel") else "", c.uid.value)
                      for _, _, c in cards(args[0]))
        for row in rows:
            print(row)
    elif verb == "categories":
        book, fn = args
        (_, _, card), = [c for c in cards(book) if c[2].fn.value == fn]
        print(",".join(v for p in card.contents.get("categories", []) for v in p.value))
    elif verb == "set-categories":
        book, fn, groups = args
        (href, etag, card), = [c for c in cards(book) if c[2].fn.value == fn]
        for old in card.contents.get("categories", []):
            card.remove(old)
        card.add("categories").value = groups.split(",")
        status, _, _ = request("PUT", DAV["VELMORA_DAV_URL"] + href, card.serialize().encode(), {"If-Match": etag})
        if status not in (201, 204):
            sys.exit("PUT: %d" % status)
    elif verb == "delete-all":
        for href, etag, _ in cards(args[0]):
            status, _, _ = request("DELETE", DAV["VELMORA_DAV_URL"] + href, None, {"If-Match": etag})
            if status not in (200, 204):
                sys.exit("DELETE %s: %d" % (href, status))
    else:
        sys.exit("davpeer: unknown verb " + verb)


if __name__ == "__main__":
    main(*sys.argv[1:])
