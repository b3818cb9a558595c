#!/usr/bin/python3
"""`velmora cards` as scripts use it, checked by readers that are not ours.

A file of 50 contacts written by python3-vobject is imported; `cards list --json` lists each once
with the fields the window shows; `cards export` is read back by python3-vobject (every card once,
UIDs all different); a damaged file in card/ is listed with why and hides nothing; several
programs writing the index at once leave it whole (SQLite's own integrity check, Python's sqlite3).
"""
import json
import os
import sqlite3
import subprocess
import tempfile
import unittest

import vobject

CLI = os.environ["VELMORA_CLI"]
FAMILIES = ["单", "曾", "区", "仇", "解", "张", "王", "欧阳"]


def contacts(count):
    """A vCard file of count contacts, each a person of its own (written by vobject, not by us)."""
    text = ""
    for i in range(count):
        card = vobject.vCard()
        family = FAMILIES[i % len(FAMILIES)]
        card.add("n").value = vobject.vcard.Name(family=family, given="某%d" % i)
        card.add("fn").value = "%s某%d" % (family, i)
        card.add("org").value = ["华信科技%d" % (i % 5)]
        card.add("title").value = "经理"
        tel = card.add("tel")
        tel.value = "1390000%04d" % i
        tel.type_param = "CELL"
        card.add("email").value = "p%d@example.org" % i
        text += card.serialize()
    return text


class CardsCli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = os.path.join(self.tmp.name, "program") + "/"
        os.makedirs(self.home)
        self.env = dict(os.environ, VELMORA_HOME=self.home, XDG_DATA_HOME=os.path.join(self.tmp.name, "data"))

    def tearDown(self):
        self.tmp.cleanup()

    def run_cli(self, *args, check=True):
        done = subprocess.run([CLI, "cards", *args], env=self.env, capture_output=True, timeout=120)
        if check:
            self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        return done

    def import_contacts(self, count=50):
        path = os.path.join(self.tmp.name, "contacts.vcf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(contacts(count))
        return self.run_cli("import", path)

    def listed(self, *args):
        return json.loads(self.run_cli("list", "--json", *args).stdout)

    def test_import_list_export(self):
        self.assertIn("新增 50 张", self.import_contacts().stdout.decode())
        rows = self.listed()
        self.assertEqual(len(rows), 50)
        for key in ("file", "name", "company", "title", "mobile", "email", "received", "from"):
            self.assertIn(key, rows[0])
        self.assertEqual(sorted(r["name"] for r in rows), sorted("%s某%d" % (FAMILIES[i % 8], i) for i in range(50)))
        by_file = {r["file"]: r for r in rows}
        self.assertEqual(len(by_file), 50)
        self.assertTrue(all(r["title"] == "经理" and r["mobile"].startswith("1390000") for r in rows))
        # By name, 单 under S and 曾 under Z: every shan before every zeng, after every ou/qiu.
        order = [r["name"][:1] for r in rows]
        self.assertLess(max(i for i, f in enumerate(order) if f == "仇"), min(i for i, f in enumerate(order) if f == "单"))
        self.assertLess(max(i for i, f in enumerate(order) if f == "单"), min(i for i, f in enumerate(order) if f == "曾"))
        # A second import adds nothing.
        self.assertIn("已有 50 张", self.import_contacts().stdout.decode())

        # Searches by initials, by reading with blanks, by digits.
        self.assertEqual([r["name"] for r in self.listed("--search", "SM1")],
                         [r["name"] for r in rows if r["name"].startswith("单某1")])
        self.assertEqual([r["name"] for r in self.listed("--search", "zeng mou 1")],
                         sorted([r["name"] for r in rows if r["name"].startswith("曾某1")]))
        self.assertEqual([r["name"] for r in self.listed("--search", "13900000007")], ["%s某7" % FAMILIES[7]])

        out = os.path.join(self.tmp.name, "out.vcf")
        self.run_cli("export", "-o", out)
        with open(out, encoding="utf-8") as f:
            cards = list(vobject.readComponents(f.read()))
        self.assertEqual(len(cards), 50)
        self.assertEqual(sorted(c.fn.value for c in cards), sorted(r["name"] for r in rows))
        uids = [c.uid.value for c in cards]
        self.assertEqual(len(set(uids)), 50)
        self.assertTrue(all(c.version.value == "3.0" for c in cards))

        # Export of a search, in 4.0, to the standard output.
        done = self.run_cli("export", "--search", "ouyang", "--vcard", "4.0")
        shown = list(vobject.readComponents(done.stdout.decode("utf-8")))
        self.assertEqual(sorted(c.fn.value for c in shown), sorted(r["name"] for r in rows if r["name"].startswith("欧阳")))
        self.assertTrue(all(c.version.value == "4.0" for c in shown))

    def test_one_person_from_two_sources_merged(self):
        """The same person from a phone (vobject) and from another address book, one mobile in common:
        listed as one group, merged keeping both e-mails and the photo, read back by vobject."""
        phone = vobject.vCard()
        phone.add("n").value = vobject.vcard.Name(family="张", given="伟")
        phone.add("fn").value = "张伟"
        tel = phone.add("tel")
        tel.value = "+86 138 0000 0001"
        tel.type_param = "CELL"
        phone.add("email").value = "zw@phone.example"
        photo = phone.add("photo")
        photo.value = b"\xff\xd8\xff\xe0 not really a jpeg"
        photo.encoding_param = "b"
        photo.type_param = "JPEG"
        other = vobject.vCard()
        other.add("n").value = vobject.vcard.Name(family="Zhang", given="Wei")
        other.add("fn").value = "Zhang Wei"
        tel = other.add("tel")
        tel.value = "13800000001"
        tel.type_param = "CELL"
        other.add("email").value = "wei@work.example"
        namesake = vobject.vCard()
        namesake.add("n").value = vobject.vcard.Name(family="张", given="伟")
        namesake.add("fn").value = "张伟"
        namesake.add("tel").value = "13999999999"
        path = os.path.join(self.tmp.name, "two.vcf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(phone.serialize() + other.serialize() + namesake.serialize())
        self.run_cli("import", path)
        self.assertEqual(len(self.listed()), 3)
        groups = [line.split("\t") for line in self.run_cli("duplicates").stdout.decode().splitlines()]
        self.assertEqual(len(groups), 1, groups)
        self.assertEqual(len(groups[0]), 2)
        self.assertIn("合并了 1 组", self.run_cli("duplicates", "--merge").stdout.decode())
        self.assertEqual(len(self.listed()), 2)
        self.assertEqual(self.run_cli("duplicates").stdout, b"")
        out = list(vobject.readComponents(self.run_cli("export").stdout.decode("utf-8")))
        (merged,) = [c for c in out if any(e.value == "zw@phone.example" for e in c.contents.get("email", []))]
        self.assertEqual(sorted(e.value for e in merged.contents["email"]), ["wei@work.example", "zw@phone.example"])
        self.assertEqual(merged.photo.value, b"\xff\xd8\xff\xe0 not really a jpeg")

    def test_damaged_file_is_listed(self):
        self.import_contacts(5)
        card_dir = os.path.join(self.home, "card")
        with open(os.path.join(card_dir, "damaged.obn"), "wb") as f:
            f.write(b"QuorinVelmora\r\n%%%%\r\n")
        rows = self.listed()
        self.assertEqual(len(rows), 6)
        damaged = [r for r in rows if r["file"] == "damaged.obn"]
        self.assertEqual(len(damaged), 1)
        self.assertTrue(damaged[0]["error"])
        text = self.run_cli("list").stdout.decode()
        self.assertIn("damaged.obn\t无法读取：", text)
        done = self.run_cli("export", check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn("damaged.obn", done.stderr.decode())
        self.assertEqual(len(list(vobject.readComponents(done.stdout.decode("utf-8")))), 5)

    def test_index_that_cannot_be_written(self):
        self.import_contacts(3)
        index = os.path.join(self.home, "card.sqlite")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(index + suffix):
                os.remove(index + suffix)
        os.makedirs(index)
        done = self.run_cli("list", "--json")
        self.assertEqual(len(json.loads(done.stdout)), 3)
        self.assertEqual(done.stderr.decode().count("名片索引"), 1)

    def test_programs_at_once_keep_the_index_whole(self):
        self.import_contacts(20)
        batches = []
        for n in range(4):
            path = os.path.join(self.tmp.name, "batch%d.vcf" % n)
            with open(path, "w", encoding="utf-8") as f:
                f.write(batch_vcf(n))
            batches.append(path)
        procs = [subprocess.Popen([CLI, "cards", "import", p], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for p in batches]
        procs += [subprocess.Popen([CLI, "cards", verb], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE) for verb in ("reindex", "list", "reindex")]
        for p in procs:
            out, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0, err.decode("utf-8", "replace"))
            self.assertNotIn("名片索引", err.decode("utf-8", "replace"))
        db = sqlite3.connect(os.path.join(self.home, "card.sqlite"))
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        files = {name for name in os.listdir(os.path.join(self.home, "card")) if name.endswith(".obn")}
        indexed = {row[0] for row in db.execute("SELECT file FROM cards")}
        db.close()
        self.assertEqual(indexed, files)
        self.assertEqual(len(files), 20 + 4 * 25)
        self.assertEqual(len(self.listed()), len(files))

    def test_reindex_moves_a_damaged_index_aside(self):
        self.import_contacts(5)
        with open(os.path.join(self.home, "card", "damaged.obn"), "wb") as f:
            f.write(b"QuorinVelmora\r\n%%%%\r\n")
        index = os.path.join(self.home, "card.sqlite")
        for suffix in ("-wal", "-shm"):
            if os.path.exists(index + suffix):
                os.remove(index + suffix)
        garbage = bytes(range(256)) * 20
        with open(index, "wb") as f:
            f.write(garbage)
        done = self.run_cli("reindex")
        out = done.stdout.decode()
        self.assertIn("读取 6 张名片，其中 1 张无法读取", out)
        self.assertNotIn("名片索引", done.stderr.decode())
        aside = [name for name in os.listdir(self.home) if name.startswith("card.sqlite.damaged-")]
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0], r"^card\.sqlite\.damaged-\d{8}-\d{6}$")
        self.assertIn("已移到“%s”" % os.path.join(self.home, aside[0]), out)
        with open(os.path.join(self.home, aside[0]), "rb") as f:
            self.assertEqual(f.read(), garbage)
        db = sqlite3.connect(index)
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        self.assertEqual(db.execute("SELECT count(*) FROM cards").fetchone()[0], 6)
        db.close()
        again = self.run_cli("reindex").stdout.decode()
        self.assertIn("读取 6 张名片，其中 1 张无法读取", again)
        self.assertNotIn("已移到", again)

    def test_index_that_is_a_link_is_not_followed(self):
        self.import_contacts(3)
        index = os.path.join(self.home, "card.sqlite")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(index + suffix):
                os.remove(index + suffix)
        elsewhere = os.path.join(self.tmp.name, "elsewhere.db")
        with open(elsewhere, "wb") as f:
            f.write(b"not an index\n")
        os.symlink(elsewhere, index)
        done = self.run_cli("list", "--json")
        self.assertEqual(len(json.loads(done.stdout)), 3)
        err = done.stderr.decode()
        self.assertEqual(err.count("名片索引"), 1)
        self.assertIn("符号链接", err)
        with open(elsewhere, "rb") as f:
            self.assertEqual(f.read(), b"not an index\n")
        self.assertFalse(os.path.islink(index))
        aside = [name for name in os.listdir(self.home) if name.startswith("card.sqlite.damaged-")]
        self.assertEqual([os.readlink(os.path.join(self.home, name)) for name in aside], [elsewhere])
        self.assertNotIn("名片索引", self.run_cli("list").stderr.decode())


def batch_vcf(n):
    """25 people of their own for the n-th of the programs that import at once."""
    text = ""
    for i in range(25):
        card = vobject.vCard()
        card.add("fn").value = "批%d人%d" % (n, i)
        card.add("email").value = "b%d.%d@example.org" % (n, i)
        text += card.serialize()
    return text


if __name__ == "__main__":
    unittest.main()
