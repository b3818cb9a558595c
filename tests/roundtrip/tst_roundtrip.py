#!/ usr / bin / python3
"""A contact kept whole on every way through the collection, as readers that are not ours see it.

Each vCard of tests/data/vcards (phones, Outlook, Apple, RFC 6350) enters the collection and leaves it
again: imported from a file (Import), received as a mail attachment through the real Dovecot (Mail),
synced down from the real Radicale and back up (Dav). What leaves is compared property by property
with what came (vcard_same.py, python3-vobject), before and after a field is changed here: the changed
field carries its new value, everything else goes out as it came. A `cards import` killed part way
through leaves nothing the next collection command does not clear (Kill).

Arguments: the test classes to run (all of them by default; Mail and Dav need their servers).
"""
import glob
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import maildir  # noqa: E402
import unittest
import uuid

import vobject

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ["VELMORA_CLI"]
DATA = os.path.join(os.environ["VELMORA_TEST_DATA"], "vcards")
SAME = os.path.join(HERE, "..", "cardrecord", "vcard_same.py")
LEFTOVER = re.compile(r"^\.~[a-z0-9]{8}$")

#A field of each fixture changed here : the record path, the value the source holds, the new value.
CHANGES = {
    "android21.vcf": ("TelecomInfo.Email1.Address", "wang@example.com", "wang.new@example.com"),
    "apple30.vcf": ("BusinessInfo.Title", "工程师", "高级工程师"),
    "outlook21.vcf": ("TelecomInfo.Email1.Address", "zhao@north.example.cn", "zhao.li@north.example.cn"),
    "outlook30.vcf": ("BusinessInfo.Title", "研究员", "首席研究员"),
    "rfc6350.vcf": ("TelecomInfo.Email2.Address", "simon.perreault@viagenie.ca", "simon@viagenie.ca"),
}


def fixture(name):
    return os.path.join(DATA, name)


def version_of(data):
    return re.search(rb"^VERSION:\s*([0-9.]+)", data, re.M | re.I).group(1).decode()


class Home:
    """A program folder of its own with private XDG folders."""

    def __init__(self, test):
        self._dir = tempfile.TemporaryDirectory(prefix="velmora-rt-")
        test.addCleanup(self._dir.cleanup)
        self.root = self._dir.name
        self.path = os.path.join(self.root, "program")
        os.makedirs(self.path)
        self.env = dict(os.environ, VELMORA_HOME=self.path + "/", XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"), LC_ALL="C.UTF-8")
        self.env.pop("VELMORA_MAIL_TRACE", None)
        self.cards = os.path.join(self.path, "card")
        self.kept = os.path.join(self.path, "card.kept")

    def run(self, *args, ok=True):
        done = subprocess.run([CLI, *args], env=self.env, capture_output=True, timeout=240)
        if ok and done.returncode != 0:
            raise AssertionError("velmora %s: exit %d: %s" % (" ".join(args), done.returncode,
                                                              done.stderr.decode("utf-8", "replace")))
        return done

    def card_files(self):
        return sorted(f for f in os.listdir(self.cards) if f.endswith(".obn"))

    def kept_of(self, file):
        with open(os.path.join(self.kept, file + ".contact"), encoding="utf-8") as f:
            return json.load(f)

    def show(self, file):
        return json.loads(self.run("show", os.path.join(self.cards, file)).stdout)

    def edit(self, file, path, old, value):
        """The card in card/ saved anew with one field changed from old, the way the card editor saves
        it: every field as `velmora show` gives it, written back by `velmora new`."""
        fields = self.show(file)
        if fields.get(path) != old:
            raise AssertionError("%s holds %r, not %r" % (path, fields.get(path), old))
        fields[path] = value
        args = ["new", "-o", os.path.join(self.cards, file)]
        for key, held in fields.items():
            if isinstance(held, list):
#A set of words takes one-- set a word and an empty one "PATH="; note lines one a line.
                words = held if held or not key.endswith(".Attributes") else [""]
                args += [a for word in words for a in ("--set", "%s=%s" % (key, word))]
            elif held != "":
                args += ["--set", "%s=%s" % (key, held)]
        self.run(*args)
        return fields


class RoundTrip(unittest.TestCase):
    def assertSame(self, source, output, *changes):
        """output (vCard bytes) holds every property of the source file, with the changes (OLD NEW ...)."""
        done = subprocess.run([sys.executable, SAME, source, *changes], input=output, capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        lines = done.stdout.decode("utf-8").splitlines()
        self.assertTrue(lines and lines[0].startswith("compared ") and int(lines[0].split()[1]) > 5, lines)
        self.assertEqual(lines[1:], [], "%s\n%s" % (os.path.basename(source), output.decode("utf-8", "replace")))
        with open(source, "rb") as f:
            self.assertEqual(version_of(output), version_of(f.read()))

    def assertNoLeftovers(self, home):
        for folder in (home.cards, home.kept):
            if os.path.isdir(folder):
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".~")], [], folder)


class Import(RoundTrip):
    """`velmora cards import FILE.vcf`, then `velmora cards export` and `velmora export CARD.obn`."""

    def test_every_fixture_back_whole_then_with_a_field_changed_here(self):
        for name, (path, old, new) in sorted(CHANGES.items()):
            with self.subTest(fixture=name):
                home = Home(self)
                self.assertIn("新增 1 张", home.run("cards", "import", fixture(name)).stdout.decode())
                (file,) = home.card_files()
                origin = home.kept_of(file)["origins"][-1]
                self.assertEqual((origin["kind"], os.path.basename(origin["file"])), ("import", name))
                out = os.path.join(home.root, "out.vcf")
                home.run("cards", "export", "-o", out)
                with open(out, "rb") as f:
                    self.assertSame(fixture(name), f.read())

                home.edit(file, path, old, new)
                self.assertEqual(home.show(file)[path], new)
                home.run("cards", "export", "-o", out)
                with open(out, "rb") as f:
                    self.assertSame(fixture(name), f.read(), old, new)
#The single card's export takes the same way out.
                self.assertSame(fixture(name), home.run("export", os.path.join(home.cards, file)).stdout, old, new)
                self.assertNoLeftovers(home)


def load_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key and not key.startswith("#") and value:
                words = shlex.split(value)
                values[key] = words[0] if words else ""
    return values


class Mail(RoundTrip):
    """Each fixture as the .vcf attachment of a mail in the real Dovecot, `velmora receive --store`."""

    def setUp(self):
        self.stack = load_env(os.environ["VELMORA_MAILSTACK_ENV"])
        self.user = self.stack["VELMORA_MAIL_USERS"].split()[-1]
        self.maildir = self.stack["VELMORA_MAILDIR_" + self.user]
        self.clear()
        self.addCleanup(self.clear)

    def clear(self):
        maildir.clear(self.maildir)

    def deliver(self, n, raw):
        maildir.deliver(self.maildir, n, raw, "velmora-rt")

    @staticmethod
    def message(n, name):
        from email.message import EmailMessage
        import email.policy
        m = EmailMessage()
        m["From"] = "友人%d <friend%d@velmora.test>" % (n, n)
        m["To"] = "me@velmora.test"
        m["Subject"] = "我的名片 %d" % n
        m["Date"] = "Tue, 15 Dec 2026 12:%02d:00 +0800" % n
        m["Message-ID"] = "<rt%d.%s@velmora.test>" % (n, name)
        m.set_content("名片在附件里。")
        with open(fixture(name), "rb") as f:
            m.add_attachment(f.read(), maintype="text", subtype="vcard", filename=name)
        return m.as_bytes(policy=email.policy.SMTP)

    def test_attachments_received_kept_whole_with_their_mail_origin(self):
        names = sorted(CHANGES)
        for n, name in enumerate(names, 1):
            self.deliver(n, self.message(n, name))
        home = Home(self)
        host, password = self.stack["VELMORA_MAIL_HOST"], self.stack["VELMORA_MAIL_PASSWORD_" + self.user]
        home.run("settings", "set", "Imap.ServerName=" + host, "Imap.ServerPort=" + self.stack["VELMORA_IMAP_PORT"],
                 "Imap.ServerUser=" + self.user, "Imap.ServerPassword=" + password, "Receive.Protocol=imap")
        rows = json.loads(home.run("receive", "--imap", "--store", "--json", "--timeout", "60").stdout)
        self.assertEqual(len(rows), len(names), rows)
        files = home.card_files()
        self.assertEqual(len(files), len(names))
        by_fixture = {}
        for file in files:
            (origin,) = [o for o in home.kept_of(file)["origins"] if o["kind"] == "mail"]
            n, name = re.fullmatch(r"<rt(\d+)\.(.+)@velmora\.test>", origin["messageId"]).groups()
            self.assertIn("friend%s@velmora.test" % n, origin["from"])
            self.assertIn("2026-12-15", origin["sent"])
            by_fixture[name] = file
        self.assertEqual(sorted(by_fixture), names)

        # Each card in the version and character set it came in: Outlook's 2.1 card stays GB2312.
        exported = [card + b"END:VCARD\r\n" for card in home.run("cards", "export").stdout.split(b"END:VCARD\r\n")
                    if card.strip()]
        self.assertEqual(len(exported), len(names))
        for name, file in sorted(by_fixture.items()):
            with self.subTest(fixture=name):
                self.assertSame(fixture(name), home.run("export", os.path.join(home.cards, file)).stdout)
                path, old, new = CHANGES[name]
                home.edit(file, path, old, new)
                self.assertSame(fixture(name), home.run("export", os.path.join(home.cards, file)).stdout, old, new)
        self.assertNoLeftovers(home)


    def test_card_sent_with_its_vcard_keeps_what_its_source_wrote(self):
        """A card of 名片夹 sent with --attach-vcard: the attachment is the card merged with its source,
        read by Python's email and vobject, the field changed here with its new value."""
        name = "apple30.vcf"
        home = Home(self)
        home.run("cards", "import", fixture(name))
        (file,) = home.card_files()
        path, old, new = CHANGES[name]
        home.edit(file, path, old, new)
        host = self.stack["VELMORA_MAIL_HOST"]
        address = self.stack["VELMORA_MAIL_ADDRESS_" + self.user]
        home.run("settings", "set", "Smtp.ServerName=" + host, "Smtp.ServerPort=" + self.stack["VELMORA_SMTP_PORT"],
                 "Smtp.ServerUser=" + self.user, "Smtp.ServerPassword=" + self.stack["VELMORA_MAIL_PASSWORD_" + self.user],
                 "Smtp.SMTPAuthenticationType=1", "Email.PersonalEmail=" + address)
        home.run("send", "--to", address, "--attach-vcard", os.path.join(home.cards, file))
        deadline = time.time() + 20
        while time.time() < deadline and not os.listdir(os.path.join(self.maildir, "new")):
            time.sleep(0.1)
        (delivered,) = os.listdir(os.path.join(self.maildir, "new"))
        import email
        import email.policy
        with open(os.path.join(self.maildir, "new", delivered), "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        (attachment,) = list(message.iter_attachments())
        self.assertEqual(attachment.get_filename(), "card.vcf")
        self.assertSame(fixture(name), attachment.get_content().encode("utf-8"), old, new)


class Dav(RoundTrip):
    """A card another client put on the real Radicale, synced down, changed here, synced back."""

    def setUp(self):
        sys.path.insert(0, os.path.join(HERE, "..", "support"))
        import davpeer
        self.peer = davpeer
        dav = davpeer.DAV
        self.book = "%s/%s/rt%s/" % (dav["VELMORA_DAV_URL"], dav["VELMORA_DAV_USER"], uuid.uuid4().hex[:10])
        body = ('<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
                'xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/>'
                '<C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>').encode()
        status, answer, _ = davpeer.request("MKCOL", self.book, body, {"Content-Type": "application/xml"})
        self.assertEqual(status, 201, answer)
        self.addCleanup(davpeer.request, "DELETE", self.book)
        self.home = Home(self)
        self.home.run("settings", "set", "CardDav.Url=" + self.book, "CardDav.User=" + dav["VELMORA_DAV_USER"],
                      "CardDav.Password=" + dav["VELMORA_DAV_PASSWORD"], "CardDav.AddressBook=")

    def sync(self):
        done = self.home.run("sync", "--json", "--ca-file", self.peer.DAV["VELMORA_DAV_CA_FILE"])
        return json.loads(done.stdout)

    def server_copy(self, href):
        status, data, _ = self.peer.request("GET", self.book + href)
        self.assertEqual(status, 200)
        return data

    def test_photo_birthday_groups_survive_a_change_made_here(self):
#apple30 holds PHOTO, BDAY, CATEGORIES, IMPP, X - *and item1..item4 groups.
        source = fixture("apple30.vcf")
        with open(source, "rb") as f:
            status, answer, _ = self.peer.request("PUT", self.book + "apple.vcf", f.read(),
                                                  {"If-None-Match": "*", "Content-Type": "text/vcard"})
        self.assertIn(status, (201, 204), answer)
        first = self.sync()
        self.assertEqual((first["up"], first["down"]), (0, 1), first)
        (file,) = self.home.card_files()
        (origin,) = [o for o in self.home.kept_of(file)["origins"] if o["kind"] == "sync"]
        self.assertTrue(origin["href"].endswith("apple.vcf"), origin)

        path, old, new = CHANGES["apple30.vcf"]
        self.home.edit(file, path, old, new)
        second = self.sync()
        self.assertEqual((second["up"], second["down"], second["conflicts"]), (1, 0, 0), second)

        data = self.server_copy("apple.vcf")
        self.assertSame(source, data, old, new)
        card = vobject.readOne(data.decode("utf-8"))
        self.assertEqual(card.title.value, new)
        self.assertTrue(card.photo.value.startswith(b"\xff\xd8"), "the JPEG is there")
        self.assertEqual(card.bday.value, "1990-05-20")
        self.assertEqual(card.categories.value, ["朋友", "同事"])
        groups = {(line.group or "").lower() for line in card.getChildren() if line.group}
        self.assertEqual(groups, {"item1", "item2", "item3", "item4"})
        self.assertEqual(self.sync()["up"], 0, "nothing left to send")


class Kill(RoundTrip):
    """`velmora cards import` of a large file killed part way through."""

    COUNT = 3000

    def big_file(self, home):
        with open(fixture("apple30.vcf"), encoding="utf-8") as f:
            template = f.read()
        cards = []
        for i in range(self.COUNT):
            card = template.replace("FN:李思", "FN:李思%04d" % i).replace("N:李;思;;;", "N:李;思%04d;;;" % i)
            card = card.replace("li@corp.example", "li%04d@corp.example" % i)
            cards.append(card.replace("9F0E4B7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B", str(uuid.uuid4()).upper()))
        path = os.path.join(home.root, "big.vcf")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(cards))
        return path

    def killed_import(self, home, path):
        child = subprocess.Popen([CLI, "cards", "import", path], env=home.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and child.poll() is None:
            if os.path.isdir(home.cards) and len(os.listdir(home.cards)) >= 20:
                break
            time.sleep(0.005)
        self.assertIsNone(child.poll(), "the import ended before it could be killed")
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=30)
        return len(os.listdir(home.cards))

    def leftovers(self, home):
        return [n for d in (home.cards, home.kept) if os.path.isdir(d) for n in os.listdir(d) if LEFTOVER.match(n)]

    def assertClearedAndReadable(self, home):
#Every card file the kill left has its source beside it : written first, the card file last.
        files = home.card_files()
        self.assertEqual([f for f in files if not os.path.exists(os.path.join(home.kept, f + ".contact"))], [])
        rows = json.loads(home.run("cards", "list", "--json").stdout)
        self.assertNoLeftovers(home)
        self.assertEqual(sorted(r["file"] for r in rows), files)
        self.assertEqual([r for r in rows if r.get("error")], [])
        for file in files:
            self.assertTrue(home.show(file)["Identification.FormattedName"].startswith("李思"), file)
            self.assertIn("PHOTO;", home.kept_of(file)["vcard"])

    def test_next_command_clears_what_a_kill_left(self):
#Where the kill falls is chance : killed again until one leaves a temporary file behind.
        path = None
        for attempt in range(10):
            home = Home(self)
            path = path or self.big_file(Home(self))
            self.assertLess(self.killed_import(home, path), self.COUNT, "killed part way through")
            left = self.leftovers(home)
            with self.subTest(attempt=attempt, leftovers=left):
                self.assertClearedAndReadable(home)
            if left:
                break
        else:
            print("no kill left a temporary file; the folders were checked all the same", file=sys.stderr)

#The import run again finishes the file : every contact once, each whole(its photo, groups).
        home.run("cards", "import", path)
        self.assertEqual(len(home.card_files()), self.COUNT)
        exported = list(vobject.readComponents(home.run("cards", "export").stdout.decode("utf-8")))
        self.assertEqual(len(exported), self.COUNT)
        lost = [c.fn.value for c in exported if "photo" not in c.contents or "categories" not in c.contents]
        self.assertEqual(lost, [])
        self.assertNoLeftovers(home)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
