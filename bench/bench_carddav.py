#!/usr/bin/python3
"""`velmora sync` against vdirsyncer, both on the same cards, against each of two private servers on
127.0.0.1: Radicale (scripts/davstack, TLS under the test CA) and Xandikos (tests/davstack/xandikos,
plain http). Each client has an address book of its own with the same cards; every case is one run
of each, side by side:

  first      COUNT cards come down from the server into an empty local collection (FIRST=up: COUNT
             local cards go up into an empty address book instead)
  unchanged  a second sync with nothing changed on either side
  linking    a second local collection holding the same cards, which never synced, against the same book
  remote     a sync after CHANGES cards were changed on the server by another client

For the first sync down the books are written on the server's side, outside the timed part: uploading
10,000 cards costs Radicale over 20 minutes of its own. Radicale keeps a collection as a folder of .vcf
files beside a .Radicale.props; Xandikos as a git repository, so the files are committed with git.

Prints a Markdown table per server (seconds, the ratio velmora/vdirsyncer) and, for velmora, the requests each
sync made (VELMORA_DAV_TRACE). Usage: bench_carddav.py BUILD_DIR WORK_DIR
"""
import base64
import json
import os
import re
import shlex
import ssl
import subprocess
import sys
import threading
import tempfile
import time
from collections import namedtuple
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor

Run = namedtuple("Run", "seconds cpu mb requests failed", defaults=(False,))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COUNT = int(os.environ.get("COUNT", "10000"))
FIRST = os.environ.get("FIRST", "down")
TIMEOUT = 1800  # seconds for one client's run; a run over it stops the bench
CHANGES = int(os.environ.get("CHANGES", "100"))
# PEER=none: velmora alone. On Xandikos vdirsyncer's multigets outlast its time-out and the server goes
# on with them for minutes after it has gone, so velmora's next run would share the server with them.
WITH_PEER = os.environ.get("PEER", "vdirsyncer") != "none"
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉兰萍红娥玲芬"


def vcard(i, tel_suffix=""):
    fn = SURNAMES[i % len(SURNAMES)] + GIVEN[(i // len(SURNAMES)) % len(GIVEN)] + GIVEN[i % len(GIVEN)]
    uid = "bench-%05d" % i
    lines = ["BEGIN:VCARD", "VERSION:3.0", "UID:" + uid, "FN:%s%d" % (fn, i), "N:%s;%s%d;;;" % (fn[0], fn[1:], i),
             "ORG:维莫拉测试公司%d" % (i % 97), "TITLE:工程师", "TEL;TYPE=CELL:139%08d%s" % (i, tel_suffix),
             "EMAIL;TYPE=INTERNET:user%d@example.com" % i, "END:VCARD"]
    return uid, ("\r\n".join(lines) + "\r\n").encode()


class Dav:
    """One server: its root (hrefs resolve against it), the collection books are made in, the user."""

    def __init__(self, name, url, home, user, password, storage, ca=None):
        self.name, self.url, self.home = name, url, home
        self.storage = storage  # the folder that holds this user's books on the server's side
        self.user, self.password = user, password
        self.ca = ca
        self.context = ssl.create_default_context(cafile=ca) if ca else None
        self.auth = "Basic " + base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()

    def request(self, method, url, body=None, headers=None):
        r = urllib.request.Request(url, data=body, method=method)
        r.add_header("Authorization", self.auth)
        for k, v in (headers or {}).items():
            r.add_header(k, v)
        try:
            with urllib.request.urlopen(r, context=self.context) as answer:
                return answer.status, answer.read(), dict(answer.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def book(self, name):
        url = "%s%s/" % (self.home, name)
        body = ('<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set>'
                '<D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set>'
                '</D:mkcol>').encode()
        status, answer, _ = self.request("MKCOL", url, body, {"Content-Type": "application/xml"})
        assert status == 201, (status, answer)
        return url

    def seed(self, book):
        """Every card into the book on the server's side: for Radicale plain files, for Xandikos a commit."""
        folder = os.path.join(self.storage, book.rstrip("/").rsplit("/", 1)[1])
        for i in range(COUNT):
            uid, body = vcard(i)
            with open(os.path.join(folder, uid + ".vcf"), "wb") as f:
                f.write(body)
        if os.path.isdir(os.path.join(folder, ".git")):
            git = ["git", "-C", folder, "-c", "user.name=bench", "-c", "user.email=bench@example.com"]
            subprocess.run(git + ["add", "-A"], check=True, timeout=600)
            subprocess.run(git + ["commit", "-q", "-m", "%d cards" % COUNT], check=True, timeout=600)
        # The server reads every new file once (Radicale fills its cache): not the clients' time.
        found = len(self.etags(book))
        assert found == COUNT, found

    def etags(self, book):
        body = b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>'
        status, answer, _ = self.request("PROPFIND", book, body, {"Depth": "1", "Content-Type": "application/xml"})
        assert status == 207, status
        text = answer.decode()
        found = {}
        for response in re.findall(r"<(?:\w+:)?response>(.*?)</(?:\w+:)?response>", text, re.S):
            href = re.search(r"<(?:\w+:)?href>([^<]+)</", response).group(1)
            etag = re.search(r"<(?:\w+:)?getetag>([^<]+)</", response)
            if href.endswith(".vcf") and etag:
                found[href] = etag.group(1).replace("&quot;", '"')
        return found

    def change(self, book, count):
        """count cards of the book get a new phone number, as another client writes them."""
        cards = {}
        for href, etag in sorted(self.etags(book).items()):
            status, data, _ = self.request("GET", self.url + href)
            uid = re.search(rb"\nUID:([^\r\n]+)", data).group(1).decode()
            number = re.search(rb"user(\d+)@example.com", data)
            if number:
                cards[href] = (etag, uid, int(number.group(1)))
            if len(cards) == count:
                break
        for href, (etag, uid, i) in cards.items():
            _, body = vcard(i, "9")
            body = re.sub(rb"\nUID:[^\r\n]+", b"\nUID:" + uid.encode(), body)  # the card keeps its UID
            status, _, _ = self.request("PUT", self.url + href, body, {"If-Match": etag,
                                                                        "Content-Type": "text/vcard"})
            assert status in (201, 204), status
        return len(cards)


def timed(args, env, trace=False, may_fail=False):
    """Wall seconds, the client's own CPU seconds (user+sys) and peak memory (MB), requests, output.
    A failed run stops the bench unless may_fail: then it is kept as failed, its output on stderr."""
    env = dict(env)
    if trace:
        env["VELMORA_DAV_TRACE"] = "1"
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(args, stdout=out, stderr=err, env=env, stdin=subprocess.DEVNULL)
        timer = threading.Timer(TIMEOUT, child.kill)
        timer.daemon = True  # an interrupted bench still ends at once
        timer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    requests = sum(1 for line in stderr.splitlines() if line.startswith("dav> "))
    if status != 0:
        if not may_fail:
            sys.exit("%s: %s" % (" ".join(args), (stdout + stderr)[-3000:]))
        print("%s failed: %s" % (" ".join(args), (stdout + stderr)[-1500:]), file=sys.stderr, flush=True)
    run = Run(seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, requests, status != 0)
    return run, stdout


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            env[key] = shlex.split(value)[0] if value else ""
    return env


def local_cards(home):
    folder = os.path.join(home, "card")
    return len([f for f in os.listdir(folder) if f.endswith(".obn")]) if os.path.isdir(folder) else 0


def prepare(dav, velmora, work, ours, theirs, cards=True):
    """A velmora collection and a vdir, both new in work and holding every card unless cards is False; the
    two sync commands with their environments, against the address books ours and theirs."""
    os.makedirs(work)
    vdir = os.path.join(work, "vdir")
    os.makedirs(vdir)
    with open(os.path.join(work, "all.vcf"), "wb") as whole:
        for i in range(COUNT if cards else 0):
            uid, body = vcard(i)
            whole.write(body)
            with open(os.path.join(vdir, uid + ".vcf"), "wb") as f:
                f.write(body)
    home = os.path.join(work, "home")
    os.makedirs(home)
    venv = dict(os.environ, VELMORA_HOME=home + "/", XDG_DATA_HOME=os.path.join(work, "data"),
                XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8")
    steps = [["cards", "import", os.path.join(work, "all.vcf")]] if cards else []
    steps.append(["settings", "set", "CardDav.Url=" + ours, "CardDav.User=" + dav.user,
                  "CardDav.Password=" + dav.password])
    for args in steps:
        subprocess.run([velmora, *args], check=True, env=venv, stdout=subprocess.DEVNULL, timeout=TIMEOUT)
    assert not cards or local_cards(home) == COUNT, local_cards(home)
    sync = [velmora, "sync", "--json"] + (["--ca-file", dav.ca] if dav.ca else [])
    config = os.path.join(work, "vdirsyncer.conf")
    with open(config, "w") as f:
        f.write('[general]\nstatus_path = "%s/status"\n\n[pair book]\na = "local"\nb = "remote"\n'
                'collections = null\nconflict_resolution = "b wins"\n\n[storage local]\ntype = "filesystem"\n'
                'path = "%s"\nfileext = ".vcf"\n\n[storage remote]\ntype = "carddav"\nurl = "%s"\n'
                'username = "%s"\npassword = "%s"\n' % (work, vdir, theirs, dav.user, dav.password))
        if dav.ca:
            f.write('verify = "%s"\n' % dav.ca)
    denv = dict(os.environ, HOME=work)
    subprocess.run(["vdirsyncer", "-c", config, "discover", "book"], check=True, env=denv, input=b"",
                   capture_output=True, timeout=TIMEOUT)
    return (sync, venv), (["vdirsyncer", "-c", config, "sync"], denv)


def bench(dav, velmora, work):
    ours, theirs = dav.book("velmora"), dav.book("vdir")
    down = FIRST == "down"
    if down:
        for book in (ours, theirs):
            dav.seed(book)
    clients = prepare(dav, velmora, os.path.join(work, "first"), ours, theirs, cards=not down)
    rows = []

    def case(name, up, down):
        (sync, venv), (vsync, denv) = clients
        mine, out = timed(sync, venv, trace=True)
        # vdirsyncer may give up on a slow server: its time until then is shown, marked.
        theirs_run = timed(vsync, denv, may_fail=True)[0] if WITH_PEER else None
        result = json.loads(out)
        assert (result["up"], result["down"]) == (up, down), result["summary"]
        rows.append((name, mine, theirs_run))
        print("%s, %s: velmora %.2f s (CPU %.2f s, %.0f MB, %d requests)%s"
              % (dav.name, name, mine.seconds, mine.cpu, mine.mb, mine.requests,
                 ", vdirsyncer %.2f s (CPU %.2f s, %.0f MB)" % (theirs_run.seconds, theirs_run.cpu, theirs_run.mb)
                 if theirs_run else ""), file=sys.stderr, flush=True)

    if down:
        case("first sync: %d cards down" % COUNT, 0, COUNT)
        assert local_cards(clients[0][1]["VELMORA_HOME"]) == COUNT
        assert not WITH_PEER or rows[-1][2].failed or len([f for f in os.listdir(os.path.join(work, "first", "vdir"))
                                          if f.endswith(".vcf")]) == COUNT
    else:
        case("first sync: %d cards up" % COUNT, COUNT, 0)
    assert len(dav.etags(ours)) == COUNT and (not WITH_PEER or len(dav.etags(theirs)) == COUNT)
    case("second sync, nothing changed", 0, 0)
    # Both sides hold the same cards and no sync has run between them: every card is linked.
    first = clients
    clients = prepare(dav, velmora, os.path.join(work, "link"), ours, theirs)
    case("linking: the same %d cards on both sides, no sync before" % COUNT, 0, 0)
    clients = first
    changed = (dav.change(ours, CHANGES), dav.change(theirs, CHANGES) if WITH_PEER else CHANGES)
    assert changed == (CHANGES, CHANGES), changed
    case("after %d remote changes" % CHANGES, 0, CHANGES)
    print("\n%s\n" % dav.name)
    print("| sync (%d cards) | velmora | vdirsyncer | velmora / vdirsyncer | velmora CPU (user+sys) | vdirsyncer CPU "
          "| velmora peak memory | vdirsyncer peak memory | velmora's requests |" % COUNT)
    print("|---|---|---|---|---|---|---|---|---|")
    for name, a, b in rows:
        if b is None:
            print("| %s | %.2f s | — | — | %.2f s | — | %.0f MB | — | %d |" % (name, a.seconds, a.cpu, a.mb, a.requests))
            continue
        failed = " (failed)" if b.failed else ""
        print("| %s | %.2f s | %.2f s%s | %.2f | %.2f s | %.2f s | %.0f MB | %.0f MB | %d |"
              % (name, a.seconds, b.seconds, failed, a.seconds / b.seconds, a.cpu, b.cpu, a.mb, b.mb, a.requests))


def main(build, work):
    velmora = os.path.join(build, "bin", "velmora")
    stack = os.path.join(work, "stack")
    starters = [os.path.join(ROOT, "scripts", "davstack"), os.path.join(ROOT, "tests", "davstack", "xandikos")]
    try:
        for starter in starters:
            subprocess.run(["/usr/bin/python3", starter, "start", stack], check=True, stdout=subprocess.DEVNULL,
                           timeout=120)
        env, xenv = read_env(os.path.join(stack, "env")), read_env(os.path.join(stack, "xandikos", "env"))
        servers = [
            Dav("Radicale", env["VELMORA_DAV_URL"], "%s/%s/" % (env["VELMORA_DAV_URL"], env["VELMORA_DAV_USER"]),
                env["VELMORA_DAV_USER"], env["VELMORA_DAV_PASSWORD"],
                os.path.join(stack, "collections", "collection-root", env["VELMORA_DAV_USER"]),
                env["VELMORA_DAV_CA_FILE"]),
            Dav("Xandikos", xenv["VELMORA_XDAV_URL"], xenv["VELMORA_XDAV_HOME"], "bench", "bench",
                os.path.join(stack, "xandikos", "root", "user", "contacts")),
        ]
        wanted = os.environ.get("SERVERS", "radicale,xandikos").split(",")
        for dav in (d for d in servers if d.name.lower() in wanted):
            folder = os.path.join(work, dav.name.lower())
            os.makedirs(folder)
            bench(dav, velmora, folder)
    finally:
        for starter in starters:
            subprocess.run(["/usr/bin/python3", starter, "stop", stack], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
