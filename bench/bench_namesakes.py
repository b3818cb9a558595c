#!/usr/bin/python3
"""Storing many cards of one name, and what one huge message costs.

  bench/bench_namesakes.py [--cards N] [--huge-mb M]

Against the scripted POP3 server of the tests on 127.0.0.1 (tests/support/hostile_mail.py), with
`velmora receive --pop3 --store` in a private program folder (VELMORA_CLI, default build/bin):
  messages N     N card messages of one subject, each another person: first run, then a run that
                 finds nothing new
  vcards N       one message holding N vCards of one name
  huge M MB      one message whose text is M MB: the run's peak RSS
Each line gives seconds and the peak RSS (GNU time).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import hostile_mail as hm  # noqa: E402

CLI = os.environ.get("VELMORA_CLI") or os.path.join(os.path.dirname(__file__), "..", "build", "bin", "velmora")


def receive(home, env):
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", CLI, "receive", "--pop3", "--store", "--json"], env=env,
                         capture_output=True)
    seconds = time.monotonic() - start
    rss_mb = int(run.stderr.decode().strip().splitlines()[-1]) // 1024
    if run.returncode not in (0, 2):
        sys.exit("velmora receive failed: %s" % run.stderr.decode(errors="replace")[-500:])
    return seconds, rss_mb


def home_for(server):
    folder = tempfile.mkdtemp(prefix="velmora-bench-")
    env = dict(os.environ, VELMORA_HOME=folder, XDG_CONFIG_HOME=folder + "/config", XDG_DATA_HOME=folder + "/data",
               LC_ALL="C.UTF-8")
    subprocess.run([CLI, "settings", "set", "Pop3.ServerName=127.0.0.1", "Pop3.ServerPort=%d" % server.port,
                    "Pop3.ServerUser=user", "Pop3.ServerPassword=secret", "Receive.Protocol=pop3"], env=env,
                   check=True, capture_output=True)
    return folder, env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cards", type=int, default=2000)
    parser.add_argument("--huge-mb", type=int, default=200)
    args = parser.parse_args()
    n = args.cards

    messages = [hm.card_message("王伟", n=i + 1, phone="138%08d" % i, email="wang%d@example.com" % i,
                                sender=b"s%d@example.com" % i) for i in range(n)]
    with hm.Pop3Server(messages) as server:
        folder, env = home_for(server)
        first, rss = receive(folder, env)
        stored = len([f for f in os.listdir(os.path.join(folder, "card")) if f.endswith(".obn")])
        print("messages %d first %.2f s rss %d MB, %d stored" % (n, first, rss, stored))
        again, rss = receive(folder, env)
        print("messages %d nothing new %.2f s rss %d MB" % (n, again, rss))

    vcards = "".join("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:王伟\r\nN:王;伟;;;\r\nTEL:139%08d\r\n"
                     "EMAIL:w%d@example.com\r\nEND:VCARD\r\n" % (i, i) for i in range(n)).encode()
    body = (b"--b\r\nContent-Type: text/plain\r\n\r\ncards\r\n--b\r\nContent-Type: text/vcard\r\n"
            b"Content-Disposition: attachment; filename=all.vcf\r\n\r\n" + vcards + b"\r\n--b--\r\n")
    mime = b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
    with hm.Pop3Server([hm.message(body, subject=b"contacts", headers=mime)]) as server:
        folder, env = home_for(server)
        seconds, rss = receive(folder, env)
        stored = len([f for f in os.listdir(os.path.join(folder, "card")) if f.endswith(".obn")])
        print("vcards %d in one message %.2f s rss %d MB, %d stored" % (n, seconds, rss, stored))

    line = b"x" * 998 + b"\r\n"
    huge = hm.message(line * (args.huge_mb * 1024 * 1024 // len(line)), subject=b"huge")
    with hm.Pop3Server([huge]) as server:
        folder, env = home_for(server)
        seconds, rss = receive(folder, env)
        print("huge %d MB message %.2f s rss %d MB" % (args.huge_mb, seconds, rss))


if __name__ == "__main__":
    main()
