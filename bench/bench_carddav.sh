#!/usr/bin/env bash
# `velmora sync` side by side with vdirsyncer on the same 10,000 cards, against a private Radicale
# (scripts/davstack) and a private Xandikos (tests/davstack/xandikos) on 127.0.0.1: the first sync
# (down from books written on the server's side, or up), a second sync with nothing changed, the same
# cards linked from a second collection that never synced, and a sync after 100 cards were changed on
# the server. One run of each; prints a Markdown table per
# server with the wall time, the client's own CPU (user+sys) and its peak memory.
#
#   bench/bench_carddav.sh [BUILD_DIR]        (default: build)
#
# Environment: COUNT (cards, 10000), CHANGES (remote changes, 100), FIRST (down: the books are written
# on the server's side and the first sync brings them down; up: the first sync uploads them),
# SERVERS (radicale,xandikos), PEER (vdirsyncer; none: velmora alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[[ -x $build/bin/velmora ]] || { echo "bench_carddav: build the velmora target first" >&2; exit 1; }
command -v vdirsyncer >/dev/null || { echo "bench_carddav: vdirsyncer is missing (scripts/deps)" >&2; exit 1; }
command -v xandikos >/dev/null || { echo "bench_carddav: xandikos is missing (scripts/deps)" >&2; exit 1; }
work=$(mktemp -d /tmp/vdavbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/bench_carddav.py" "$build" "$work"
