#!/usr/bin/python3
"""`velmora receive` against POP3 and IMAP servers that stall, lie or break the protocol.

Every case is a server behaviour and what the user must see: a run that ends in bounded time with
the reason in Chinese and the server's name, bounded memory, and no card lost, stored twice, stored
empty or stored as a hidden file. The scripted servers live in tests/support/hostile_mail.py.

RealServerRace runs two receives at once against the mail stack; it needs VELMORA_MAILSTACK_ENV.
"""
import base64
import collections
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import hostile_mail as hm  # noqa: E402
import maildir  # noqa: E402

CLI = os.environ.get("VELMORA_CLI", "/work/main/build-test/bin/velmora")
TIME = "/usr/bin/time"  # GNU time, for the peak RSS of one run
CJK = re.compile("[\u4e00-\u9fff]")
MAX_RSS_KB = 400 * 1024
# A run with --timeout 3 against a stalling server, or one that must notice a fault at once: well
# under this. A run still going at KILL_AFTER is killed, so that a hang fails the case quickly.
QUICK = 10.0
KILL_AFTER = 15.0


class Run:
    def __init__(self, code, out, err, seconds, rss_kb, killed):
        self.code, self.out, self.err, self.seconds, self.rss_kb = code, out, err, seconds, rss_kb
        self.killed = killed  # still running at the bound

    def rows(self):
        return json.loads(self.out.decode("utf-8"))

    def __str__(self):
        return "exit %s after %.1f s, peak RSS %d MB, stderr: %s" % (
            self.code, self.seconds, self.rss_kb // 1024, self.err.decode("utf-8", "replace")[-1500:])


class Home:
    """A private program folder (card/, Mail.ini, the IMAP state) with its own XDG folders."""

    def __init__(self, test):
        self._dir = tempfile.TemporaryDirectory(prefix="velmora-hostile-")
        test.addCleanup(self._dir.cleanup)
        root = self._dir.name
        self.path = os.path.join(root, "program")
        os.makedirs(self.path)
        self.env = dict(os.environ, VELMORA_HOME=self.path, XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
                        LC_ALL="C.UTF-8")
        self.env.pop("VELMORA_MAIL_TRACE", None)
        self.card_dir = os.path.join(self.path, "card")

    def use(self, protocol, port, host="127.0.0.1", user="user", password="secret"):
        section = "Pop3" if protocol == "pop3" else "Imap"
        subprocess.run([CLI, "settings", "set", "%s.ServerName=%s" % (section, host),
                        "%s.ServerPort=%d" % (section, port), "%s.ServerUser=%s" % (section, user),
                        "%s.ServerPassword=%s" % (section, password), "Receive.Protocol=" + protocol],
                       env=self.env, check=True, capture_output=True)
        return self

    def receive(self, *args, kill_after=KILL_AFTER):
        return run_measured([CLI, "receive", *args], self.env, kill_after)

    def files(self):
        """Everything in card/, hidden files included."""
        return sorted(os.listdir(self.card_dir)) if os.path.isdir(self.card_dir) else []

    def cards(self):
        """The card files in card/, hidden ones included."""
        return [f for f in self.files() if f.endswith(".obn")]

    def name_in(self, file):
        return show(os.path.join(self.card_dir, file), self.env).get("Identification.FormattedName")

    def names(self):
        return sorted(self.name_in(f) for f in self.cards())


def run_measured(command, env, kill_after):
    """Runs command; its exit status (-N for signal N), output, time and peak RSS.

    GNU time measures the peak when it is there: the rusage of a child of this process would give
    this process's own peak when that is higher (Linux carries the high-water mark across fork)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as measured:
        timed = os.access(TIME, os.X_OK)
        prefix = [TIME, "-f", "%M", "-o", measured.name] if timed else []
        start = time.monotonic()
        child = subprocess.Popen(prefix + command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 start_new_session=True)
        killed = threading.Event()

        def kill():
            killed.set()
            os.killpg(child.pid, signal.SIGKILL)

        killer = threading.Timer(kill_after, kill)
        killer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            killer.cancel()
        seconds = time.monotonic() - start
        child.returncode = code = os.waitstatus_to_exitcode(status)
        rss_kb = usage.ru_maxrss
        if timed:
            report = measured.read().splitlines()
            signalled = re.match(r"Command terminated by signal (\d+)", report[0]) if report else None
            if signalled:
                code = -int(signalled.group(1))
            rss_kb = int(report[-1]) if report and report[-1].isdigit() else 0
        out.seek(0)
        err.seek(0)
        return Run(code, out.read(), err.read(), seconds, rss_kb, killed.is_set())


def show(path, env):
    run = subprocess.run([CLI, "show", path], env=env, capture_output=True)
    if run.returncode != 0:
        raise AssertionError("velmora show %s: %s" % (path, run.stderr.decode("utf-8", "replace")))
    return json.loads(run.stdout)


class HostileCase(unittest.TestCase):
    def serve(self, server):
        self.addCleanup(server.close)
        self.addCleanup(lambda: self.assertEqual(server.errors, [], "the scripted server broke"))
        return server

    def assertFailsQuickly(self, run, server, within=QUICK):
        """Non-zero exit within bounds, the reason in Chinese naming the server."""
        err = run.err.decode("utf-8", "replace")
        self.assertFalse(run.killed, "still running, killed: %s" % run)
        self.assertLess(run.seconds, within, str(run))
        self.assertGreater(run.code, 0, str(run))
        self.assertRegex(err, CJK, str(run))
        self.assertIn("127.0.0.1:%d" % server.port, err, str(run))

    def assertBoundedMemory(self, run):
        self.assertGreaterEqual(run.code, 0, "killed by a signal: %s" % run)
        self.assertLess(run.rss_kb, MAX_RSS_KB, str(run))
        self.assertNotIn(b"out of memory", run.err.lower(), str(run))


# ---- POP3 ----

def trickle_after(prefix, rest):
    """A hook that sends prefix at once and then rest a byte a second."""
    def hook(session, *_):
        session.send(prefix)
        session.trickle(rest)
    return hook


def multipart(parts, boundary=b"part-boundary", subject=b"card"):
    """A multipart/mixed message of (content type, body) parts."""
    body = b"".join(b"--" + boundary + b"\r\nContent-Type: " + kind + b"\r\n\r\n" + data for kind, data in parts)
    return hm.message(body + b"--" + boundary + b"--\r\n", subject=subject,
                      headers=b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + b"\"\r\n")


class Pop3Hostile(HostileCase):
    def pop3(self, messages, **hooks):
        return self.serve(hm.Pop3Server(messages, hooks=hooks))

    def test_trickling_server_ends_with_timeout(self):
        # 64 KB in three seconds is the least a live server sends: a byte a second is a stall.
        card = hm.card_message("张三", n=1)
        cases = {
            "greeting": {"greeting": trickle_after(b"", b"+OK " + b"x" * 600 + b"\r\n")},
            "RETR data": {"RETR": trickle_after(b"+OK %d octets\r\n" % len(card) + card[:120], card[120:] + b".\r\n")},
        }
        for name, hooks in cases.items():
            with self.subTest(name):
                server = self.pop3([card], **hooks)
                home = Home(self).use("pop3", server.port)
                run = home.receive("--store", "--timeout", "3")
                self.assertFailsQuickly(run, server)
                self.assertEqual(home.cards(), [])

    def test_impossible_stat_is_a_protocol_error(self):
        for answer in (b"+OK 2147483647 0", b"+OK 1 999999999999999", b"+OK many", b"+OK -5 100"):
            with self.subTest(answer.decode()):
                server = self.pop3([hm.card_message("张三")], STAT=lambda s, _a, line=answer: s.line(line))
                run = Home(self).use("pop3", server.port).receive("--timeout", "3")
                self.assertFailsQuickly(run, server)
                self.assertBoundedMemory(run)
                self.assertEqual(run.out.strip(), b"", "nothing may be listed")

    def test_refusal_says_the_servers_words(self):
        locked = lambda s, _a: s.line(b"-ERR [IN-USE] mailbox locked")
        for command in ("STAT", "PASS"):
            with self.subTest(command):
                server = self.pop3([hm.card_message("张三")], **{command: locked})
                run = Home(self).use("pop3", server.port).receive("--json", "--timeout", "3")
                self.assertFailsQuickly(run, server)
                self.assertIn(b"[IN-USE] mailbox locked", run.err, str(run))
                err = run.err.decode("utf-8")
                self.assertIn("邮箱正被另一个程序使用", err, str(run))
                self.assertNotIn("用户名或密码", err, "a locked mailbox is no wrong password")
                self.assertEqual(run.out.strip(), b"", "a locked mailbox is no empty mailbox")

    def test_message_over_32_mb_is_said_and_its_small_card_kept(self):
        huge = b"".join(b"%-76d\r\n" % i for i in range(33 * 1024 * 1024 // 78 + 1))
        card_text = hm.card_body(hm.card_lines("张三", email="zs@x.org"))
        vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李四\r\nN:李;四;;;\r\nEND:VCARD\r\n".encode("utf-8")
        cases = {
            # (message, the LIST size it is given, the card that must be stored)
            "card text after a huge text part": (multipart([(b"text/plain", huge), (b"text/plain", card_text)]),
                                                 None, "张三"),
            "vCard before a huge text part": (multipart([(b"text/vcard; charset=utf-8", vcard),
                                                         (b"text/plain", huge)]), None, "李四"),
            "one huge part": (hm.message(huge + card_text, subject=b"big"), None, None),
            "a LIST size that hides it": (multipart([(b"text/plain", huge), (b"text/plain", card_text)]), 2000, None),
        }
        for name, (raw, listed, kept) in cases.items():
            with self.subTest(name):
                hooks = {"LIST": lambda s, a, n=listed: s.line(b"+OK 1 %d" % n)} if listed else {}
                server = self.pop3([raw], **hooks)
                home = Home(self).use("pop3", server.port)
                run = home.receive("--store", "--json", "--timeout", "10", kill_after=60)
                self.assertBoundedMemory(run)
                self.assertEqual(run.code, 2, str(run))
                err = run.err.decode("utf-8")
                self.assertIn("127.0.0.1:%d 上有 1 封邮件里可能装名片的部分太大（超过 32 MB），没有读取：第 1 封" % server.port,
                              err, str(run))
                self.assertEqual(home.names(), [kept] if kept else [], str(run))

    def test_overlong_line_in_message_ends_at_once(self):
        # 1.5 MB without a line break, then silence: only the line's length can end the run soon.
        head = hm.message(b"", subject=b"long", n=1)
        data = head + b"A" * (1536 * 1024)
        for name, claimed in (("true size", len(data) + 2), ("small size", 2000)):
            with self.subTest(name):
                def retr(session, _arg):
                    session.send(b"+OK %d octets\r\n" % claimed + data)
                    session.hold()
                server = self.pop3([data], RETR=retr, LIST=lambda s, a: s.line(b"+OK 1 %d" % claimed))
                run = Home(self).use("pop3", server.port).receive("--store")
                self.assertFailsQuickly(run, server)
                self.assertIn("一行过长", run.err.decode("utf-8", "replace"), str(run))
                self.assertBoundedMemory(run)


# ---- What is stored (over POP3, the simplest carrier) ----

def garbage_card(subject, inner):
    """A card message whose card lines are sound Base64 of sound Base64, of bytes that are no card."""
    body = hm.card_body([hm.MARKER, *inner, b"END:ORBINE"])
    return hm.message(body, subject=subject, n=7, sender=b"mallory@velmora.test")


class StoredCards(HostileCase):
    def receive_store(self, messages, home=None):
        server = self.serve(hm.Pop3Server(messages))
        home = home or Home(self)
        home.use("pop3", server.port)
        return home, home.receive("--store", "--json", "--timeout", "3")

    def test_card_of_garbage_is_reported_not_stored(self):
        cases = {
            "binary lines": [b"\x00\x01\xfe\xff", b"\x89PNG\r\n\x1a\n"],
            "frame without fields": [b"BEGIN:ORBINE", b"zzzz qqqq", b"VERSION:1.5"],
            "text without colons": [b"hello world", b"this is no card"],
        }
        for name, inner in cases.items():
            with self.subTest(name):
                home, run = self.receive_store([hm.card_message("张三", n=1), garbage_card(b"broken", inner)])
                self.assertEqual(run.code, 2, str(run))
                err = run.err.decode("utf-8", "replace")
                self.assertIn("未能保存", err, str(run))
                self.assertIn("mallory@velmora.test", err)
                self.assertEqual(home.cards(), ["张三.obn"], "only the sound card is stored")
                statuses = {r["subject"]: r.get("status") for r in run.rows()}
                self.assertEqual(statuses, {"张三": "new", "broken": "failed"})

    def test_subject_with_leading_dot_gives_visible_file(self):
        for subject in (b".hidden", b"...", b".~abcd1234", b". x"):
            with self.subTest(subject.decode()):
                home, run = self.receive_store([hm.card_message("李四", subject=subject, n=1)])
                self.assertEqual(run.code, 0, str(run))
                files = home.cards()
                self.assertEqual(len(files), 1, files)
                self.assertFalse(files[0].startswith("."), files)
                self.assertEqual(run.rows()[0]["file"], os.path.join(home.card_dir, files[0]))
                self.assertEqual(home.name_in(files[0]), "李四")

    def test_stale_temporaries_of_killed_run_removed(self):
        home = Home(self)
        os.makedirs(home.card_dir)
        old = time.time() - 3600
        # A run that writes holds the folder's lock: under it, even a temporary file made a moment
        # ago (the run was killed just now) is a leftover.
        fresh = ".~fr35hnow"
        stale = [".~ab12cd34", ".~00000000", ".~zzzzzzzz", fresh]
        # Not the writer's own names.
        kept_old = [".~keep.txt", "notes.txt", ".~ABCDEFGH", ".~abc1234", ".~abcd12345", "~abcd1234"]
        for name in stale + kept_old:
            with open(os.path.join(home.card_dir, name), "wb") as f:
                f.write(b"partial")
            if name != fresh:
                os.utime(os.path.join(home.card_dir, name), (old, old))
        _, run = self.receive_store([hm.card_message("王五", n=1)], home)
        self.assertEqual(run.code, 0, str(run))
        files = home.files()
        self.assertEqual([f for f in stale if f in files], [], "left by a killed run")
        self.assertEqual([f for f in kept_old if f not in files], [], "not ours to remove")
        self.assertEqual(home.cards(), ["王五.obn"])


# ---- IMAP ----

def cards_box(names, first_uid=1):
    return {first_uid + i: hm.card_message(name, n=first_uid + i, email="p%d@x.org" % (first_uid + i))
            for i, name in enumerate(names)}


def body_fetch(items):
    return b"BODY.PEEK[" in items.upper()


class ImapHostile(HostileCase):
    def imap(self, messages, **kwargs):
        return self.serve(hm.ImapServer(messages, **kwargs))

    def test_fetch_answer_without_a_uid_loses_no_card(self):
        # UIDs 1-3 are small and fetched whole; 4 is over 256 KB and fetched by its structure, in parts.
        def mailbox():
            box = cards_box(["甲一", "乙二", "丙三"])
            box[4] = hm.vcard_message("丁四", n=4, padding=300 * 1024)
            return box

        def leave_out(uid, step, extra=b""):
            def hook(session, tag, arguments):
                uid_set, _, items = arguments.partition(b" ")
                server = session.server
                if not step(items.upper()):
                    return server.answer(session, "UID FETCH", tag, arguments)
                uids = server.uids()
                for seq, u in hm.select_uids(uids, hm.parse_uid_set(uid_set, uids[-1])):
                    if u != uid:
                        session.send(server.fetch_answer(seq, u, items))
                session.send(extra)
                session.line(tag + b" OK fetch done")
            return hook

        cases = {
            "size": (2, leave_out(2, lambda items: b"RFC822.SIZE" in items)),
            "whole body": (2, leave_out(2, lambda items: b"BODY.PEEK[]" in items)),
            "whole body, NO then OK": (2, leave_out(2, lambda items: b"BODY.PEEK[]" in items,
                                                    b"* NO [SERVERBUG] message 2 unreadable\r\n")),
            "structure": (4, leave_out(4, lambda items: b"BODYSTRUCTURE" in items)),
            "parts": (4, leave_out(4, lambda items: b"BODY.PEEK[HEADER]" in items)),
        }
        everyone = sorted(["甲一", "乙二", "丙三", "丁四"])
        for name, (uid, hook) in cases.items():
            with self.subTest(name):
                server = self.imap(mailbox(), hooks={"UID FETCH": hook})
                home = Home(self).use("imap", server.port)
                first = home.receive("--store", "--json", "--timeout", "3")
                self.assertFalse(first.killed, str(first))
                left_out = {2: "乙二", 4: "丁四"}[uid]
                self.assertEqual(home.names(), [n for n in everyone if n != left_out], str(first))
                # Not a success: the run says what it did not get and that the next one will.
                self.assertEqual(first.code, 2, str(first))
                self.assertIn("IMAP 服务器 127.0.0.1:%d：1 封邮件服务器没有给出，下次接收再取" % server.port,
                              first.err.decode("utf-8"), str(first))
                # The same server and port, honest now: with the folder state of the first run the
                # card that was left out comes.
                server.hooks.clear()
                second = home.receive("--store", "--json", "--timeout", "3")
                self.assertEqual(second.code, 0, str(second))
                self.assertEqual(home.names(), everyone, str(second))

    def test_card_under_a_boundary_of_5000_characters(self):
        # RFC 2046 allows 70 characters; a server passes longer ones, up to its line limit. Small
        # messages are read whole; large ones through the attachment filter (POP3) or by their
        # structure, in parts (IMAP).
        boundary = b"=_" + b"b" * 4998
        vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:长边界\r\nN:长;边界;;;\r\nEND:VCARD\r\n".encode("utf-8")
        photo = base64.encodebytes(os.urandom(300 * 1024)).replace(b"\n", b"\r\n")
        small = multipart([(b"text/plain", b"My card.\r\n"), (b"text/vcard; charset=utf-8", vcard)], boundary)
        large = multipart([(b"text/plain", b"My card.\r\n"), (b"image/png\r\nContent-Transfer-Encoding: base64", photo),
                           (b"text/vcard; charset=utf-8", vcard)], boundary)
        for protocol in ("pop3", "imap"):
            for name, raw in (("small", small), ("large", large)):
                with self.subTest(protocol=protocol, message=name):
                    server = self.serve(hm.Pop3Server([raw]) if protocol == "pop3" else hm.ImapServer({1: raw}))
                    home = Home(self).use(protocol, server.port)
                    run = home.receive("--store", "--json", "--timeout", "5")
                    self.assertEqual(run.code, 0, str(run))
                    self.assertEqual(home.names(), ["长边界"], str(run))

    def test_answer_with_unknown_tag_is_a_protocol_error(self):
        def stray(session, tag, arguments):
            session.line(b"X999 OK done")
        for command in ("EXAMINE", "UID SEARCH", "UID FETCH"):
            with self.subTest(command):
                server = self.imap(cards_box(["甲一"]), hooks={command: stray})
                run = Home(self).use("imap", server.port).receive("--store")
                self.assertFailsQuickly(run, server)

    def test_unsolicited_fetch_is_ignored(self):
        intruder = hm.card_message("闯入者", n=77)

        def with_intruder(session, tag, arguments):
            server = session.server
            if body_fetch(arguments):
                session.send(b"* 9 FETCH (UID 77 BODY[] " + hm.literal(intruder) + b")\r\n")
            server.answer(session, "UID FETCH", tag, arguments)

        server = self.imap(cards_box(["甲一", "乙二"]), hooks={"UID FETCH": with_intruder})
        home = Home(self).use("imap", server.port)
        run = home.receive("--store", "--json", "--timeout", "3")
        self.assertEqual(run.code, 0, str(run))
        self.assertEqual(sorted(r["subject"] for r in run.rows()), ["乙二", "甲一"])
        self.assertEqual(home.names(), ["乙二", "甲一"])

    def test_uidnext_far_beyond_highest_uid(self):
        for later_uidnext in (100000, 100001):
            with self.subTest(later_uidnext=later_uidnext):
                box = cards_box(["甲一", "乙二", "丙三"])
                server = self.imap(box, uidnext=100000)
                home = Home(self).use("imap", server.port)
                first = home.receive("--store", "--json", "--timeout", "3")
                self.assertEqual(first.code, 0, str(first))
                self.assertEqual(len(first.rows()), 3, str(first))
                box.update(cards_box(["丁四"], first_uid=4))
                server.uidnext = later_uidnext
                second = home.receive("--store", "--json", "--timeout", "3")
                self.assertEqual(second.code, 0, str(second))
                self.assertIn("丁四", [r["subject"] for r in second.rows()], str(second))
                self.assertEqual(home.names(), ["丁四", "丙三", "乙二", "甲一"])

    def test_search_answer_over_a_megabyte(self):
        # 200,000 messages, made on demand; the search says all of them (as a server that cannot
        # search bodies may), three hold cards.
        count = 200000
        cards = {7: "甲一", 100000: "乙二", 199999: "丙三"}

        def make(uid):
            if uid in cards:
                return hm.card_message(cards[uid], n=uid, email="p%d@x.org" % uid)
            return hm.plain_message(uid)

        def search_all(cuts, pause):
            def hook(session, tag, arguments):
                uids = session.server.uids()
                words = arguments.split(b" ")
                chosen = [u for _, u in hm.select_uids(uids, hm.parse_uid_set(words[1], uids[-1]))]
                answer = b"* SEARCH " + b" ".join(b"%d" % u for u in chosen) + b"\r\n"
                for start, end in zip([0] + cuts, cuts + [len(answer)]):
                    session.send(answer[start:end])
                    if end < len(answer):
                        time.sleep(pause)
                session.line(tag + b" OK search done")
            return hook

        # The client sees the line grow piece by piece, or finds all of it (or its last 400 KB)
        # waiting at once.
        for delivery, cuts, pause in (("one write", [], 0), ("900 KB, then the rest", [900 * 1024], 0.2),
                                      ("16 KB pieces", list(range(16 * 1024, 1300 * 1024, 16 * 1024)), 0.005)):
            with self.subTest(delivery):
                server = self.imap(hm.GeneratedMailbox(range(1, count + 1), make),
                                   hooks={"UID SEARCH": search_all(cuts, pause)})
                home = Home(self).use("imap", server.port)
                run = home.receive("--store", "--json", "--timeout", "10", kill_after=120)
                self.assertEqual(run.code, 0, str(run))
                self.assertEqual(sorted(r["subject"] for r in run.rows()), sorted(cards.values()))
                self.assertEqual(home.names(), sorted(cards.values()))
                self.assertBoundedMemory(run)

    def test_huge_literal_announced(self):
        for size in (b"2000000000", b"268000000", b"4294967296", b"99999999999999999999"):
            with self.subTest(size=size.decode()):
                def huge(session, tag, arguments, size=size):
                    if not body_fetch(arguments):
                        return session.server.answer(session, "UID FETCH", tag, arguments)
                    session.send(b"* 1 FETCH (UID 1 BODY[] {" + size + b"}\r\n" + b"x" * 65536)
                    session.hold()
                server = self.imap(cards_box(["甲一"]), hooks={"UID FETCH": huge})
                home = Home(self).use("imap", server.port)
                run = home.receive("--store", "--timeout", "3")
                self.assertBoundedMemory(run)
                self.assertFailsQuickly(run, server)
                self.assertEqual(home.cards(), [])

    def test_trickle_inside_literal_ends_with_timeout(self):
        card = hm.card_message("甲一", n=1)

        def slow(session, tag, arguments):
            if not body_fetch(arguments):
                return session.server.answer(session, "UID FETCH", tag, arguments)
            session.send(b"* 1 FETCH (UID 1 BODY[] {%d}\r\n" % len(card) + card[:100])
            session.trickle(card[100:] + b")\r\n" + tag + b" OK done\r\n")

        server = self.imap({1: card}, hooks={"UID FETCH": slow})
        home = Home(self).use("imap", server.port)
        run = home.receive("--store", "--timeout", "3")
        self.assertFailsQuickly(run, server)
        self.assertEqual(home.cards(), [])


# ---- Two receives at once against the real servers ----

def load_stack(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, _, value = line.partition("=")
            words = shlex.split(value)
            values[key] = words[0] if words else ""
    return values


@unittest.skipUnless(os.environ.get("VELMORA_MAILSTACK_ENV"), "needs the mail stack (VELMORA_MAILSTACK_ENV)")
class RealServerRace(unittest.TestCase):
    PEOPLE = 300
    ROUNDS = 3

    def setUp(self):
        self.stack = load_stack(os.environ["VELMORA_MAILSTACK_ENV"])
        self.user = self.stack["VELMORA_MAIL_USERS"].split()[-1]  # the mailbox other mail tests leave alone
        self.maildir = self.stack["VELMORA_MAILDIR_" + self.user]
        self.clear()
        self.addCleanup(self.clear)

    def clear(self):
        maildir.clear(self.maildir)

    def deliver(self, n, raw):
        maildir.deliver(self.maildir, n, raw, "velmora-race")

    def test_imap_and_pop3_at_once_store_each_person_once(self):
        people = {}
        for i in range(1, self.PEOPLE + 1):
            name = "客户%03d" % i
            people["<%d.race%d@velmora.test>" % (i, i)] = name
            self.deliver(i, hm.card_message(name, subject="同一主题".encode("gbk"), n=i, phone="1380000%04d" % i,
                                            email="person%d@race.example" % i,
                                            sender=b"race%d@velmora.test" % i))
        host, password = self.stack["VELMORA_MAIL_HOST"], self.stack["VELMORA_MAIL_PASSWORD_" + self.user]
        # Both runs walk the mailbox in the same order, so they collide only now and then: a few
        # rounds, each in a program folder of its own.
        for round in range(self.ROUNDS):
            with self.subTest(round=round):
                home = Home(self)
                home.use("pop3", int(self.stack["VELMORA_POP3_PORT"]), host, self.user, password)
                home.use("imap", int(self.stack["VELMORA_IMAP_PORT"]), host, self.user, password)
                self.race(home, people)

    def race(self, home, people):
        runs = {}

        def receive(protocol):
            runs[protocol] = home.receive("--store", "--json", "--" + protocol, "--timeout", "60", kill_after=240)

        threads = [threading.Thread(target=receive, args=(p,)) for p in ("imap", "pop3")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        statuses = collections.defaultdict(list)
        for protocol, run in runs.items():
            self.assertEqual(run.code, 0, "%s: %s" % (protocol, run))
            rows = run.rows()
            self.assertEqual(len(rows), self.PEOPLE, protocol)
            for row in rows:
                statuses[row["messageId"]].append((row["status"], os.path.basename(row["file"]), protocol))
        names = {f: home.name_in(f) for f in home.cards()}
        self.assertEqual(len(names), self.PEOPLE, "one file per person")
        self.assertEqual(collections.Counter(names.values()), collections.Counter(people.values()))
        for message_id, said in statuses.items():
            # One run made the file and the other found it made; a card said to be new is still in
            # its file, not written over by the other run.
            self.assertEqual(sorted(s for s, _, _ in said), ["new", "unchanged"], "%s: %s" % (people[message_id], said))
            for status, file, protocol in said:
                self.assertEqual(names.get(file), people[message_id],
                                 "%s said %s %s, but it holds someone else" % (protocol, file, status))

if __name__ == "__main__":
    unittest.main()
