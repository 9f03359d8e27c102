#!/bin/bash
# Two private X servers, one started inside a network namespace of its own,
# must get different displays, and the first must still take connections from
# another namespace (through its socket file) after the second has gone.
set -uo pipefail
tools=$(dirname "$0")
# shellcheck source=SCRIPTDIR/check.sh
source "$tools/check.sh"
trap 'kill $(cat "$work"/a/pid "$work"/b/pid 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT

a=$("$tools/xvfb-start" "$work/a") || { echo "FAIL: first server did not start"; exit 1; }
b=$(unshare --net "$tools/xvfb-start" "$work/b") || { echo "FAIL: second server did not start"; exit 1; }
[[ $a != "$b" ]] || fail "both servers on :$a"
kill "$(cat "$work/b/pid")"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$b ]] || break; sleep 0.1; done
unshare --net xdpyinfo -display ":$a" >/dev/null 2>&1 || fail "first server unreachable from another namespace"

finish
