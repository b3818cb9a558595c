"""Mail put straight into a test user's Maildir, as the mail stack's Dovecot reads it."""
import os
import time


def clear(maildir):
    for folder in ("new", "cur", "tmp"):
        for name in os.listdir(os.path.join(maildir, folder)):
            os.remove(os.path.join(maildir, folder, name))


def deliver(maildir, n, raw, tag="velmora-test"):
    # Written in tmp/, renamed into new/, owned like the mailbox so that Dovecot may move it to cur/.
    name = "%d.M%06dP%dQ%d.%s" % (time.time(), n, os.getpid(), n, tag)
    temporary = os.path.join(maildir, "tmp", name)
    with open(temporary, "wb") as f:
        f.write(raw)
    owner = os.stat(maildir)
    if os.geteuid() == 0:
        os.chown(temporary, owner.st_uid, owner.st_gid)
    os.rename(temporary, os.path.join(maildir, "new", name))
