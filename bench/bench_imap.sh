#!/usr/bin/env bash
# Collecting the cards of a large mailbox over IMAP against retrieving it over POP3: a mailbox of
# COUNT (10,000) messages of about 2 KB of which CARDS (100) are card messages, on a private Dovecot
# started from scripts/mailstack. Times `velmora receive --pop3`, a first `velmora receive --imap`
# (no folder state: the server searches, the cards are fetched) and a second one (the state is
# kept: nothing new, nothing fetched) in interleaved rounds (bench/timed_rounds.py), and prints the
# bytes the IMAP receives read, against the cards' own bytes and the search answers. It does so
# twice: against Dovecot as the tests run it (every body search reads every message) and with a
# full-text index (Lucene, built by doveadm index after filling, as a provider's server keeps it
# up to date on delivery).
#
#   bench/bench_imap.sh [BUILD_DIR]        (default: build)
#
# Environment: RUNS (rounds, default 10), COUNT (10000), CARDS (100), INDEXES ("0 1": without and
# with the full-text index).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velmora=$build/bin/velmora
runs=${RUNS:-10}
count=${COUNT:-10000}
cards=${CARDS:-100}
[[ -x $velmora ]] || { echo "bench_imap: build the velmora target first ($velmora)" >&2; exit 1; }

work=$(mktemp -d /tmp/vbench.XXXXXX)
chmod 755 "$work" # the mail servers run as their own users
stack=$work/stack
cleanup() {
    "$root/scripts/mailstack" stop "$stack" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

for fts in ${INDEXES:-0 1}; do
"$root/scripts/mailstack" stop "$stack" >/dev/null 2>&1 || true
rm -rf "$stack"
VELMORA_MAILSTACK_FTS=$fts "$root/scripts/mailstack" start "$stack" >/dev/null
# shellcheck disable=SC1091
source "$stack/env"
user=alice
password_var=VELMORA_MAIL_PASSWORD_$user
password=${!password_var}

home=$work/home
mkdir -p "$home"
export VELMORA_HOME=$home/
printf '%s\n%s\n' "$password" "$password" | "$velmora" settings set Pop3.ServerName=127.0.0.1 \
    Pop3.ServerPort="$VELMORA_POP3_PORT" Pop3.ServerUser=$user Pop3.ServerPassword=- \
    Imap.ServerName=127.0.0.1 Imap.ServerPort="$VELMORA_IMAP_PORT" Imap.ServerUser=$user Imap.ServerPassword=- \
    >/dev/null

# Ordinary mail of about 2 KB, and card messages of about 2 KB, spread through the mailbox.
python3 - "$work/plain.eml" <<'PY'
import sys
line = b"An ordinary message about the weather, the project and lunch on Friday.\n"
body = line * (1900 // len(line))
open(sys.argv[1], "wb").write(b"From: friend@velmora.test\nTo: alice@velmora.test\nSubject: note\n"
                              b"Date: Wed, 16 Dec 2026 09:00:00 +0800\n\n" + body)
PY
python3 "$root/tests/tools/cards_make_eml.py" --size 2048 "$work/card.eml"
plain_each=$(((count - cards) / cards))
fill() { python3 "$root/scripts/mailstack-fill" --env "$stack/env" --eml "$1" --number-subjects "${@:3}" $user "$2" >/dev/null; }
fill "$work/plain.eml" 0 --clear
for ((i = 0; i < cards; i++)); do
    fill "$work/plain.eml" "$plain_each"
    fill "$work/card.eml" 1
done
fill "$work/plain.eml" $((count - cards - plain_each * cards))
index="no full-text index"
if [ "$fts" = 1 ]; then
    doveadm -c "$stack/etc/dovecot.conf" index -u $user INBOX 2>/dev/null
    index="full-text index (Lucene)"
fi

pop3="$velmora receive --pop3 >/dev/null"
imap_first="rm -rf $home/imap && $velmora receive --imap >/dev/null"
imap_again="$velmora receive --imap >/dev/null"
python3 "$root/bench/timed_rounds.py" "$runs" "pop3=$pop3" "imap first=$imap_first" "imap again=$imap_again" \
    >"$work/times.json"
# The sessions alone, without starting the program (--stats times receive() to its end), in
# alternating rounds; the first IMAP receive starts without a folder state each time.
: >"$work/sessions"
for ((round = 0; round < runs; round++)); do
    "$velmora" receive --pop3 --stats 2>&1 >/dev/null | grep '^stats:' >>"$work/sessions"
    rm -rf "$home/imap"
    "$velmora" receive --imap --stats 2>&1 >/dev/null | grep '^stats:' | sed 's/^stats:/stats: first/' >>"$work/sessions"
    "$velmora" receive --imap --stats 2>&1 >/dev/null | grep '^stats:' | sed 's/^stats:/stats: again/' >>"$work/sessions"
done
first=$(grep '^stats: first' "$work/sessions" | tail -1)
again=$(grep '^stats: again' "$work/sessions" | tail -1)
listed=$("$velmora" receive --pop3 | wc -l)

python3 - "$work/times.json" "$first" "$again" "$count" "$cards" "$listed" "$work/sessions" "$index" <<'PY'
import json, statistics, sys
times = {r["name"]: r for r in map(json.loads, open(sys.argv[1]))}
def stats(line):
    pairs = (w.split("=", 1) for w in line.split() if "=" in w)
    return {k: float(v) for k, v in pairs if v.replace(".", "", 1).isdigit()}
first, again = stats(sys.argv[2]), stats(sys.argv[3])
pop3 = times["pop3"]["median"]
print("\n### %s messages, %s cards, Dovecot with %s (POP3 lists %s; %d interleaved rounds)\n"
      % (sys.argv[4], sys.argv[5], sys.argv[8], sys.argv[6], times["pop3"]["runs"]))
print("| receive | median wall (s) | mean ± sd (s) | vs POP3 | listed | fetched | bytes read | cards' bytes | search answers |")
print("|---|---|---|---|---|---|---|---|---|")
for name, s in (("pop3", None), ("imap first", first), ("imap again", again)):
    t = times[name]
    row = "| %s | %.3f | %.3f ± %.3f | %.3f |" % (name, t["median"], t["mean"], t["stdev"], t["median"] / pop3)
    row += (" %d | %d | %d | %d | %d |" % (s["listed"], s["fetched"], s["read_bytes"], s["fetched_bytes"],
                                           s["search_bytes"])
            if s else " %s | all | | | |" % sys.argv[6])
    print(row)
sessions = {"pop3": [], "first": [], "again": []}
for line in open(sys.argv[7]):
    words = line.split()
    kind = "pop3" if "protocol=pop3" in line else words[1]
    sessions[kind].append(stats(line)["session_seconds"])
median = {k: statistics.median(v) for k, v in sessions.items()}
print("\nThe mail sessions alone (receive() to its end, without starting the program), medians of %d:\n"
      % len(sessions["pop3"]))
print("| session | median (s) | vs POP3 |")
print("|---|---|---|")
for name in ("pop3", "first", "again"):
    print("| %s | %.4f | %.3f |" % (name, median[name], median[name] / median["pop3"]))
limit = 2 * first["fetched_bytes"] + first["search_bytes"]
print("\nfirst IMAP receive: %d bytes read, limit 2 × cards + search answers = %d (%s)"
      % (first["read_bytes"], limit, "met" if first["read_bytes"] <= limit else "NOT met"))
PY
done
