#!/usr/bin/python3
"""Writes the manual page of velmora from the program's own help texts (`velmora --help` and
`velmora VERB --help`) and its bash completion from `velmora --bash-completion`, so that they say
what the program says; gzips the other manual pages and the changelog for installation.

usage: clidocs.py VELMORA VERSION OUTDIR [FILE...]
writes OUTDIR/velmora.1.gz, OUTDIR/velmora.bash and OUTDIR/NAME.gz for each FILE."""

import gzip
import os
import re
import subprocess
import sys


def run(program, *args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    done = subprocess.run([program, *args], capture_output=True, env=env, timeout=60)
    if done.returncode != 0:
        sys.exit(f"clidocs: {' '.join([program, *args])} ended with {done.returncode}: {done.stderr.decode()}")
    return done.stdout.decode("utf-8")


def verbs_of(listing):
    """The verbs in the order of `velmora --help`: each listed line is "  VERB ...  summary"."""
    verbs = []
    for line in listing.splitlines()[1:]:
        match = re.match(r"  ([a-z][a-z0-9-]*)\b(.*)$", line)
        if match:
            verbs.append((match.group(1), line.strip()))
    return verbs


def roff_text(text):
    """One line of plain text as roff: backslashes and hyphens escaped, no line read as a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def write_gzip(path, data):
    # No name and no time in the header: the same input gives the same bytes.
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as out:
        out.write(data)


def manual_page(version, listing, helps):
    lines = [
        f'.TH VELMORA 1 "" "Velmora {version}" "User Commands"',
        ".SH NAME",
        "velmora \\- the command line of the Velmora business cards",
        ".SH SYNOPSIS",
        ".B velmora",
        ".I VERB",
        ".RI [ ARGS ...]",
        ".br",
        ".B velmora",
        ".I VERB",
        ".B \\-\\-help",
        ".SH DESCRIPTION",
        "works on card files, standard vCards, QR codes, the mail settings and the mail servers with the code of",
        "the card editor",
        ".BR Orvex (1),",
        "without windows.",
        ".SS Verbs",
        ".nf",
    ]
    lines += [roff_text(line) for line in listing.splitlines()]
    lines += [".fi", ".SH VERBS"]
    for verb, text in helps:
        lines += [f".SS {verb}", ".nf"]
        lines += [roff_text(line) for line in text.rstrip("\n").splitlines()]
        lines += [".fi"]
    lines += [
        ".SH EXIT STATUS",
        "0 done, 1 failed (the error on standard error), 2 a usage error.",
        ".SH ENVIRONMENT",
        ".TP",
        ".B VELMORA_HOME",
        "the folder of Mail.ini and the collection card/, in place of the user's data folder.",
        ".TP",
        ".B VELMORA_MAIL_TRACE",
        "set to 1 to print the mail protocol exchange to standard error, passwords left out.",
        ".SH SEE ALSO",
        ".BR Orvex (1),",
        ".BR ViewOrvex (1)",
    ]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    program, version, outdir = sys.argv[1:4]
    listing = run(program, "--help")
    verbs = verbs_of(listing)
    if not verbs:
        sys.exit("clidocs: no verbs in velmora --help")
    helps = [(verb, run(program, verb, "--help")) for verb, _ in verbs]
    os.makedirs(outdir, exist_ok=True)
    write_gzip(os.path.join(outdir, "velmora.1.gz"), manual_page(version, listing, helps).encode("utf-8"))
    # The completion comes from the verbs' declarations, through the program itself.
    with open(os.path.join(outdir, "velmora.bash"), "w", encoding="utf-8") as out:
        out.write(run(program, "--bash-completion"))
    for path in sys.argv[4:]:
        with open(path, "rb") as source:
            write_gzip(os.path.join(outdir, os.path.basename(path) + ".gz"), source.read())


if __name__ == "__main__":
    main()
