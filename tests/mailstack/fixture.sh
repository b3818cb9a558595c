#!/usr/bin/env bash
# CTest fixture around scripts/mailstack. CTest cannot hand environment from a fixture to the
# tests that need it, so "start" copies the stack's env file to ENVFILE, where the mail tests read
# it (their VELMORA_MAILSTACK_ENV points there); "stop" removes it again so that no test can pick
# up the ports of a stack that is gone.
#
#   fixture.sh start DIR ENVFILE   start (or reuse) the stack, empty every mailbox, publish the env
#   fixture.sh stop DIR ENVFILE
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: fixture.sh {start|stop} DIR ENVFILE" >&2; exit 2; }
mailstack="$(dirname "$0")/../../scripts/mailstack"
dir=$2
envfile=$3

case $1 in
start)
    "$mailstack" start "$dir" >/dev/null
    # A run starts with empty mailboxes, even when the stack of an earlier run is reused.
    # shellcheck disable=SC1091
    . "$dir/env"
    for user in $VELMORA_MAIL_USERS; do
        maildir_var="VELMORA_MAILDIR_$user"
        find "${!maildir_var}/new" "${!maildir_var}/cur" "${!maildir_var}/tmp" -type f -delete
    done
    cp "$dir/env" "$envfile.tmp"
    mv -f "$envfile.tmp" "$envfile"
    "$mailstack" status "$dir"
    ;;
stop)
    rm -f "$envfile"
    "$mailstack" stop "$dir"
    ;;
*)
    echo "usage: fixture.sh {start|stop} DIR ENVFILE" >&2
    exit 2
    ;;
esac
