#!/usr/bin/python3
"""The tree `cmake --install` lays out, as a distribution would ship it (prefix /usr, in DESTDIR).

Every installed file is listed (none missing, none unexpected); the desktop entries pass
desktop-file-validate, the AppStream data appstreamcli, the card file type update-mime-database
(its glob and its magic end up in the caches); the manual pages render without a groff warning and
velmora's page carries every verb's help text; the bash completion, sourced in bash, offers every
verb and each verb's words; the installed programs run from there, find their shipped files, and
leave the user's folders without a registration of their own.

usage: tst_installed.py CMAKE BUILD_DIR [unittest arguments]
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
SAMPLE = os.path.join(os.environ["VELMORA_TEST_DATA"], "example.obn")

EXPECTED = {
    "usr/bin/Orvex",
    "usr/bin/ViewOrvex",
    "usr/bin/velmora",
    "usr/share/velmora/help.txt",
    "usr/share/velmora/popsmtp.cfg",
    # PP-OCRv4's models as the build rewrote them, their dictionary and licences (scripts/deps fetches them)
    "usr/share/velmora/ocr/det.onnx",
    "usr/share/velmora/ocr/rec.onnx",
    "usr/share/velmora/ocr/rec.width",
    "usr/share/velmora/ocr/keys.txt",
    "usr/share/velmora/ocr/README",
    "usr/share/velmora/ocr/LICENSE.ocr-models",
    "usr/share/velmora/ocr/LICENSE.PaddleOCR",
    "usr/share/applications/velmora-orvex.desktop",
    "usr/share/applications/velmora-vieworvex.desktop",
    "usr/share/mime/packages/velmora-doc.xml",
    "usr/share/metainfo/org.example.velmora.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/velmora.svg",
    "usr/share/man/man1/Orvex.1.gz",
    "usr/share/man/man1/ViewOrvex.1.gz",
    "usr/share/man/man1/velmora.1.gz",
    "usr/share/bash-completion/completions/velmora",
    "usr/share/doc/velmora/copyright",
    "usr/share/doc/velmora/changelog.gz",
} | {"usr/share/icons/hicolor/%dx%d/apps/velmora.png" % (s, s) for s in (16, 32, 48, 64, 128, 256)}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def squeeze(text):
    return " ".join(text.split())


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="velmora-install-")
        cls.root = os.path.join(cls.scratch.name, "root")
        done = run([CMAKE, "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=cls.root))
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.installed = set()
        for folder, _, files in os.walk(cls.root):
            for name in files:
                cls.installed.add(os.path.relpath(os.path.join(folder, name), cls.root))
        cls.usr = os.path.join(cls.root, "usr")
        cls.velmora = os.path.join(cls.usr, "bin", "velmora")
        listing = run([cls.velmora, "--help"]).stdout
        cls.verbs = re.findall(r"^  ([a-z]+) ", listing, re.M)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def env(self, home):
        """A user of their own: home, data, config and runtime folders in the scratch folder."""
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                    XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
                    QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")

    def test_every_file_in_its_place(self):
        self.assertEqual(self.installed, EXPECTED)
        for program in ("Orvex", "ViewOrvex", "velmora"):
            self.assertTrue(os.access(self.path("usr/bin/" + program), os.X_OK), program)
        self.assertEqual(len(self.verbs), 14, self.verbs)

    def test_desktop_entries(self):
        for name in ("velmora-orvex.desktop", "velmora-vieworvex.desktop"):
            entry = self.path("usr/share/applications/" + name)
            done = run(["desktop-file-validate", entry])
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""), name)
        with open(self.path("usr/share/applications/velmora-orvex.desktop"), encoding="utf-8") as f:
            editor = f.read()
        self.assertIn("\nExec=Orvex\n", editor)
        self.assertRegex(editor, r"\nCategories=[^\n]*\bOffice;")
        with open(self.path("usr/share/applications/velmora-vieworvex.desktop"), encoding="utf-8") as f:
            viewer = f.read()
        self.assertIn("\nExec=ViewOrvex %f\n", viewer)
        self.assertIn("\nMimeType=application/x-velmora-doc;text/vcard;\n", viewer)
        self.assertIn("\nNoDisplay=true\n", viewer)

    def test_card_file_type(self):
        mime = os.path.join(self.scratch.name, "mime")
        shutil.rmtree(mime, ignore_errors=True)
        shutil.copytree(self.path("usr/share/mime"), mime)
        done = run(["update-mime-database", "-V", mime])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotRegex(done.stderr, r"(?i)warning|error")
        with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"\d+:application/x-velmora-doc:\*\.obn\n")
        with open(os.path.join(mime, "magic"), "rb") as f:
            magic = f.read()
        self.assertIn(b"[60:application/x-velmora-doc]", magic)
        self.assertIn(b"QuorinVelmora", magic)
        with open(os.path.join(mime, "subclasses"), encoding="utf-8") as f:
            self.assertIn("application/x-velmora-doc text/plain\n", f.read())

    def test_appstream_data(self):
        metainfo = self.path("usr/share/metainfo/org.example.velmora.metainfo.xml")
        done = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        launchable = re.search(r'<launchable type="desktop-id">([^<]+)<', text).group(1)
        self.assertIn("usr/share/applications/" + launchable, self.installed)
        for shot in ("page0.png", "page8.png", "viewer.png"):
            self.assertIn("/screenshots/" + shot + "</image>", text)
            # The pictures named there are the ones kept in docs/.
            self.assertTrue(os.path.isfile(os.path.join(os.environ["VELMORA_TEST_DATA"], "../../docs", shot)), shot)
        self.assertRegex(text, r'<name xml:lang="zh_CN">[^<]*名片')
        self.assertRegex(text, r'<summary xml:lang="zh_CN">')

    def render(self, page):
        """The page as a terminal shows it; groff's warnings (all of them) fail the test."""
        with gzip.open(self.path("usr/share/man/man1/" + page), "rb") as f:
            source = f.read()
        done = subprocess.run(["groff", "-man", "-Tutf8", "-k", "-ww"], input=source, capture_output=True,
                              timeout=60, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(done.returncode, 0, page)
        self.assertEqual(done.stderr.decode(), "", page)
        shown = run(["man", "-l", self.path("usr/share/man/man1/" + page)],
                    env=dict(os.environ, LC_ALL="C.UTF-8", MANPAGER="cat", MANWIDTH="200"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        return re.sub(r".\x08", "", shown.stdout)

    def test_manual_pages(self):
        for page, name in (("Orvex.1.gz", "Orvex"), ("ViewOrvex.1.gz", "ViewOrvex")):
            self.assertIn(name + " - ", self.render(page))
        text = squeeze(self.render("velmora.1.gz"))
        self.assertIn("velmora - the command line", text)
        # Every verb's help text stands in the page word for word.
        for verb in self.verbs:
            help_text = run([self.velmora, verb, "--help"], env=self.env(self.scratch.name)).stdout
            self.assertTrue(help_text, verb)
            self.assertIn(squeeze(help_text), text, verb)

    def complete(self, *words):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velmora; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        done = run(["bash", "-c", script, "bash", self.path("usr/share/bash-completion/completions/velmora"),
                    "velmora", *words])
        self.assertEqual(done.returncode, 0, done.stderr)
        return set(done.stdout.split())

    def test_bash_completion(self):
        self.assertEqual(self.complete(""), set(self.verbs) | {"--help"})
        self.assertEqual(self.complete("ex"), {"export"})
        cases = [
            (("cards", ""), {"list", "export", "import", "reindex", "duplicates"}),
            (("settings", ""), {"show", "set"}),
            (("qr", "card.obn", "--s"), {"--size"}),
            (("send", "--"), {"--to", "--subject", "--priority", "--attach-vcard", "--ca-file",
                              "--trust-fingerprint", "--help"}),
            (("export", "card.obn", "-"), {"-o", "--vcard", "--charset", "--help"}),
            (("show", ""), set()),
            (("scan", "card.png", "-"), {"-o", "--json", "--store", "--help"}),
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), want)

    def test_programs_run_from_the_installed_tree(self):
        home = os.path.join(self.scratch.name, "user")
        env = self.env(home)
        done = run([self.velmora, "--help"], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        shown = run([self.velmora, "show", SAMPLE], env=env)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("{", shown.stdout)
        # Still running after five seconds: started, and waiting for the user.
        for program, args in (("Orvex", []), ("ViewOrvex", [SAMPLE])):
            with self.subTest(program=program):
                done = run(["timeout", "5", self.path("usr/bin/" + program), *args], env=env)
                self.assertEqual(done.returncode, 124, done.stderr)
        # The installation carries the file type: neither program registered it for the user.
        self.assertFalse(os.path.exists(os.path.join(home, "data", "mime", "packages")))
        self.assertFalse(os.path.exists(os.path.join(home, "data", "applications")))
        self.assertFalse(os.path.exists(os.path.join(home, "config", "mimeapps.list")))
        # Nothing written into the installed tree either.
        after = {os.path.relpath(os.path.join(d, n), self.root) for d, _, ns in os.walk(self.root) for n in ns}
        self.assertEqual(after, EXPECTED)


if __name__ == "__main__":
    unittest.main()
