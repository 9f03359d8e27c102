#!/bin/bash
# Unpacks the Debian package into a throw-away root and starts the program
# the way a desktop does from its menu: the entry's Exec line, with the
# package's bin/ on PATH, from another directory, on an X server of its own.
# Checks that the window maps with the entry's StartupWMClass and the icon
# from the installed resources, then closes it with SIGTERM. Run inside a
# network namespace of its own (run-test --netns).
#   deb_start_test.sh PACKAGE.deb
set -uo pipefail
deb=$1
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$(dirname "$0")/../tools/check.sh"
trap 'kill $pid $(cat "$work/x/pid" 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT
pid=""

root=$work/root
dpkg -x "$deb" "$root" || { fail "dpkg -x $deb"; finish; }
entry=$root/usr/share/applications/quorvel.desktop
# The Exec line without field codes (%f, %u, ...), which a launcher fills.
read -r -a command <<<"$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[a-zA-Z]//g')"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[[ ${#command[@]} -gt 0 && -n $wm_class ]] || { fail "entry lacks Exec or StartupWMClass"; finish; }

display=$("$(dirname "$0")/../tools/xvfb-start" "$work/x") || { fail "no Xvfb"; finish; }
export DISPLAY=:$display
mkdir "$work/elsewhere"
cd "$work/elsewhere" || exit 1
PATH=$root/usr/bin:$PATH "${command[@]}" >"$work/out" 2>"$work/err" &
pid=$!
id=""
for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Quorvel 2\.0\.12$' 2>/dev/null | head -n 1)
    [[ -n $id ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if [[ -z $id ]]; then
    fail "window never mapped: $(cat "$work/out" "$work/err")"
    finish
fi
[[ $(readlink /proc/$pid/exe) == "$root/usr/lib/quorvel/quorvel" ]] ||
    fail "started $(readlink /proc/$pid/exe), not the package's program"
# WM_CLASS(STRING) = "instance", "class": the class groups the window with its launcher.
class=$(xprop -id "$id" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
[[ $class == "$wm_class" ]] || fail "window class '$class', entry's StartupWMClass '$wm_class'"
# The window icon comes from resources/ beside the installed program; it is
# set just after the window is first shown.
icon=""
for _ in $(seq 50); do
    xprop -id "$id" _NET_WM_ICON | grep -q "^_NET_WM_ICON(CARDINAL) = " && icon=yes && break
    sleep 0.1
done
[[ -n $icon ]] || fail "window has no icon: resources not found"

kill -TERM $pid
wait $pid
status=$?
pid=""
[[ $status == 0 ]] || fail "exit status $status after SIGTERM"
[[ $(head -n 1 "$work/out") == "Starting quorvel version 2.0.12." ]] || fail "start line: $(head -n 1 "$work/out")"
[[ $(tail -n 1 "$work/out") == "End." ]] || fail "end line: $(tail -n 1 "$work/out")"
[[ ! -s $work/err ]] || fail "standard error: $(cat "$work/err")"
finish
