#!/usr/bin/python3
"""Writes the manual page and the bash completion of velmora from the program's own help texts
(`velmora --help` and `velmora VERB --help`), so that they say what the program says; gzips the
other manual pages and the changelog for installation.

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


def words_after(verb, text):
    """The sub-commands (a plain word right after "velmora VERB" in a usage line, or a|b|c there)
    and the options (every -x or --word) of a verb's help text."""
    commands = []
    for match in re.finditer(rf"velmora {re.escape(verb)} ([a-z][a-z|]*)(?=[\s\[]|$)", text, re.M):
        for word in match.group(1).split("|"):
            if word and word not in commands:
                commands.append(word)
    options = []
    for match in re.finditer(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text):
        if match.group(1) not in options:
            options.append(match.group(1))
    return commands, options


def completion(verbs, helps):
    cases = []
    for verb, text in helps:
        commands, options = words_after(verb, text)
        cases.append(f'        {verb}) commands="{" ".join(commands)}"; options="{" ".join(options)}" ;;')
    return f"""# bash completion for velmora, made from its help texts at build time.
_velmora()
{{
    local cur=${{COMP_WORDS[COMP_CWORD]}}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "{" ".join(v for v, _ in verbs)} --help" -- "$cur"))
        return
    fi
    local commands="" options=""
    case ${{COMP_WORDS[1]}} in
{chr(10).join(cases)}
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    elif [ "$COMP_CWORD" -eq 2 ] && [ -n "$commands" ]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
}}
complete -o default -F _velmora velmora
"""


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
    with open(os.path.join(outdir, "velmora.bash"), "w", encoding="utf-8") as out:
        out.write(completion(verbs, helps))
    for path in sys.argv[4:]:
        with open(path, "rb") as source:
            write_gzip(os.path.join(outdir, os.path.basename(path) + ".gz"), source.read())


if __name__ == "__main__":
    main()
