#!/usr/bin/env bash
# Receiving a whole mailbox: `velmora receive` and `velmora receive --store` against mpop
# (pipelining; to /dev/null and into a Maildir), fetchmail and a plain poplib loop, on a private
# Dovecot started from scripts/mailstack. Prints a table per mailbox with two timings of every
# client - the in-script timer of bench/timed_rounds.py (all clients in interleaved rounds) and the
# whole-process wall time that /usr/bin/time reports over alternating runs - each with the ratio of
# the client's median to mpop's, and the peak RSS.
#
#   bench/bench_receive.sh [BUILD_DIR]        (default: build)
#
# Environment: RUNS (rounds, default 10), TIME_RUNS (alternating /usr/bin/time rounds, 5),
# SMALL_COUNT (10000), LARGE_COUNT (200), HUGE_COUNT (1 message of about 50 MB; 0 leaves it out).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velmora=$build/bin/velmora
runs=${RUNS:-10}
time_runs=${TIME_RUNS:-5}
small_count=${SMALL_COUNT:-10000}
large_count=${LARGE_COUNT:-200}
huge_count=${HUGE_COUNT:-1}
for tool in mpop fetchmail python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench_receive: $tool is missing" >&2; exit 1; }
done
[[ -x $velmora ]] || { echo "bench_receive: build the velmora target first ($velmora)" >&2; exit 1; }

work=$(mktemp -d /tmp/vbench.XXXXXX)
chmod 755 "$work" # the mail servers run as their own users
stack=$work/stack
cleanup() {
    "$root/scripts/mailstack" stop "$stack" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/mailstack" start "$stack" >/dev/null
# shellcheck disable=SC1091
source "$stack/env"
host=127.0.0.1
port=$VELMORA_POP3_PORT
user=alice
password_var=VELMORA_MAIL_PASSWORD_$user
password=${!password_var}

# The program directory of velmora: Mail.ini and card/ live there.
home=$work/home
mkdir -p "$home"
export VELMORA_HOME=$home/
printf '%s\n' "$password" | "$velmora" settings set Pop3.ServerName=$host Pop3.ServerPort="$port" \
    Pop3.ServerUser=$user Pop3.ServerPassword=- >/dev/null

printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"
cat >"$work/mpoprc" <<MPOP
defaults
tls off
auth user
pipelining on
keep on
only_new off
received_header off
uidls_file $work/mpop-uidls
account bench
host $host
port $port
user $user
passwordeval cat $work/password
MPOP
chmod 600 "$work/mpoprc"
mkdir -p "$work/maildir/cur" "$work/maildir/new" "$work/maildir/tmp"
cat >"$work/fetchmailrc" <<FETCH
set no bouncemail
poll $host protocol POP3 port $port user "$user" password "$password" keep fetchall no rewrite sslproto "" no sslcertck
FETCH
chmod 600 "$work/fetchmailrc"

mpop_null="mpop -C $work/mpoprc --delivery=mbox,/dev/null -q bench"
mpop_maildir="mpop -C $work/mpoprc --delivery=maildir,$work/maildir -q bench && rm -rf $work/maildir/new/* $work/maildir/cur/*"
fetchmail_cmd="fetchmail -f $work/fetchmailrc --bsmtp /dev/null -s --nosyslog --pidfile $work/fetchmail.pid"
poplib_cmd="python3 $root/tests/tools/pop3_fetch_all.py $host $port $user <$work/password 2>/dev/null"
receive_cmd="$velmora receive >/dev/null"
store_cmd="rm -rf $home/card && $velmora receive --store >/dev/null"

# name|command
commands=(
    "velmora receive|$receive_cmd"
    "velmora receive --store|$store_cmd"
    "mpop -> /dev/null|$mpop_null"
    "mpop -> Maildir|$mpop_maildir"
    "fetchmail -> /dev/null|$fetchmail_cmd"
    "poplib LIST+RETR+UIDL|$poplib_cmd"
)

whole_process() { # "SECONDS KIB": wall time and the largest process of one run of the command
    /usr/bin/time -f '%e %M' -o "$work/rss" bash -c "$1" >/dev/null 2>&1 || true
    cat "$work/rss"
}

measure() { # label eml count
    local label=$1 eml=$2 count=$3
    python3 "$root/scripts/mailstack-fill" --env "$stack/env" --eml "$eml" --number-subjects --clear $user "$count" >/dev/null
    local -a args=()
    local entry
    for entry in "${commands[@]}"; do
        args+=("${entry%%|*}=${entry#*|}")
    done
    python3 "$root/bench/timed_rounds.py" "$runs" "${args[@]}" >"$work/$label.json" || exit 1
    # The same clients by /usr/bin/time, in alternating rounds (the order turned each round).
    : >"$work/$label.rss"
    local round n=${#commands[@]} i
    for ((round = 0; round < time_runs; round++)); do
        for ((i = 0; i < n; i++)); do
            entry=${commands[$(((i + round) % n))]}
            printf '%s|%s\n' "${entry%%|*}" "$(whole_process "${entry#*|}")" >>"$work/$label.rss"
        done
    done
    python3 - "$label" "$work/$label.json" "$work/$label.rss" <<'PY'
import json, statistics, sys
label, wall, rss = sys.argv[1], {}, {}
times = {r["name"]: r for r in map(json.loads, open(sys.argv[2]))}
for line in open(sys.argv[3]):
    name, _, figures = line.rstrip("\n").rpartition("|")
    seconds, kib = (figures.split() + ["0", "0"])[:2]
    wall.setdefault(name, []).append(float(seconds))
    rss[name] = max(rss.get(name, 0), int(kib))
wall = {name: statistics.median(values) for name, values in wall.items()}
null, maildir = times["mpop -> /dev/null"]["median"], times["mpop -> Maildir"]["median"]
print("\n### %s (%d interleaved rounds; /usr/bin/time: %d alternating rounds)\n"
      % (label, times[next(iter(times))]["runs"], len(open(sys.argv[3]).readlines()) // len(times)))
print("| client | in-script median (s) | mean ± sd (s) | vs mpop→/dev/null | vs mpop→Maildir "
      "| /usr/bin/time median (s) | vs mpop→/dev/null | vs mpop→Maildir | peak RSS (MiB) |")
print("|---|---|---|---|---|---|---|---|---|")
for name, t in times.items():
    print("| %s | %.3f | %.3f ± %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |"
          % (name, t["median"], t["mean"], t["stdev"], t["median"] / null, t["median"] / maildir, wall[name],
             wall[name] / max(wall["mpop -> /dev/null"], 0.01), wall[name] / max(wall["mpop -> Maildir"], 0.01),
             rss.get(name, 0) / 1024))
PY
}

python3 "$root/tests/tools/cards_make_eml.py" --size 2048 "$work/small.eml"
python3 "$root/tests/tools/cards_make_eml.py" --attachment 750000 "$work/large.eml"
measure "$small_count x 2 KB" "$work/small.eml" "$small_count"
measure "$large_count x 1 MB" "$work/large.eml" "$large_count"
if ((huge_count > 0)); then
    python3 "$root/tests/tools/cards_make_eml.py" --attachment 37500000 "$work/huge.eml"
    measure "$huge_count x 50 MB" "$work/huge.eml" "$huge_count"
fi
