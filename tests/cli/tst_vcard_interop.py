#!/usr/bin/python3
"""Cards out to every address book, checked by readers that are not ours.

Cards made with `velmora new` as the editor fills them are exported in every vCard version and
charset; python3-vobject reads each export (UID, REV, PRODID, the kinds of phones and addresses,
tel: URIs, notes line for line, no CHARSET in 4.0, no "http://" placeholder); `velmora import` of
each export gives the fields back in their slots; and a real CardDAV server (Radicale, started by
the davstack fixture) takes every export with 201 and gives back the same fields.
"""
import base64
import json
import os
import shlex
import ssl
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

import vobject

CLI = os.environ["VELMORA_CLI"]
EXPORTS = [("2.1", "utf-8"), ("2.1", "gb18030"), ("3.0", "utf-8"), ("3.0", "gb18030"), ("4.0", "utf-8")]
SLOT_TYPES = {1: {"CELL"}, 2: {"HOME", "VOICE"}, 3: {"HOME", "FAX"}, 4: {"WORK", "VOICE"}, 5: {"WORK", "FAX"}}

# Each card as `velmora new` takes it: path=value, notes one line per entry.
CARDS = {
    "business": [
        "Identification.FormattedName=李雷", "Identification.Name.FamilyName=李",
        "Identification.Name.GivenName=雷", "BusinessInfo.Company.Name=远帆公司", "BusinessInfo.Title=经理",
        "TelecomInfo.Phone4.Number=025-8888 0003", "TelecomInfo.Phone5.Number=025-8888 0004",
        "DeliveryInfo.Address2.ExtendedAddress=中山路1号", "DeliveryInfo.Address2.Locality=南京",
        "TelecomInfo.Email2.Address=li@corp.example", "ExplanatoryInfo.URL1=http://",
        "ExplanatoryInfo.URL2=https://corp.example",
    ],
    "notes": [
        "Identification.FormattedName=韩梅梅", "TelecomInfo.Phone1.Number=138 0013 8000",
        "TelecomInfo.Phone3.Number=020-1234 5678转9",
        "Identification.PersonComment=第一行", "Identification.PersonComment=",
        "Identification.PersonComment=甲;乙", "Identification.PersonComment=a,b \\ c",
        "BusinessInfo.CompanyComment=简介", "ExplanatoryInfo.Comment=十年", "ExplanatoryInfo.Comment=",
        "DeliveryInfo.Address1.Locality=广州", "TelecomInfo.Email1.Address=han@home.example",
    ],
    "rare": ["Identification.FormattedName=刘䶮", "TelecomInfo.Phone2.Number=020-1"],
    # Same name as "business", someone else: another UID.
    "namesake": ["Identification.FormattedName=李雷", "TelecomInfo.Phone1.Number=139-0000-0000"],
}


def velmora(*args, ok=True):
    run = subprocess.run([CLI, *args], capture_output=True)
    if ok and run.returncode != 0:
        raise AssertionError("velmora %s: %s" % (" ".join(args), run.stderr.decode(errors="replace")))
    return run


def show(path):
    return json.loads(velmora("show", path).stdout)


def decode(data, charset):
    return data.decode("gb18030" if charset == "gb18030" else "utf-8")


def expected_notes(card):
    """The NOTE text Velmora writes: the three notes under their labels."""
    parts = []
    for label, key in (("个人备注：", "Identification.PersonComment"), ("公司简介：", "BusinessInfo.CompanyComment"),
                       ("阅历：", "ExplanatoryInfo.Comment")):
        if card[key]:
            parts.append(label + "\n".join(card[key]))
    return "\n".join(parts)


def types_of(line):
    return {t.upper() for t in line.params.get("TYPE", [])} | {t.upper() for t in line.singletonparams}


class VCardInterop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.cards = {}
        for name, sets in CARDS.items():
            path = os.path.join(cls.dir.name, name + ".obn")
            args = ["new", "-o", path]
            for s in sets:
                args += ["--set", s]
            velmora(*args)
            cls.cards[name] = (path, show(path))
        cls.exports = {}
        for name, (path, _) in cls.cards.items():
            for version, charset in EXPORTS:
                data = velmora("export", path, "--vcard", version, "--charset", charset).stdout
                cls.exports[name, version, charset] = data

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_vobject_reads_every_export(self):
        for (name, version, charset), data in self.exports.items():
            with self.subTest(card=name, version=version, charset=charset):
                card = self.cards[name][1]
                v = vobject.readOne(decode(data, charset))
                self.assertEqual(v.version.value, version)
                self.assertEqual(v.fn.value, card["Identification.FormattedName"])
                self.assertTrue(v.uid.value.startswith("urn:uuid:"))
                self.assertIn("rev", v.contents)
                if version != "2.1":
                    self.assertTrue(v.prodid.value.startswith("-//Velmora//"))
                if version == "4.0":
                    self.assertNotIn(b"CHARSET", data)
                for line in data.split(b"\r\n"):
                    self.assertFalse(line.upper().startswith(b"URL") and line.endswith(b":http://"), line)
                # Every phone with the kind of its slot; a 4.0 number as a tel: URI without blanks
                # where it makes one.
                tels = [(t.value, types_of(t)) for t in v.contents.get("tel", [])]
                want = []
                for slot, kinds in SLOT_TYPES.items():
                    number = card["TelecomInfo.Phone%d.Number" % slot]
                    if number:
                        if version == "4.0" and "转" not in number:
                            number = "tel:" + number.replace(" ", "")
                        want.append((number, kinds))
                self.assertEqual(sorted(t[0] for t in tels), sorted(w[0] for w in want))
                for value, kinds in want:
                    got = next(t[1] for t in tels if t[0] == value)
                    self.assertTrue(kinds <= got, (value, kinds, got))
                adr = {frozenset(types_of(a)) & {"HOME", "WORK"} for a in v.contents.get("adr", [])}
                want_adr = set()
                if card["DeliveryInfo.Address1.Locality"]:
                    want_adr.add(frozenset({"HOME"}))
                if card["DeliveryInfo.Address2.Locality"]:
                    want_adr.add(frozenset({"WORK"}))
                self.assertEqual(adr, want_adr)
                notes = expected_notes(card)
                if notes:
                    self.assertEqual(v.note.value, notes)

    def test_uid_same_for_a_card_distinct_between_people(self):
        uids = {}
        for (name, version, charset), data in self.exports.items():
            uids.setdefault(name, set()).add(vobject.readOne(decode(data, charset)).uid.value)
        for name, values in uids.items():
            self.assertEqual(len(values), 1, name)
        self.assertEqual(len({next(iter(v)) for v in uids.values()}), len(uids))
        again = velmora("export", self.cards["business"][0]).stdout
        self.assertEqual(vobject.readOne(again.decode()).uid.value, next(iter(uids["business"])))

    def test_import_gives_every_field_back_in_its_slot(self):
        fields = ["Identification.FormattedName", "Identification.PersonComment", "BusinessInfo.CompanyComment",
                  "ExplanatoryInfo.Comment", "TelecomInfo.Email1.Address", "TelecomInfo.Email2.Address",
                  "ExplanatoryInfo.URL2", "DeliveryInfo.Address1.Locality", "DeliveryInfo.Address2.Locality",
                  "DeliveryInfo.Address2.ExtendedAddress"]
        fields += ["TelecomInfo.Phone%d.Number" % slot for slot in SLOT_TYPES]
        for (name, version, charset), data in self.exports.items():
            with self.subTest(card=name, version=version, charset=charset):
                vcf = os.path.join(self.dir.name, "%s-%s-%s.vcf" % (name, version, charset))
                obn = vcf[:-4] + ".obn"
                with open(vcf, "wb") as f:
                    f.write(data)
                velmora("import", vcf, "-o", obn)
                back = show(obn)
                card = self.cards[name][1]
                for field in fields:
                    want = card[field]
                    if version == "4.0" and field.endswith(".Number") and "转" not in want:
                        want = want.replace(" ", "")  # a tel: URI holds no blanks
                    self.assertEqual(back[field], want, field)
                # The untouched placeholder is no web address.
                self.assertEqual(back["ExplanatoryInfo.URL1"], "")

    def test_work_kinds_survive_import_and_export(self):
        vcf = os.path.join(self.dir.name, "work.vcf")
        with open(vcf, "wb") as f:
            f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Work Only\r\nTEL;TYPE=WORK:010-1\r\n"
                    b"TEL;TYPE=WORK,FAX:010-2\r\nADR;TYPE=WORK:;;Road 1;City;;;\r\nEND:VCARD\r\n")
        obn = os.path.join(self.dir.name, "work.obn")
        velmora("import", vcf, "-o", obn)
        card = show(obn)
        self.assertEqual(card["TelecomInfo.Phone4.Number"], "010-1")
        self.assertEqual(card["TelecomInfo.Phone5.Number"], "010-2")
        self.assertEqual(card["TelecomInfo.Phone1.Number"], "")
        self.assertEqual(card["DeliveryInfo.Address2.Locality"], "City")
        v = vobject.readOne(velmora("export", obn).stdout.decode())
        self.assertEqual({t.value: frozenset(types_of(t)) for t in v.contents["tel"]},
                         {"010-1": frozenset({"WORK", "VOICE"}), "010-2": frozenset({"WORK", "FAX"})})
        self.assertEqual([types_of(a) for a in v.contents["adr"]], [{"WORK"}])

    def test_four_is_utf8_only(self):
        run = velmora("export", self.cards["rare"][0], "--vcard", "4.0", "--charset", "gb18030", ok=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(b"UTF-8", run.stderr)
        self.assertEqual(run.stdout, b"")


@unittest.skipUnless(os.environ.get("VELMORA_DAV_ENV"), "needs the davstack fixture")
class CardDavTakesExports(VCardInterop.__base__):
    """Every export PUT to Radicale is created (201) and reads back with the same fields."""

    def test_radicale_takes_every_export(self):
        env = {}
        with open(os.environ["VELMORA_DAV_ENV"]) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                env[key] = shlex.split(value)[0] if value else ""
        context = ssl.create_default_context(cafile=env["VELMORA_DAV_CA_FILE"])
        token = base64.b64encode(("%s:%s" % (env["VELMORA_DAV_USER"], env["VELMORA_DAV_PASSWORD"])).encode()).decode()
        book = "%s/%s/book/" % (env["VELMORA_DAV_URL"], env["VELMORA_DAV_USER"])

        def request(method, url, body=None):
            r = urllib.request.Request(url, data=body, method=method)
            r.add_header("Authorization", "Basic " + token)
            if body is not None:
                r.add_header("Content-Type", "text/vcard; charset=utf-8")
            try:
                with urllib.request.urlopen(r, context=context) as answer:
                    return answer.status, answer.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()

        with tempfile.TemporaryDirectory() as folder:
            for name, sets in CARDS.items():
                path = os.path.join(folder, name + ".obn")
                args = ["new", "-o", path]
                for s in sets:
                    args += ["--set", s]
                velmora(*args)
                card = show(path)
                for version in ("3.0", "4.0"):
                    with self.subTest(card=name, version=version):
                        data = velmora("export", path, "--vcard", version).stdout
                        href = book + "%s-%s.vcf" % (name, version.replace(".", ""))
                        request("DELETE", href)
                        status, body = request("PUT", href, data)
                        self.assertEqual(status, 201, body)
                        status, stored = request("GET", href)
                        self.assertEqual(status, 200)
                        sent, back = vobject.readOne(data.decode()), vobject.readOne(stored.decode())
                        self.assertEqual(back.fn.value, card["Identification.FormattedName"])
                        self.assertEqual(back.uid.value, sent.uid.value)
                        self.assertEqual(sorted(t.value for t in back.contents.get("tel", [])),
                                         sorted(t.value for t in sent.contents.get("tel", [])))
                        if "note" in sent.contents:
                            self.assertEqual(back.note.value, sent.note.value)
                        request("DELETE", href)


if __name__ == "__main__":
    unittest.main(verbosity=2)
