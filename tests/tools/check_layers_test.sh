#!/bin/bash
# The layer check must pass on the tree as it is and catch what breaks the
# layers: an include of a layer above, a file in no layer. Each fault is
# planted in a copy of app/, src/ and ARCHITECTURE.md.
set -uo pipefail
tools=$(dirname "$0")
root=$(cd "$tools/../.." && pwd)
# shellcheck source=SCRIPTDIR/check.sh
source "$tools/check.sh"

"$root/scripts/check-layers" "$root" >"$work/tree.log" || fail "the tree itself: $(cat "$work/tree.log")"

plant() {  # name, then a command run inside a fresh copy
    local copy=$work/$1
    mkdir -p "$copy/scripts"
    cp -r "$root/app" "$root/src" "$root/ARCHITECTURE.md" "$copy/"
    (cd "$copy" && eval "$2")
    if "$root/scripts/check-layers" "$copy" >"$copy.log"; then
        fail "$1: not caught"
    elif ! grep -q "$3" "$copy.log"; then
        fail "$1: caught without naming $3: $(cat "$copy.log")"
    fi
}
plant upward 'echo "#include \"device_finder.h\"" >>app/discovery/ssdp_parser.cpp' \
    'app/discovery/ssdp_parser.cpp:.*app/device_finder.h'
plant platform_up 'echo "#include \"quorveldevice/quorvel_device.h\"" >>src/net/adapters.cpp' \
    'src/net/adapters.cpp:.*src/quorveldevice/quorvel_device.h'
plant unplaced 'touch app/stray.cpp' 'app/stray.cpp: in no layer'

finish
