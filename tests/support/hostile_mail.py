"""Scripted POP3 and IMAP servers on 127.0.0.1 that misbehave on request, and card messages for them.

Each server listens on a free port, answers every connection in a thread of its own and keeps the
command lines it got (`commands`), so that a test can say what the client asked. A hook replaces the
server's answer to one command: hooks={"STAT": fn} calls fn(session, argument) for POP3 and
fn(session, tag, arguments) for IMAP; fn writes whatever it likes through the session (send, line,
trickle) and may hand back to the honest answer with session.server.answer(...).
"""
import base64
import bisect
import re
import socket
import threading
from collections.abc import Mapping

MARKER = b"QuorinVelmora"


# ---- Card messages ----

def card_lines(name, phone=None, email=None):
    """The card text of one person as velmora writes it (GBK), marker first."""
    gbk = name.encode("gbk")
    lines = [MARKER, b"BEGIN:ORBINE", b"VERSION:1.5", b"N:" + gbk + b";", b"FN:" + gbk]
    if phone:
        lines.append(b"TEL;CELL:" + phone.encode("ascii"))
    lines.append(b"EMAIL;INTERNET:" + (email or gbk.hex() + "@x.org").encode("ascii"))
    lines.append(b"END:ORBINE")
    return lines


def encode_card_lines(lines):
    """Every line after the marker in Base64, as the card file form has it."""
    return [lines[0]] + [base64.b64encode(line) for line in lines[1:]]


def card_body(lines):
    """A card message body: the card file form encoded once more, CR LF after every line."""
    return b"\r\n".join(encode_card_lines(encode_card_lines(lines))) + b"\r\n"


def message(body, subject=b"card", sender=b"sender@velmora.test", n=1, headers=b""):
    """A plain text message with this body; subject None leaves the Subject field out."""
    head = b"From: " + sender + b"\r\nTo: me@velmora.test\r\nDate: Tue, 15 Dec 2026 10:%02d:00 +0800\r\n" % (n % 60)
    if subject is not None:
        head += b"Subject: " + subject + b"\r\n"
    head += b"Message-ID: <%d.%s@velmora.test>\r\n" % (n, sender.split(b"@")[0])
    return head + headers + b"\r\n" + body


def card_message(name, subject=None, n=1, phone=None, email=None, sender=None):
    """The card message of one person; the subject is the name unless given."""
    subject = name.encode("gbk") if subject is None else subject
    return message(card_body(card_lines(name, phone, email)), subject=subject, n=n,
                   sender=sender or b"sender%d@velmora.test" % n)


def vcard_message(name, n=1, padding=0):
    """A message with a standard vCard as its last part; padding bytes of text before it make a
    large message, which a client may fetch in parts."""
    boundary = b"vcard-boundary"
    vcard = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nN:;%s;;;\r\nEMAIL:v%d@x.org\r\nEND:VCARD\r\n"
             % (name, name, n)).encode("utf-8")
    text = b"My card.\r\n" + b"".join(b"%-76d\r\n" % i for i in range(padding // 78))
    body = (b"--" + boundary + b"\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text +
            b"--" + boundary + b"\r\nContent-Type: text/vcard; charset=utf-8\r\n"
            b"Content-Disposition: attachment; filename=\"card.vcf\"\r\n\r\n" + vcard +
            b"--" + boundary + b"--\r\n")
    return message(body, subject=name.encode("gbk"), n=n,
                   headers=b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + b"\"\r\n")


def plain_message(n=1, text=b"Just a note."):
    return message(text + b"\r\n", subject=b"note %d" % n, n=n)


# ---- Servers ----

class Session:
    """One client connection: what the hooks write through."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.reader = sock.makefile("rb")

    def send(self, data):
        self.sock.sendall(data)

    def line(self, text):
        self.send(text + b"\r\n")

    def readline(self):
        """The next command line without its line end; None once the client has gone."""
        try:
            data = self.reader.readline(1 << 20)
        except OSError:
            return None
        if not data:
            return None
        return data.rstrip(b"\r\n")

    def trickle(self, data, interval=1.0):
        """Sends data a byte at a time, one every interval seconds, until done, the client goes
        or the server closes. True when everything went out."""
        for i in range(len(data)):
            try:
                self.sock.sendall(data[i:i + 1])
            except OSError:
                return False
            if self.server.stopping.wait(interval):
                return False
        return True

    def hold(self):
        """Keeps the connection open, silent, until the client goes or the server closes."""
        self.sock.settimeout(0.2)
        while not self.server.stopping.is_set():
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


class ScriptedServer:
    """A listening socket on 127.0.0.1 and a thread per connection running self.converse."""

    def __init__(self, hooks=None):
        self.hooks = dict(hooks or {})
        self.commands = []  # every command line got, in order, of all connections
        self.stopping = threading.Event()
        self.errors = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._sessions = []
        self._threads = []
        self._lock = threading.Lock()
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.stopping.set()
        self._listener.close()
        with self._lock:
            sessions = list(self._sessions)
        for s in sessions:
            try:
                s.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.sock.close()
        for t in self._threads:
            t.join(5)

    def _accept(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            session = Session(self, sock)
            thread = threading.Thread(target=self._run, args=(session,), daemon=True)
            with self._lock:
                self._sessions.append(session)
                self._threads.append(thread)
            thread.start()

    def _run(self, session):
        try:
            self.converse(session)
        except OSError:
            pass  # the client went away mid-answer
        except Exception as e:  # a fault of the script: the test should see it
            self.errors.append(repr(e))
        finally:
            try:
                session.sock.close()
            except OSError:
                pass

    def client_lines(self, session):
        """The client's lines, each logged, until it closes the connection."""
        while True:
            line = session.readline()
            if line is None:
                return
            self.log(line)
            yield line

    def log(self, line):
        with self._lock:
            self.commands.append(line)


def _dot_stuffed(data):
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)


class Pop3Server(ScriptedServer):
    """RFC 1939 with CAPA (RFC 2449): USER/PASS, STAT, LIST, UIDL, RETR, DELE, LAST, QUIT.

    messages: the mailbox, a list of raw messages (CR LF line ends). Hook keys: "greeting" and
    the command names; a hook gets (session, argument).
    """

    def __init__(self, messages=(), hooks=None, capabilities=(b"USER", b"UIDL", b"PIPELINING", b"TOP")):
        self.messages = list(messages)
        self.capabilities = list(capabilities)
        super().__init__(hooks)

    def converse(self, session):
        if not self._hooked(session, "greeting", b""):
            session.line(b"+OK scripted POP3 ready")
        for line in self.client_lines(session):
            command, _, argument = line.partition(b" ")
            name = command.upper().decode("ascii", "replace")
            if self._hooked(session, name, argument):
                if name == "QUIT":
                    return
                continue
            if not self.answer(session, name, argument):
                return

    def _hooked(self, session, name, argument):
        hook = self.hooks.get(name)
        if hook is None:
            return False
        hook(session, argument)
        return True

    def size(self, n):
        return len(self.messages[n - 1])

    def answer(self, session, name, argument):
        """The honest answer to one command; False once the session is over."""
        number = int(argument) if argument.strip().isdigit() else None
        valid = number is not None and 1 <= number <= len(self.messages)
        if name == "CAPA":
            session.send(b"+OK\r\n" + b"".join(c + b"\r\n" for c in self.capabilities) + b".\r\n")
        elif name in ("USER", "PASS", "NOOP", "RSET"):
            session.line(b"+OK")
        elif name == "STAT":
            session.line(b"+OK %d %d" % (len(self.messages), sum(map(len, self.messages))))
        elif name == "LAST":
            session.line(b"+OK 0")
        elif name in ("LIST", "UIDL") and number is None:
            rows = [b"%d %s" % (i, (b"%d" % len(m)) if name == "LIST" else self.uidl(i))
                    for i, m in enumerate(self.messages, 1)]
            session.send(b"+OK\r\n" + b"".join(r + b"\r\n" for r in rows) + b".\r\n")
        elif name == "LIST" and valid:
            session.line(b"+OK %d %d" % (number, self.size(number)))
        elif name == "UIDL" and valid:
            session.line(b"+OK %d %s" % (number, self.uidl(number)))
        elif name == "RETR" and valid:
            session.send(b"+OK %d octets\r\n" % self.size(number) + _dot_stuffed(self.messages[number - 1]) + b".\r\n")
        elif name == "DELE" and valid:
            session.line(b"+OK deleted")
        elif name == "QUIT":
            session.line(b"+OK bye")
            return False
        else:
            session.line(b"-ERR no such message or command")
        return True

    def uidl(self, n):
        return b"uid-%d" % n


# -- IMAP --

def parse_uid_set(text, highest):
    """The spans (low, high) of an RFC 3501 sequence set; "*" is the highest UID, so n:* always
    takes the highest one."""
    spans = []
    for part in text.split(b","):
        ends = [highest if e == b"*" else int(e) for e in part.split(b":")]
        spans.append((min(ends), max(ends)))
    return spans


def select_uids(uids, spans):
    """(sequence number, UID) of the sorted uids that lie in the spans, in UID order."""
    chosen = set()
    for low, high in spans:
        chosen.update(range(bisect.bisect_left(uids, low), bisect.bisect_right(uids, high)))
    return [(i + 1, uids[i]) for i in sorted(chosen)]


_LITERAL_ITEM = re.compile(rb"BODY\.PEEK\[([^\]]*)\]|BODY\[([^\]]*)\]", re.I)


def _split_head(raw):
    end = raw.find(b"\r\n\r\n")
    return (raw, b"") if end < 0 else (raw[:end + 4], raw[end + 4:])


def _boundary(head):
    m = re.search(rb'boundary="?([^";\r\n]+)"?', head, re.I)
    return m.group(1) if m else None


def _parts(raw):
    """The raw parts of a multipart message, one level down."""
    head, body = _split_head(raw)
    boundary = _boundary(head)
    if boundary is None or not re.search(rb"content-type:\s*multipart/", head, re.I):
        return None
    pieces = body.split(b"--" + boundary)
    parts = []
    for piece in pieces[1:]:
        if piece.startswith(b"--"):
            break
        piece = piece[2:] if piece.startswith(b"\r\n") else piece
        parts.append(piece[:-2] if piece.endswith(b"\r\n") else piece)
    return parts


def _content_type(head):
    m = re.search(rb"content-type:\s*([\w.+-]+)/([\w.+-]+)", head, re.I)
    return (m.group(1), m.group(2)) if m else (b"text", b"plain")


def _single_structure(raw):
    head, body = _split_head(raw)
    major, minor = _content_type(head)
    cte = re.search(rb"content-transfer-encoding:\s*([\w-]+)", head, re.I)
    name = re.search(rb'filename="?([^";\r\n]+)"?', head, re.I)
    disposition = b'("attachment" ("filename" "%s"))' % name.group(1) if name else b"NIL"
    return (b'("%s" "%s" ("charset" "us-ascii") NIL NIL "%s" %d %d NIL %s NIL NIL)'
            % (major.upper(), minor.upper(), (cte.group(1) if cte else b"7BIT").upper(), len(body),
               body.count(b"\n"), disposition))


def body_structure(raw):
    parts = _parts(raw)
    if parts is None:
        return _single_structure(raw)
    head = _split_head(raw)[0]
    # Extension data of a multipart: its parameters (the boundary), disposition, language, location.
    return (b"(" + b"".join(_single_structure(p) for p in parts) +
            b' "%s" ("BOUNDARY" "%s") NIL NIL NIL)' % (_content_type(head)[1].upper(), _boundary(head)))


def section_of(raw, section):
    """The bytes of BODY[section]: "", HEADER, TEXT, n, n.MIME (one level of parts)."""
    section = section.upper()
    if section == b"":
        return raw
    head, body = _split_head(raw)
    if section == b"HEADER":
        return head
    if section == b"TEXT":
        return body
    number, _, kind = section.partition(b".")
    parts = _parts(raw) or [raw]
    index = int(number) - 1
    if not 0 <= index < len(parts):
        return b""
    part_head, part_body = _split_head(parts[index])
    return part_head if kind == b"MIME" else part_body


def literal(data):
    return b"{%d}\r\n" % len(data) + data


class ImapServer(ScriptedServer):
    """IMAP4rev1 enough for a receive: CAPABILITY, AUTHENTICATE PLAIN, LOGIN, EXAMINE/SELECT,
    UID SEARCH, UID FETCH (UID, FLAGS, RFC822.SIZE, BODYSTRUCTURE, BODY.PEEK[...]), NOOP, LOGOUT.

    messages: a mapping of UID to raw message (any Mapping, so that a huge mailbox can be made on
    demand). Hook keys: "greeting" and the command names ("EXAMINE", "UID SEARCH", "UID FETCH" ...);
    a hook gets (session, tag, arguments).
    """

    GREETING = b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR UIDPLUS] ready"

    def __init__(self, messages=None, uidvalidity=1234, uidnext=None, hooks=None):
        self.messages = messages if messages is not None else {}
        self.uidvalidity = uidvalidity
        self.uidnext = uidnext  # None: the one after the highest UID, as an honest server says
        super().__init__(hooks)

    def uids(self):
        return sorted(self.messages.keys())

    def converse(self, session):
        if not self._hooked(session, "greeting", b"", b""):
            session.line(self.GREETING)
        for line in self.client_lines(session):
            tag, _, rest = line.partition(b" ")
            words = rest.split(b" ")
            name = words[0].upper()
            if name == b"UID" and len(words) > 1:
                name = b"UID " + words[1].upper()
                arguments = b" ".join(words[2:])
            else:
                arguments = b" ".join(words[1:])
            name = name.decode("ascii", "replace")
            if self._hooked(session, name, tag, arguments):
                if name == "LOGOUT":
                    return
                continue
            if not self.answer(session, name, tag, arguments):
                return

    def _hooked(self, session, name, tag, arguments):
        hook = self.hooks.get(name)
        if hook is None:
            return False
        hook(session, tag, arguments)
        return True

    def answer(self, session, name, tag, arguments):
        """The honest answer to one command; False once the session is over."""
        if name == "CAPABILITY":
            session.line(b"* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR UIDPLUS")
            session.line(tag + b" OK done")
        elif name == "AUTHENTICATE":
            if b" " not in arguments:  # no initial response: ask for it
                session.line(b"+ ")
                if session.readline() is None:
                    return False
            session.line(tag + b" OK logged in")
        elif name in ("LOGIN", "NOOP", "CHECK", "CLOSE"):
            session.line(tag + b" OK done")
        elif name in ("EXAMINE", "SELECT"):
            session.send(self.open_answer())
            session.line(tag + b" OK [READ-%s] opened" % (b"ONLY" if name == "EXAMINE" else b"WRITE"))
        elif name == "UID SEARCH":
            session.line(b"* SEARCH" + b"".join(b" %d" % u for u in self.search(arguments)))
            session.line(tag + b" OK search done")
        elif name == "UID FETCH":
            uid_set, _, items = arguments.partition(b" ")
            uids = self.uids()
            for seq, uid in select_uids(uids, parse_uid_set(uid_set, uids[-1] if uids else 0)):
                session.send(self.fetch_answer(seq, uid, items))
            session.line(tag + b" OK fetch done")
        elif name == "LOGOUT":
            session.line(b"* BYE logging out")
            session.line(tag + b" OK bye")
            return False
        else:
            session.line(tag + b" BAD unknown command")
        return True

    def open_answer(self):
        return (b"* %d EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen \\Deleted)\r\n"
                b"* OK [UIDVALIDITY %d] UIDs valid\r\n* OK [UIDNEXT %d] predicted next UID\r\n"
                % (len(self.messages), self.uidvalidity,
                   self.uidnext if self.uidnext is not None else max(self.messages.keys(), default=0) + 1))

    def search(self, arguments):
        """UID SEARCH UID set [card criteria]: the UIDs in the set, and with criteria only those
        that hold a card marker, a vCard or a .vcf name."""
        words = arguments.split(b" ", 2)
        uids = self.uids()
        if len(words) > 1 and words[0].upper() == b"UID":
            chosen = [uid for _, uid in select_uids(uids, parse_uid_set(words[1], uids[-1] if uids else 0))]
        else:
            chosen = uids
        criteria = len(words) > 2
        found = []
        for uid in chosen:
            raw = self.messages[uid]
            if criteria and not (MARKER in raw or b"BEGIN:VCARD" in raw.upper() or b".vcf" in raw.lower()):
                continue
            found.append(uid)
        return found

    def fetch_answer(self, seq, uid, items):
        """The untagged FETCH of one message for the items asked ("(UID RFC822.SIZE)" ...)."""
        raw = self.messages[uid]
        out = [b"UID %d" % uid]
        upper = items.upper()
        if b"RFC822.SIZE" in upper:
            out.append(b"RFC822.SIZE %d" % len(raw))
        if b"FLAGS" in upper.replace(b"FLAGS.SILENT", b""):
            out.append(b"FLAGS ()")
        if b"BODYSTRUCTURE" in upper:
            out.append(b"BODYSTRUCTURE " + body_structure(raw))
        for m in _LITERAL_ITEM.finditer(items):
            section = m.group(1) if m.group(1) is not None else m.group(2)
            out.append(b"BODY[%s] " % section + literal(section_of(raw, section)))
        return b"* %d FETCH (" % seq + b" ".join(out) + b")\r\n"


class GeneratedMailbox(Mapping):
    """UIDs first..last, each message made when asked: a huge mailbox without its memory."""

    def __init__(self, uids, make):
        self._uids = uids
        self._make = make

    def __getitem__(self, uid):
        if uid not in self._uids:
            raise KeyError(uid)
        return self._make(uid)

    def __iter__(self):
        return iter(self._uids)

    def __len__(self):
        return len(self._uids)

    def keys(self):
        return self._uids
