"""Whether a vCard written back from its source lost anything, as python3-vobject reads both.

Arguments: the source file, then pairs OLD NEW (a value the source holds and the value it should have
in the output instead; NEW "-": the property is gone). The output vCard comes on standard input. Every property of the source but
PRODID and REV must be in the output with the same group, parameters and value (one output property
for each), and the output may hold nothing else but PRODID, REV and a UID the source lacked. Prints
"compared N" (N source properties) and then one line for each difference.
"""
import sys

import vobject


def text(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("gb18030")


def joined_soft_breaks(vcard):
    """vobject does not join quoted-printable soft line breaks (RFC 2045 §6.7 "="): joined here first."""
    lines = []
    for line in vcard.splitlines():
        last = lines[-1] if lines else ""
        if last.endswith("=") and "QUOTED-PRINTABLE" in last.split(":", 1)[0].upper():
            lines[-1] = last[:-1] + line
        else:
            lines.append(line)
    return "\r\n".join(lines) + "\r\n"


def plain(value):
    """The value as something to compare: structured values by their parts."""
    if hasattr(value, "__dict__"):
        return repr(sorted(vars(value).items()))
    return repr(value)


def key(line):
    params = sorted((name.upper(), tuple(sorted(v.upper() for v in values))) for name, values in line.params.items())
    singles = tuple(sorted(s.upper() for s in line.singletonparams))
    return ((line.group or "").lower(), line.name.upper(), tuple(params), singles, plain(line.value))


def properties(data):
    card = vobject.readOne(joined_soft_breaks(text(data)), transform=True)
    return [line for line in card.getSortedChildren() if isinstance(line, vobject.base.ContentLine)]


ours = {"PRODID", "REV"}
source_lines = [line for line in properties(open(sys.argv[1], "rb").read()) if line.name.upper() not in ours]
changes = dict(zip(sys.argv[2::2], sys.argv[3::2]))
output = [line for line in properties(sys.stdin.buffer.read()) if line.name.upper() not in ours]
if not any(line.name.upper() == "UID" for line in source_lines):
    output = [line for line in output if line.name.upper() != "UID"]

remaining = [key(line) for line in output]
print("compared", len(source_lines))
for line in source_lines:
    if isinstance(line.value, str) and line.value in changes:
        line.value = changes.pop(line.value)
        if line.value == "-":
            continue
    wanted = key(line)
    if wanted in remaining:
        remaining.remove(wanted)
    else:
        print("missing:", wanted)
for extra in remaining:
    print("extra:", extra)
for old in changes:
    print("no such value in the source:", old)
