#!/usr/bin/env python3
"""Checks that the test mail servers behave as the mail tests rely on: mail sent with SMTP AUTH
reaches the users' mailboxes and comes back over POP3, on every plain and TLS port, while wrong
passwords, unauthenticated senders and foreign recipients are refused."""

import os
import poplib
import shlex
import smtplib
import socket
import ssl
import subprocess
import sys
import time
import unittest
import uuid


def load_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, sep, value = line.rstrip("\n").partition("=")
            if sep:
                env[name] = shlex.split(value)[0] if value else ""
    return env


ENV = load_env(os.environ["VELMORA_MAILSTACK_ENV"])
HOST = ENV["VELMORA_MAIL_HOST"]
CA = ENV["VELMORA_MAIL_CA_FILE"]


def port(name):
    return int(ENV["VELMORA_%s_PORT" % name])


def password(user):
    return ENV["VELMORA_MAIL_PASSWORD_" + user]


def address(user):
    return ENV["VELMORA_MAIL_ADDRESS_" + user]


def tls_context(check_name=True):
    ctx = ssl.create_default_context(cafile=CA)
    ctx.check_hostname = check_name
    return ctx


def swaks(user, pw, to, server_port, *extra, subject="smoke"):
    """Sends one message with AUTH LOGIN; returns (exit code, transcript)."""
    cmd = ["swaks", "--server", "%s:%d" % (HOST, server_port), "--auth", "LOGIN",
           "--auth-user", user, "--auth-password", pw, "--from", address(user),
           "--to", ",".join(to), "--header", "Subject: " + subject,
           "--body", "body of " + subject, "--timeout", "20", *extra]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def pop3_login(user, pw, kind="plain", server_port=None, server_hostname="localhost"):
    if kind == "ssl":
        box = poplib.POP3_SSL(HOST, server_port or port("POP3S"), timeout=20, context=tls_context())
    else:
        box = poplib.POP3(HOST, server_port or port("POP3"), timeout=20)
        if kind == "stls":
            box.stls(tls_context())
    box.user(user)
    box.pass_(pw)
    return box


def messages_with(user, marker, want=1, timeout=10.0):
    """Polls the mailbox (delivery runs after "250 queued") until `want` messages carry
    `marker`; returns their texts."""
    deadline = time.monotonic() + timeout
    while True:
        box = pop3_login(user, password(user))
        try:
            count, _ = box.stat()
            found = []
            for n in range(1, count + 1):
                resp, lines, octets = box.retr(n)
                text = b"\r\n".join(lines).decode("utf-8", "replace")
                if marker in text:
                    found.append(text)
        finally:
            box.quit()
        if len(found) >= want or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


class Delivery(unittest.TestCase):
    def test_auth_login_to_two_users_reaches_both_mailboxes(self):
        marker = "smoke-" + uuid.uuid4().hex
        rc, out = swaks("bob", password("bob"), [address("alice"), address("carol")], port("SMTP"),
                        subject=marker)
        self.assertEqual(rc, 0, out)
        self.assertIn("235 2.7.0 Authentication successful", out)
        self.assertRegex(out, r"250-AUTH PLAIN LOGIN\r?\n", "plain port must offer AUTH before STARTTLS")
        for user in ("alice", "carol"):
            found = messages_with(user, marker)
            self.assertEqual(len(found), 1, user)
            self.assertIn("Subject: " + marker, found[0])
            self.assertIn("body of " + marker, found[0])
            self.assertIn("To: " + address("alice"), found[0])

    def test_tls_ports_with_the_test_ca(self):
        cases = [
            ("STARTTLS offered", port("SMTP"), ["--tls"]),
            ("STARTTLS required", port("SMTP_STARTTLS_REQUIRED"), ["--tls"]),
            ("implicit TLS", port("SMTPS"), ["--tls-on-connect"]),
        ]
        for name, server_port, tls in cases:
            with self.subTest(name):
                marker = "tls-" + uuid.uuid4().hex
                rc, out = swaks("carol", password("carol"), [address("bob")], server_port, *tls,
                                "--tls-verify", "--tls-ca-path", CA, "--tls-sni", "localhost",
                                subject=marker)
                self.assertEqual(rc, 0, out)
                self.assertEqual(len(messages_with("bob", marker)), 1)
        marker = "pop-tls-" + uuid.uuid4().hex
        self.assertEqual(swaks("alice", password("alice"), [address("alice")], port("SMTP"),
                               subject=marker)[0], 0)
        messages_with("alice", marker)
        for kind in ("ssl", "stls"):
            with self.subTest(kind):
                box = pop3_login("alice", password("alice"), kind)
                try:
                    count, _ = box.stat()
                    texts = [b"\r\n".join(box.retr(n)[1]).decode() for n in range(1, count + 1)]
                    self.assertTrue(any(marker in t for t in texts))
                finally:
                    box.quit()

    def test_pop3_sizes_uidl_and_last(self):
        marker = "sizes-" + uuid.uuid4().hex
        self.assertEqual(swaks("bob", password("bob"), [address("carol")], port("SMTP"), subject=marker)[0], 0)
        messages_with("carol", marker)
        box = pop3_login("carol", password("carol"))
        try:
            count, _ = box.stat()
            self.assertGreaterEqual(count, 1)
            listed = int(box.list(count).split()[2])
            resp, lines, _ = box.retr(count)
            # LIST counts the message as RETR sends it, CRLF line ends included (no line of this
            # message starts with a dot, so unstuffing changes nothing).
            self.assertEqual(int(resp.split()[1]), listed)
            self.assertEqual(sum(len(line) + 2 for line in lines), listed)
            uidl = box.uidl(count).split()[2]
            self.assertRegex(uidl.decode(), r"^[0-9A-Fa-f]{16}$")
            self.assertTrue(box._shortcmd("LAST").startswith(b"+OK"))
        finally:
            box.quit()
        box = pop3_login("carol", password("carol"))
        try:
            self.assertEqual(box.uidl(count).split()[2], uidl, "UIDL differs across sessions")
        finally:
            box.quit()


class Refusals(unittest.TestCase):
    def test_wrong_password_is_refused_by_smtp(self):
        rc, out = swaks("alice", password("alice") + "x", [address("bob")], port("SMTP"))
        self.assertNotEqual(rc, 0)
        self.assertIn("535 5.7.8", out)

    def test_wrong_password_is_refused_by_pop3(self):
        for kind in ("plain", "ssl"):
            with self.subTest(kind):
                with self.assertRaises(poplib.error_proto) as caught:
                    pop3_login("bob", password("bob")[:-1], kind).quit()
                self.assertIn(b"[AUTH]", caught.exception.args[0])

    def test_unauthenticated_and_foreign_recipients_are_refused(self):
        plain = ["swaks", "--server", "%s:%d" % (HOST, port("SMTP")), "--from", address("bob"),
                 "--to", address("alice"), "--timeout", "20"]
        out = subprocess.run(plain, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("554 5.7.1", out.stdout)
        rc, out = swaks("alice", password("alice"), ["someone@example.com"], port("SMTP"))
        self.assertNotEqual(rc, 0)
        self.assertRegex(out, r"\n<\*\* 5\d\d ")

    def test_required_starttls_port_offers_no_auth_in_clear(self):
        rc, out = swaks("alice", password("alice"), [address("bob")], port("SMTP_STARTTLS_REQUIRED"))
        self.assertNotEqual(rc, 0)
        self.assertNotIn("235 ", out)


class WrongCertificate(unittest.TestCase):
    """The extra ports serve a certificate for another host name, signed by the same CA."""

    def test_name_check_fails_for_localhost_and_passes_for_its_own_name(self):
        wrong = ENV["VELMORA_WRONG_CERT_NAME"]
        for name in ("POP3S_WRONG_CERT", "SMTPS_WRONG_CERT"):
            with self.subTest(name):
                with socket.create_connection((HOST, port(name)), timeout=20) as raw:
                    with self.assertRaises(ssl.SSLCertVerificationError):
                        tls_context().wrap_socket(raw, server_hostname="localhost")
                with socket.create_connection((HOST, port(name)), timeout=20) as raw:
                    with tls_context().wrap_socket(raw, server_hostname=wrong) as tls:
                        self.assertIn(wrong, str(tls.getpeercert()["subjectAltName"]))
        box = poplib.POP3(HOST, port("POP3_WRONG_CERT"), timeout=20)
        with self.assertRaises(ssl.SSLCertVerificationError):
            box.stls(tls_context())
        box.sock.close()
        with smtplib.SMTP(HOST, port("SMTP_WRONG_CERT"), timeout=20) as smtp:
            smtp._host = "localhost"  # the name STARTTLS checks the certificate against
            with self.assertRaises(ssl.SSLCertVerificationError):
                smtp.starttls(context=tls_context())


class Fill(unittest.TestCase):
    """scripts/mailstack-fill writes straight into a Maildir while Dovecot runs."""

    FILL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "mailstack-fill")

    def fill(self, *args):
        done = subprocess.run([sys.executable, self.FILL, "--env", os.environ["VELMORA_MAILSTACK_ENV"], *args],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_generated_and_copied_messages_are_served(self):
        self.fill("carol", "30", "--size", "3000", "--clear")
        eml = os.path.join(os.environ.get("TMPDIR", "/tmp"), "mailstack-fill-%d.eml" % os.getpid())
        with open(eml, "wb") as f:
            f.write(b"From: a@velmora.test\r\nSubject: copy\r\nMessage-ID: <same@x>\r\n\r\n.dotted\r\nlast\r\n")
        try:
            self.fill("carol", "3", "--eml", eml)
        finally:
            os.unlink(eml)
        box = pop3_login("carol", password("carol"))
        try:
            count, _ = box.stat()
            self.assertEqual(count, 33)
            sizes = [int(entry.split()[1]) for entry in box.list()[1]]
            # 3000 bytes with LF line ends, served with CRLF: every line grows by one byte.
            self.assertTrue(all(3000 < size <= 3000 + 3000 // 40 for size in sizes[:30]), sizes[:30])
            copies = [box.retr(n)[1] for n in (31, 32, 33)]
            ids = {line for text in copies for line in text if line.lower().startswith(b"message-id:")}
            self.assertEqual(len(ids), 3, "every copy needs its own Message-ID")
            self.assertTrue(all(text[-2:] == [b".dotted", b"last"] for text in copies), copies)
        finally:
            box.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
