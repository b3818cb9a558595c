#!/usr/bin/python3
"""`velmora sync` against the real Radicale of the davstack fixture.

The other side is written as another client would, by plain HTTP from here (the test CA, Basic
auth); what Velmora uploads is read by python3-vobject and by vdirsyncer, a client that is not
ours. Faults a real server does not show (a connection dropped in the middle, an answer that is no
multistatus, an href outside the address book) come from a small proxy in front of Radicale.
"""
import glob
import http.server
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import uuid

import vobject

# The other client's side (the test CA, Basic auth, plain HTTP) is the one the window tests use too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from davpeer import CONTEXT, DAV, request  # noqa: E402

CLI = os.environ["VELMORA_CLI"]
USER, PASSWORD = DAV["VELMORA_DAV_USER"], DAV["VELMORA_DAV_PASSWORD"]


def xandikos_env():
    env = {}
    with open(os.path.join(DAV["VELMORA_DAV_DIR"], "xandikos", "env")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = value.strip("'")
    return env


class Server:
    """One of the two real servers: where hrefs are resolved, and under which books are made."""

    def __init__(self, root, home):
        self.root, self.home = root, home

    def make_book(self, name, display):
        return make_book(name, display, self.home)

    def cards(self, book):
        return remote_cards(book, self.root)


RADICALE = Server(DAV["VELMORA_DAV_URL"], "%s/%s/" % (DAV["VELMORA_DAV_URL"], USER))
XANDIKOS = Server(xandikos_env()["VELMORA_XDAV_URL"], xandikos_env()["VELMORA_XDAV_HOME"])


def make_book(name, display, home=None):
    url = (home or RADICALE.home) + name + "/"
    body = ('<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
            'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/>'
            '<C:addressbook/></D:resourcetype><D:displayname>%s</D:displayname></D:prop></D:set></D:mkcol>'
            % display).encode()
    status, answer, _ = request("MKCOL", url, body, {"Content-Type": "application/xml"})
    assert status == 201, (status, answer)
    return url


def remote_cards(book, root=None):
    """href -> (etag, vobject card) of every card in the address book, read by GET."""
    root = root or DAV["VELMORA_DAV_URL"]
    body = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>'
    status, answer, _ = request("PROPFIND", book, body, {"Depth": "1", "Content-Type": "application/xml"})
    assert status == 207, status
    cards = {}
    for href in re.findall(r"<(?:\w+:)?href>([^<]+\.vcf)</(?:\w+:)?href>", answer.decode(), re.I):
        status, data, headers = request("GET", root + href)
        assert status == 200
        cards[href] = (headers.get("ETag"), vobject.readOne(data.decode()))
    return cards


def vcard(uid, fn, tel, email=None):
    lines = ["BEGIN:VCARD", "VERSION:3.0", "UID:" + uid, "FN:" + fn, "N:%s;%s;;;" % (fn[:1], fn[1:]),
             "TEL;TYPE=CELL:" + tel]
    if email:
        lines.append("EMAIL;TYPE=INTERNET:" + email)
    lines.append("END:VCARD")
    return ("\r\n".join(lines) + "\r\n").encode()


class Home:
    """A program folder of its own (card/, Mail.ini, the key, the trash) for one test."""

    def __init__(self, url, user=USER, password=PASSWORD, book_name=""):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.env = dict(os.environ, VELMORA_HOME=os.path.join(root, "program"),
                        XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"))
        os.makedirs(self.env["VELMORA_HOME"])
        self.cards = os.path.join(self.env["VELMORA_HOME"], "card")
        os.makedirs(self.cards)
        self.run("settings", "set", "CardDav.Url=" + url, "CardDav.User=" + user, "CardDav.Password=" + password,
                 "CardDav.AddressBook=" + book_name)

    def run(self, *args, ok=True, env_extra=None):
        run = subprocess.run([CLI, *args], capture_output=True, env=dict(self.env, **(env_extra or {})), timeout=120)
        if ok and run.returncode != 0:
            raise AssertionError("velmora %s: %s" % (" ".join(args), run.stderr.decode(errors="replace")))
        return run

    def sync(self, *args, ok=True):
        return self.run("sync", "--json", "--ca-file", DAV["VELMORA_DAV_CA_FILE"], *args, ok=ok)

    def synced(self, *args):
        return json.loads(self.sync(*args).stdout)

    def new(self, file, fn, tel, email=None):
        args = ["new", "-o", os.path.join(self.cards, file), "--set", "Identification.FormattedName=" + fn,
                "--set", "TelecomInfo.Phone1.Number=" + tel]
        if email:
            args += ["--set", "TelecomInfo.Email1.Address=" + email]
        self.run(*args)

    def files(self):
        return sorted(os.listdir(self.cards))

    def show(self, file):
        return json.loads(self.run("show", os.path.join(self.cards, file)).stdout)

    def trash(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Trash", "files")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def counts(result):
    return (result["up"], result["down"], result["deleted"], result["conflicts"])


class TwoWaySync(unittest.TestCase):
    """Against Radicale; TwoWaySyncXandikos runs the same against Xandikos."""
    server = RADICALE

    def setUp(self):
        self.book = self.server.make_book("b" + uuid.uuid4().hex[:10], "Sync")
        self.home = Home(self.book)

    def tearDown(self):
        request("DELETE", self.book)
        self.home.dir.cleanup()

    def test_first_sync_edits_and_deletions_on_each_side(self):
        h = self.home
        h.new("wang.obn", "王小明", "138 0000 0001", "wang@example.com")
        h.new("zhao.obn", "赵丽", "138 0000 0002")
        request("PUT", self.book + "ext-1.vcf", vcard("ext-1", "钱多多", "139 1111 0000"), {"If-None-Match": "*"})

        dry = h.synced("--dry-run")
        self.assertEqual(sorted((s["action"], s["name"]) for s in dry["steps"]),
                         [("down", "钱多多"), ("up", "王小明"), ("up", "赵丽")])
        self.assertEqual(len(self.server.cards(self.book)), 1, "a dry run changes nothing")

        first = h.synced()
        self.assertEqual(counts(first), (2, 1, 0, 0))
        self.assertEqual(first["summary"], "上传 2 张，下载 1 张，删除 0 张，冲突 0 张")
        server = {c.fn.value: (href, c) for href, (_, c) in self.server.cards(self.book).items()}
        self.assertEqual(sorted(server), ["王小明", "赵丽", "钱多多"])
        wang = server["王小明"][1]
        self.assertEqual(wang.version.value, "3.0")
        self.assertEqual(wang.email.value, "wang@example.com")
        self.assertEqual(wang.tel.value, "138 0000 0001")
        down = [f for f in h.files() if f not in ("wang.obn", "zhao.obn")]
        self.assertEqual(len(down), 1)
        self.assertEqual(h.show(down[0])["Identification.FormattedName"], "钱多多")
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0), "a second sync has nothing to do")

        # Each side changes one card and deletes one; the downloaded card is edited here and keeps
        # the UID the other client gave it.
        h.new(down[0], "钱多多", "139 2222 0000")
        zhao_href = server["赵丽"][0]
        etag = self.server.cards(self.book)[zhao_href][0]
        status, _, _ = request("PUT", self.server.root + zhao_href, vcard(server["赵丽"][1].uid.value, "赵丽",
                                                                                "138 9999 0002"), {"If-Match": etag})
        self.assertIn(status, (201, 204))
        request("DELETE", self.server.root + server["王小明"][0])
        result = h.synced()
        self.assertEqual(counts(result), (1, 1, 1, 0))
        self.assertEqual(sorted(h.files()), sorted([down[0], "zhao.obn"]))
        self.assertEqual(h.trash(), ["wang.obn"], "a card deleted on the server goes to the trash here")
        self.assertEqual(h.show("zhao.obn")["TelecomInfo.Phone1.Number"], "138 9999 0002")
        server = {c.fn.value: c for _, (_, c) in self.server.cards(self.book).items()}
        self.assertEqual(server["钱多多"].uid.value, "ext-1")
        self.assertEqual(server["钱多多"].tel.value, "139 2222 0000")

        os.remove(os.path.join(h.cards, "zhao.obn"))
        self.assertEqual(counts(h.synced()), (0, 0, 1, 0))
        self.assertEqual([c.fn.value for _, (_, c) in self.server.cards(self.book).items()], ["钱多多"])
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_changed_on_both_sides_keeps_both(self):
        h = self.home
        h.new("li.obn", "李雷", "138 0000 0003")
        h.synced()
        (href, (etag, card)), = self.server.cards(self.book).items()
        request("PUT", self.server.root + href, vcard(card.uid.value, "李雷", "020 5555 0000"), {"If-Match": etag})
        h.new("li.obn", "李雷", "138 7777 0003")
        run = h.sync()
        result = json.loads(run.stdout)
        self.assertEqual(counts(result), (0, 0, 0, 1))
        self.assertIn("冲突 1 张", result["summary"])
        self.assertEqual(h.files(), ["li.obn", "李雷 (冲突).obn"])
        self.assertEqual(h.show("li.obn")["TelecomInfo.Phone1.Number"], "138 7777 0003")
        self.assertEqual(h.show("李雷 (冲突).obn")["TelecomInfo.Phone1.Number"], "020 5555 0000")
        # Until the user chooses, the copy stays here and nothing goes up: no second card there.
        for _ in range(2):
            self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
            self.assertEqual([c.tel.value for _, (_, c) in self.server.cards(self.book).items()], ["020 5555 0000"])
        # The copy deleted: the own card is the choice, and goes over the server's.
        os.remove(os.path.join(h.cards, "李雷 (冲突).obn"))
        self.assertEqual(counts(h.synced()), (1, 0, 0, 0))
        server = [(c.uid.value, c.tel.value) for _, (_, c) in self.server.cards(self.book).items()]
        self.assertEqual(server, [(card.uid.value, "138 7777 0003")])
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_cards_gone_from_the_server(self):
        h = self.home
        for f, fn in (("a.obn", "甲一"), ("b.obn", "乙二"), ("c.obn", "丙三")):
            h.new(f, fn, "130 0000 0000")
        self.assertEqual(counts(h.synced()), (3, 0, 0, 0))

        def drop(fn):
            href = next(href for href, (_, c) in self.server.cards(self.book).items() if c.fn.value == fn)
            request("DELETE", self.server.root + href)

        # Gone before any listing showed it: the server may never have kept it, so it goes up again.
        drop("甲一")
        self.assertEqual(counts(h.synced()), (1, 0, 0, 0))
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
        # Listed since: gone now means deleted there.
        drop("甲一")
        self.assertEqual(counts(h.synced()), (0, 0, 1, 0))
        self.assertEqual(h.trash(), ["a.obn"])
        # Every card gone at once: nothing is deleted here, and the user is told why.
        drop("乙二")
        drop("丙三")
        run = h.sync(ok=False)
        self.assertEqual(run.returncode, 2)
        self.assertIn("服务器上的 2 张名片都不见了", run.stderr.decode())
        self.assertIn("--reupload", run.stderr.decode())
        self.assertEqual(counts(json.loads(run.stdout)), (0, 0, 0, 0))
        self.assertEqual(h.files(), ["b.obn", "c.obn"])
        self.assertEqual(h.trash(), ["a.obn"])
        # The user says the server lost them: they go up again, and the next sync has nothing to do.
        self.assertEqual(counts(h.synced("--reupload")), (2, 0, 0, 0))
        self.assertEqual(sorted(c.fn.value for _, c in self.server.cards(self.book).values()), ["丙三", "乙二"])
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_a_server_slow_per_multiget_card_is_read_by_one_query(self):
        h = self.home
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
        # What a slow multiget taught the last sync, beside the book.
        folder = os.path.join(h.env["VELMORA_HOME"], "carddav")
        [book_file] = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".book")]
        with open(book_file) as f:
            known = json.load(f)
        known["slowMultiget"] = True
        with open(book_file, "w") as f:
            json.dump(known, f)
        for i in range(60):
            request("PUT", self.book + "q-%02d.vcf" % i, vcard("q-%02d" % i, "查询%02d" % i, "139 0000 %04d" % i),
                    {"If-None-Match": "*"})
        run = h.run("sync", "--json", "--ca-file", DAV["VELMORA_DAV_CA_FILE"], env_extra={"VELMORA_DAV_TRACE": "1"})
        self.assertEqual(counts(json.loads(run.stdout)), (0, 60, 0, 0))
        # The listing and one query; multigets of 50 would have taken two requests more than one.
        self.assertEqual(run.stderr.decode().count("dav> REPORT"), 2, run.stderr.decode())
        names = sorted(h.show(f)["Identification.FormattedName"] for f in h.files())
        self.assertEqual(names, ["查询%02d" % i for i in range(60)])
        # Each card is the server's: a changed one comes down again, the rest stay.
        request("PUT", self.book + "q-07.vcf", vcard("q-07", "查询07", "139 9999 0007"))
        self.assertEqual(counts(h.synced()), (0, 1, 0, 0))
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))


    def test_an_upload_longer_than_one_network_manager(self):
        # Requests go out on a fresh manager every 200, the old one let go once its answers are in:
        # each card still goes up once and its answer is recorded.
        h = self.home
        whole = os.path.join(h.dir.name, "all.vcf")
        with open(whole, "wb") as f:
            for i in range(450):
                f.write(vcard("many-%03d" % i, "多张%03d" % i, "139 0000 %04d" % i))
        h.run("cards", "import", whole)
        self.assertEqual(counts(h.synced()), (450, 0, 0, 0))
        cards = self.server.cards(self.book).values()
        self.assertEqual(sorted(card.fn.value for _, card in cards), ["多张%03d" % i for i in range(450)])
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_a_token_kept_beside_the_book_behind_the_state(self):
        # A sync stopped between writing its state and the copy of its token beside the book.
        h = self.home
        h.new("a.obn", "甲一", "138 0000 0001")
        self.assertEqual(counts(h.synced()), (1, 0, 0, 0))
        folder = os.path.join(h.env["VELMORA_HOME"], "carddav")
        [book_file] = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".book")]
        with open(book_file) as f:
            known = json.load(f)
        self.assertTrue(known["syncToken"])
        known["syncToken"] = known["syncToken"] + "-behind"
        with open(book_file, "w") as f:
            json.dump(known, f)
        request("PUT", self.book + "ext-2.vcf", vcard("ext-2", "孙二", "139 2222 0000"), {"If-None-Match": "*"})
        run = h.sync()
        self.assertEqual(counts(json.loads(run.stdout)), (0, 1, 0, 0))
        self.assertEqual(run.stderr, b"", "nothing but the sync's own words on standard error")
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

class TwoWaySyncXandikos(TwoWaySync):
    server = XANDIKOS


class Proxy(http.server.ThreadingHTTPServer):
    """Plain HTTP on 127.0.0.1 in front of Radicale, a front that lies as told:
    allow:    after so many requests, passes one more on but drops the connection before its answer,
              and drops every later one;
    replace:  a function of method, path and Radicale's body giving the body sent instead;
    fake_put: PUT answered "201 Created" with an ETag, and nothing stored;
    trickle:  a listing's answer sent one byte a second;
    pad:      so many bytes of display name put into a listing's answer, sent as they are made;
    lie:      every ETag given out changed on each request (and taken back in If-Match), and
              sync-collection hidden, so that each sync lists by PROPFIND."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), ProxyHandler)
        self.allow = None
        self.replace = None
        self.fake_put = False
        self.trickle = False
        self.pad = 0
        self.padded = 0  # answers sent with the padding whole
        self.lie = False
        self.seen = 0
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)


PAD_CHUNK = b"x" * (1 << 20)


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def cut(self):
        self.close_connection = True
        self.connection.shutdown(2)

    def upstream(self, body):
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("host", "content-length", "accept-encoding")}
        if self.server.lie and "If-Match" in headers:
            headers["If-Match"] = re.sub(r"~\d+", "", headers["If-Match"])
        r = urllib.request.Request(DAV["VELMORA_DAV_URL"] + self.path, data=body or None, method=self.command,
                                   headers=headers)
        try:
            with urllib.request.urlopen(r, context=CONTEXT) as answer:
                return answer.status, answer.read(), answer.headers
        except urllib.error.HTTPError as e:
            return e.code, e.read(), e.headers

    def forward(self):
        server = self.server
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        server.seen += 1
        if server.allow is not None and server.seen > server.allow + 1:
            return self.cut()
        if server.fake_put and self.command == "PUT":
            return self.answer(201, b"", {"ETag": '"stored-nowhere"'})
        status, data, out = self.upstream(body)
        if server.allow is not None and server.seen > server.allow:
            return self.cut()  # done on the server, but the answer never arrives
        if server.replace:
            data = server.replace(self.command, self.path, data)
        headers = {k: out.get(k) for k in ("ETag", "Content-Type", "Location") if out.get(k)}
        if server.lie:
            data = re.sub(rb'(getetag>(?:&quot;|")[^<"&]*)', lambda m: m.group(1) + b"~%d" % server.seen, data)
            data = re.sub(rb"<[^>]*sync-collection\s*/>", b"", data)
            if "ETag" in headers:
                headers["ETag"] = re.sub(r'^(W/)?(".*)"$', lambda m: (m.group(1) or "") + m.group(2) + "~%d\"" %
                                         server.seen, headers["ETag"])
        self.answer(status, data, headers)

    def answer(self, status, data, headers):
        listing = status == 207 and (self.command == "REPORT" or self.headers.get("Depth") == "1")
        pad = self.server.pad if listing else 0
        head, tail = data, b""
        if pad:
            at = data.index(b">", data.index(b"multistatus")) + 1
            head = data[:at] + (b"<response xmlns='DAV:'><href>%s</href><propstat><prop><displayname>" %
                                self.path.encode())
            tail = b"</displayname></prop><status>HTTP/1.1 200 OK</status></propstat></response>" + data[at:]
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(head) + pad + len(tail)))
        self.end_headers()
        try:
            if self.server.trickle and listing:
                for i in range(len(head)):
                    self.wfile.write(head[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            self.wfile.write(head)
            for sent in range(0, pad, len(PAD_CHUNK)):
                self.wfile.write(PAD_CHUNK[:pad - sent])
            self.wfile.write(tail)
            self.server.padded += pad > 0
        except OSError:
            self.close_connection = True  # the client gave up

    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = forward


class ProxiedBook(unittest.TestCase):
    """A fresh book of Radicale's reached through a Proxy that a test tells to cut or lie."""
    LABEL = "Proxy"

    def setUp(self):
        self.name = "b" + uuid.uuid4().hex[:10]
        self.book = make_book(self.name, self.LABEL)
        self.proxy = Proxy()
        self.home = Home(self.proxy.url("/%s/%s/" % (USER, self.name)))

    def tearDown(self):
        self.proxy.shutdown()
        request("DELETE", self.book)
        self.home.dir.cleanup()


class CutOffAndHostile(ProxiedBook):

    def test_sync_cut_off_is_completed_without_duplicates(self):
        h = self.home
        for i in range(5):
            h.new("l%d.obn" % i, "本地%d" % i, "130 0000 000%d" % i)
        for i in range(3):
            request("PUT", self.book + "r%d.vcf" % i, vcard("r-%d" % i, "远程%d" % i, "131 0000 000%d" % i))
        # Discovery, listing, multiget, then two uploads; the next one reaches the server but its
        # answer never comes back, and the later ones are cut before they reach it. The uploads go
        # out several at once, so which of them were answered before the cut varies.
        self.proxy.allow = 5
        run = h.sync(ok=False)
        self.assertEqual(run.returncode, 1)
        err = run.stderr.decode()
        self.assertIn("无法连接 CardDAV 服务器", err)
        self.assertNotIn(PASSWORD, err + run.stdout.decode())
        partial = json.loads(run.stdout)

        def local_cards_on_server():
            return sum(1 for _, (_, c) in remote_cards(self.book).items() if c.fn.value.startswith("本地"))

        # The request whose answer was cut may still be stored by the server a moment later: counted
        # once the server's book has stood still (bounded).
        on_server, deadline = local_cards_on_server(), time.monotonic() + 5
        while time.monotonic() < deadline:
            time.sleep(0.3)
            again = local_cards_on_server()
            if again == on_server:
                break
            on_server = again
        self.assertLess(partial["up"], 5)
        self.assertLessEqual(partial["up"], on_server)
        self.proxy.allow = None
        done = h.synced()
        self.assertEqual(done["up"], 5 - on_server, "a card the server took without answering is not sent twice")
        self.assertEqual(done["down"], 0 if partial["down"] == 3 else 3 - partial["down"])
        server = sorted(c.fn.value for _, (_, c) in remote_cards(self.book).items())
        self.assertEqual(server, sorted(["本地%d" % i for i in range(5)] + ["远程%d" % i for i in range(3)]))
        self.assertEqual(len(h.files()), 8)
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_answer_not_understood_stops_and_changes_nothing(self):
        h = self.home
        h.new("a.obn", "甲", "130 1")
        cases = {
            "no multistatus": lambda m, p, d: b"<html>oops</html>" if m in ("PROPFIND", "REPORT") and b".vcf" in d else d,
            "href outside": lambda m, p, d: d.replace(("/%s/" % self.name).encode(), b"/bob/book/")
            if m in ("PROPFIND", "REPORT") and b".vcf" in d else d,
        }
        request("PUT", self.book + "x.vcf", vcard("x-1", "乙", "131 1"))
        for name, replace in cases.items():
            with self.subTest(name):
                self.proxy.replace = replace
                run = h.sync(ok=False)
                self.assertEqual(run.returncode, 1)
                err = run.stderr.decode()
                self.assertIn("127.0.0.1:%d" % self.proxy.server_address[1], err)
                self.assertIn("同步已停止", err)
                self.assertEqual(h.files(), ["a.obn"])
                self.assertEqual([c.fn.value for _, (_, c) in remote_cards(self.book).items()], ["乙"])
        self.proxy.replace = None
        self.assertEqual(counts(h.synced()), (1, 1, 0, 0))


def with_vcard_of(uid, change):
    """A replace for the proxy: the address-data of the card with this UID passed through change."""
    def replace(method, path, data):
        def one(m):
            return m.group(1) + change(m.group(2)) + m.group(3) if b"UID:" + uid in m.group(2) else m.group(0)
        return re.sub(rb"(<[^>]*address-data[^>]*>)(.*?)(</[^>]*address-data>)", one, data, flags=re.S)
    return replace


class LyingFront(ProxiedBook):
    """Radicale behind a front that lies (Proxy): what a lying or slow server sends must not fool the sync."""
    LABEL = "Lies"

    def put(self, uid, fn, tel="131 0000 0000"):
        status, _, _ = request("PUT", self.book + uid + ".vcf", vcard(uid, fn, tel), {"If-None-Match": "*"})
        self.assertIn(status, (201, 204))

    def test_broken_cards_are_named_and_skipped(self):
        h = self.home
        self.put("good-1", "好")
        breakages = {
            "nul": lambda v: v.replace(b"FN:", b"FN:\x00"),
            "utf8": lambda v: v.replace(b"FN:", b"FN:\xff\xfe"),
            "unreadable": lambda v: b"this is no vCard at all",
            "huge": lambda v: v.replace(b"END:VCARD", b"NOTE:" + b"n" * (17 << 20) + b"\r\nEND:VCARD"),
        }
        for kind in breakages:
            self.put("bad-" + kind, "坏" + kind)
        replaces = [with_vcard_of(("bad-" + kind).encode(), change) for kind, change in breakages.items()]

        def all_broken(method, path, data):
            for replace in replaces:
                data = replace(method, path, data)
            return data
        self.proxy.replace = all_broken
        for attempt in range(2):  # the next sync does not stop on them either
            run = h.sync()
            result = json.loads(run.stdout)
            err = run.stderr.decode()
            self.assertEqual(counts(result), (0, 1 if attempt == 0 else 0, 0, 0), err)
            self.assertEqual(len(result["skipped"]), 4, result)
            for kind in breakages:
                self.assertIn("bad-%s.vcf" % kind, err)
            self.assertIn("超过 16 MB", err)
            self.assertEqual(err.count("已跳过"), 4)
            self.assertEqual([h.show(f)["Identification.FormattedName"] for f in h.files()], ["好"])
        # Sent whole again, the cards come down.
        self.proxy.replace = None
        result = h.synced()
        self.assertEqual(counts(result), (0, 4, 0, 0))
        self.assertNotIn("skipped", result)

    def test_answers_are_read_within_memory_bounds(self):
        self.put("p-1", "甲")
        self.proxy.pad = 300 << 20  # a 300 MB display name in every listing
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        result = self.home.synced()
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertEqual(counts(result), (0, 1, 0, 0))
        self.assertGreaterEqual(self.proxy.padded, 2, "the listing and the multiget came padded")
        self.assertLess(max(peak, before), 400 << 10, "peak resident kB of velmora")

    def test_an_answer_that_trickles_ends_in_time(self):
        self.proxy.trickle = True
        started = time.monotonic()
        run = self.home.sync("--timeout", "3", ok=False)
        took = time.monotonic() - started
        err = run.stderr.decode()
        self.assertEqual(run.returncode, 1)
        self.assertIn("没有回应", err)
        self.assertNotIn("无法连接", err)
        self.assertLess(took, 10)
        refused = self.home.run("sync", "--timeout", "0", ok=False)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--timeout", refused.stderr.decode())

    def test_etags_that_move_on_the_same_content_change_nothing(self):
        h = self.home
        h.new("a.obn", "甲", "130 1")
        self.put("r-1", "乙")
        self.assertEqual(counts(h.synced()), (1, 1, 0, 0))
        self.proxy.lie = True
        stamps = {f: os.stat(os.path.join(h.cards, f)).st_mtime_ns for f in h.files()}
        for _ in range(2):
            self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
        self.assertEqual({f: os.stat(os.path.join(h.cards, f)).st_mtime_ns for f in h.files()}, stamps,
                         "nothing rewritten")
        # A change here still goes up over the moved ETag, and one there still comes down.
        h.new("a.obn", "甲", "130 2")
        self.assertEqual(counts(h.synced()), (1, 0, 0, 0))
        (href, (etag, card)), = [(k, v) for k, v in remote_cards(self.book).items() if v[1].fn.value == "乙"]
        request("PUT", DAV["VELMORA_DAV_URL"] + href, vcard("r-1", "乙", "131 9"), {"If-Match": etag})
        self.assertEqual(counts(h.synced()), (0, 1, 0, 0))
        self.assertEqual(sorted(c.tel.value for _, (_, c) in remote_cards(self.book).items()), ["130 2", "131 9"])
        self.assertFalse([f for f in h.files() if "冲突" in f])

    def test_put_created_but_not_stored_is_not_trashed(self):
        h = self.home
        for f, fn in (("a.obn", "甲"), ("b.obn", "乙"), ("c.obn", "丙")):
            h.new(f, fn, "130 0")
        self.proxy.fake_put = True
        self.assertEqual(counts(h.synced()), (3, 0, 0, 0))
        self.assertEqual(remote_cards(self.book), {})
        # Not in the listing: they go up again, none to the trash.
        self.assertEqual(counts(h.synced()), (3, 0, 0, 0))
        self.proxy.fake_put = False
        self.assertEqual(counts(h.synced()), (3, 0, 0, 0))
        self.assertEqual(h.trash(), [])
        self.assertEqual(len(remote_cards(self.book)), 3)
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))

    def test_a_forgotten_history_lists_the_book_whole(self):
        h = self.home
        for i in range(3):
            self.put("r-%d" % i, "远%d" % i)
        self.assertEqual(counts(h.synced()), (0, 3, 0, 0))
        href = next(k for k, v in remote_cards(self.book).items() if v[1].uid.value == "r-0")
        request("PUT", DAV["VELMORA_DAV_URL"] + href, vcard("r-0", "远0", "139 0"))
        cases = {
            "new token, nothing reported": lambda m, p, d: re.sub(
                rb"<(\w+:)?response>.*</(\w+:)?response>", b"", d, flags=re.S).replace(b"/sync/", b"/sync/x")
            if m == "REPORT" and b"sync-token" in d else d,
        }
        for name, replace in cases.items():
            with self.subTest(name):
                self.proxy.replace = replace
                self.assertEqual(counts(h.synced()), (0, 1, 0, 0))
        self.proxy.replace = None
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
        # The book made again, empty: listed whole, and nothing here is deleted unasked.
        request("DELETE", self.book)
        make_book(self.name, "Lies")
        run = h.sync(ok=False)
        self.assertEqual(run.returncode, 2, run.stderr.decode())
        self.assertIn("服务器上的 3 张名片都不见了", run.stderr.decode())
        self.assertEqual(len(h.files()), 3)
        self.assertEqual(counts(h.synced("--reupload")), (3, 0, 0, 0))
        self.assertEqual(len(remote_cards(self.book)), 3)


class ConnectionAndDiscovery(unittest.TestCase):
    def test_discovery_from_the_server_url(self):
        display = "Disc" + uuid.uuid4().hex[:6]
        book = make_book("d" + uuid.uuid4().hex[:10], display)
        try:
            request("PUT", book + "d.vcf", vcard("d-1", "孙悟空", "132 1"))
            h = Home(DAV["VELMORA_DAV_URL"] + "/", book_name=display)
            result = h.synced()
            self.assertEqual(result["addressBook"], book)
            self.assertEqual(counts(result), (0, 1, 0, 0))
            # The book found is remembered: a sync with nothing to do is one request.
            run = h.run("sync", "--json", "--ca-file", DAV["VELMORA_DAV_CA_FILE"],
                        env_extra={"VELMORA_DAV_TRACE": "1"})
            self.assertEqual([l for l in run.stderr.decode().splitlines() if l.startswith("dav> ")],
                             ["dav> REPORT " + book])
            self.assertNotIn(PASSWORD, run.stderr.decode())
            # The book goes and another of that name comes elsewhere: found anew, the card goes up.
            request("DELETE", book)
            book = make_book("d" + uuid.uuid4().hex[:10], display)
            result = h.synced()
            self.assertEqual(result["addressBook"], book)
            self.assertEqual(counts(result), (1, 0, 0, 0))
            self.assertEqual([c.fn.value for _, (_, c) in remote_cards(book).items()], ["孙悟空"])
            # Several address books and none named: the choice is the user's.
            h.run("settings", "set", "CardDav.AddressBook=")
            run = h.sync(ok=False)
            self.assertEqual(run.returncode, 1)
            self.assertIn("多个通讯录", run.stderr.decode())
            self.assertIn(display, run.stderr.decode())
        finally:
            request("DELETE", book)

    def test_refusals(self):
        url = "%s/%s/book/" % (DAV["VELMORA_DAV_URL"], USER)
        cases = [
            ("wrong password", Home(url, password="not-the-password"), ["不接受用户", "401"]),
            ("wrong certificate", Home("%s/%s/book/" % (DAV["VELMORA_DAV_WRONG_CERT_URL"], USER)),
             ["无法建立安全连接", "--trust-fingerprint"]),
            ("plain http elsewhere", Home("http://192.0.2.1/book/"), ["只能连本机地址"]),
        ]
        for name, home, words in cases:
            with self.subTest(name):
                home.new("a.obn", "甲", "130 1")
                run = home.sync(ok=False)
                self.assertEqual(run.returncode, 1)
                err = run.stderr.decode()
                for word in words:
                    self.assertIn(word, err)
                self.assertNotIn("not-the-password", err)
                self.assertNotIn(PASSWORD, err)
                self.assertEqual(home.files(), ["a.obn"])
                home.dir.cleanup()

    def test_trusted_fingerprint_of_the_wrong_certificate(self):
        h = Home("%s/%s/book/" % (DAV["VELMORA_DAV_WRONG_CERT_URL"], USER))
        fingerprint = re.search(r"--trust-fingerprint ([0-9A-F:]+)", h.sync(ok=False).stderr.decode()).group(1)
        result = h.synced("--dry-run", "--trust-fingerprint", fingerprint)
        self.assertNotIn("failure", result)
        self.assertEqual(h.synced("--dry-run")["up"], 0, "remembered for the server")
        h.dir.cleanup()

    def test_password_is_sealed_in_mail_ini(self):
        h = Home(DAV["VELMORA_DAV_URL"] + "/")
        ini = open(os.path.join(h.env["VELMORA_HOME"], "Mail.ini"), "rb").read()
        self.assertIn(b"[CardDav]", ini)
        self.assertNotIn(PASSWORD.encode(), ini)
        self.assertRegex(ini.decode(), r"Password=sbx1:")
        self.assertIn("Password=********", h.run("settings", "show").stdout.decode())
        h.dir.cleanup()


class OtherClientReadsUploads(unittest.TestCase):
    """vdirsyncer syncs the address book into a vdir; every field Velmora uploaded is there."""

    def test_vdirsyncer_reads_every_field(self):
        name = "v" + uuid.uuid4().hex[:10]
        book = make_book(name, "Vdir")
        h = Home(book)
        fields = {
            "Identification.FormattedName": "周杰", "Identification.Name.FamilyName": "周",
            "Identification.Name.GivenName": "杰", "BusinessInfo.Company.Name": "远帆公司",
            "BusinessInfo.Title": "经理", "TelecomInfo.Phone1.Number": "138 0013 8000",
            "TelecomInfo.Phone4.Number": "025-8888 0003", "TelecomInfo.Email1.Address": "zhou@example.com",
            "DeliveryInfo.Address2.Locality": "南京", "Identification.PersonComment": "第一行",
        }
        args = ["new", "-o", os.path.join(h.cards, "zhou.obn")]
        for k, v in fields.items():
            args += ["--set", "%s=%s" % (k, v)]
        h.run(*args)
        self.assertEqual(h.synced()["up"], 1)
        with tempfile.TemporaryDirectory() as tmp:
            vdir, status = os.path.join(tmp, "vdir"), os.path.join(tmp, "status")
            os.makedirs(vdir)
            config = os.path.join(tmp, "config")
            with open(config, "w") as f:
                f.write('[general]\nstatus_path = "%s"\n\n[pair book]\na = "local"\nb = "remote"\n'
                        'collections = null\n\n[storage local]\ntype = "filesystem"\npath = "%s"\n'
                        'fileext = ".vcf"\n\n[storage remote]\ntype = "carddav"\nurl = "%s"\n'
                        'username = "%s"\npassword = "%s"\nverify = "%s"\n'
                        % (status, vdir, book, USER, PASSWORD, DAV["VELMORA_DAV_CA_FILE"]))
            env = dict(os.environ, HOME=tmp)
            for verb in (["discover", "book"], ["sync"]):
                run = subprocess.run(["vdirsyncer", "-c", config, *verb], capture_output=True, env=env,
                                     input=b"", timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
            files = glob.glob(os.path.join(vdir, "*.vcf"))
            self.assertEqual(len(files), 1)
            card = vobject.readOne(open(files[0], encoding="utf-8").read())
        self.assertEqual(card.fn.value, "周杰")
        self.assertEqual((card.n.value.family, card.n.value.given), ("周", "杰"))
        self.assertEqual(card.org.value[0], "远帆公司")
        self.assertEqual(card.title.value, "经理")
        tels = {t.value: {x.upper() for x in t.params.get("TYPE", [])} for t in card.contents["tel"]}
        self.assertEqual(set(tels), {"138 0013 8000", "025-8888 0003"})
        self.assertIn("CELL", tels["138 0013 8000"])
        self.assertIn("WORK", tels["025-8888 0003"])
        self.assertEqual(card.email.value, "zhou@example.com")
        self.assertEqual(card.adr.value.city, "南京")
        self.assertEqual(card.note.value, "第一行")
        self.assertTrue(card.uid.value.startswith("urn:uuid:"))
        # The uploaded card's UID is the one the state keeps: a second sync has nothing to do.
        self.assertEqual(counts(h.synced()), (0, 0, 0, 0))
        request("DELETE", book)
        h.dir.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
