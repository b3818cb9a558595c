#!/usr/bin/env bash
# start/status/stop of scripts/mailstack on a folder of its own: a second start reuses the running
# servers, stop leaves no server of the folder behind, and a PID file that names a foreign
# process is never acted on.
set -euo pipefail

mailstack="$(cd "$(dirname "$0")/../.." && pwd)/scripts/mailstack"
dir=$(mktemp -d /tmp/velmora-ms-XXXXXX)
trap '"$mailstack" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

first=$("$mailstack" start "$dir")
"$mailstack" status "$dir" >/dev/null || fail "status after start: $("$mailstack" status "$dir")"
pids=$(cat "$dir/run/dovecot/master.pid" "$dir/run/dovecot-wrong/master.pid" "$dir/spool/pid/master.pid" | tr -dc '0-9\n')
[ "$(echo "$pids" | wc -l)" -eq 3 ] || fail "expected three master PIDs, got: $pids"

second=$("$mailstack" start "$dir")
[ "$first" = "$second" ] || fail "a second start changed the env"
[ "$("$mailstack" env "$dir")" = "$first" ] || fail "env differs from what start printed"

# Every port of the env answers.
grep -o '_PORT=[0-9]*' <<<"$first" | cut -d= -f2 | while read -r port; do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "port $port does not answer"
done

"$mailstack" stop "$dir"
for pid in $pids; do
    [ ! -d "/proc/$pid" ] || fail "master $pid still runs after stop"
done
if "$mailstack" status "$dir" >/dev/null; then fail "status says running after stop"; fi
"$mailstack" stop "$dir" || fail "a second stop failed"

# A stale PID file naming a live process of someone else: stop must leave that process alone.
sleep 30 &
foreign=$!
echo "$foreign" >"$dir/spool/pid/master.pid"
"$mailstack" stop "$dir"
[ -d "/proc/$foreign" ] || fail "stop killed a process that is not one of its servers"
kill "$foreign"
echo "ok"
