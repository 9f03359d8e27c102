#!/bin/bash
# Runs the real program: start and end lines, exit status, the port-in-use
# box, the orderly close on SIGTERM and a Tk that cannot load. Run by CTest
# inside a network namespace of its own (run-test --netns) with the
# fixture's display.
set -uo pipefail
program=$1
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$(dirname "$0")/../tools/check.sh"
trap 'kill $(jobs -p) $(cat "$work/x/pid" 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT
# A display of its own: on the fixture's shared display the window of another
# test's program has the same title.
display=$("$(dirname "$0")/../tools/xvfb-start" "$work/x") || exit 1
export DISPLAY=:$display

wait_for_window() {  # NAME: prints the window id once it is mapped
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [[ -n $id ]] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# 1. An ordinary run closed by SIGTERM ends in order.
"$program" >"$work/out1" 2>"$work/err1" &
pid=$!
wait_for_window '^Quorvel 2\.0\.12$' >/dev/null || fail "main window never appeared"
start=$(date +%s.%N)
kill -TERM $pid
wait $pid
status=$?
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
[[ $status == 0 ]] || fail "exit status $status after SIGTERM"
[[ $(head -n 1 "$work/out1") == "Starting quorvel version 2.0.12." ]] || fail "start line: $(head -n 1 "$work/out1")"
[[ $(tail -n 1 "$work/out1") == "End." ]] || fail "end line: $(tail -n 1 "$work/out1")"
(( $(echo "$elapsed < 3" | bc) )) || fail "close took ${elapsed}s"
[[ ! -s $work/err1 ]] || fail "standard error not empty: $(cat "$work/err1")"

# 2. Port 1900 held by a socket that does not share it.
"$(dirname "$0")/../tools/hold-udp-port" 1900 >"$work/holder" &
holder=$!
for _ in $(seq 100); do grep -q bound "$work/holder" && break; sleep 0.1; done
"$program" >"$work/out2" 2>"$work/err2" &
pid=$!
if box=$(wait_for_window '^Error$'); then
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key --clearmodifiers Return
else
    fail "no Error box while the port is held"
fi
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
    fail "program still running after the box"
    kill -9 $pid
fi
wait $pid
status=$?
kill $holder 2>/dev/null
[[ $status == 0 ]] || fail "exit status $status with the port held"
[[ $(tail -n 1 "$work/out2") == "End." ]] || fail "end line with the port held: $(tail -n 1 "$work/out2")"

# 3. Tk's script library missing (hidden in a mount namespace of its own),
# with a display at hand: the toolkit is blamed, not the display.
tk_library=$(dirname "$(find /usr/share/tcltk /usr/lib -maxdepth 3 -name tk.tcl -path '*tk8.6*' 2>/dev/null | head -n 1)")
if [[ -f $tk_library/tk.tcl ]]; then
    unshare --mount -- bash -c 'mount -t tmpfs none "$1" && exec "$2"' hide "$tk_library" "$program" \
        >"$work/out3" 2>"$work/err3"
    status=$?
    [[ $status == 1 ]] || fail "exit status $status with Tk's library missing"
    grep -q "End." "$work/out3" && fail "end line printed with Tk's library missing"
    grep -q "the Tk toolkit could not be loaded: Can't find a usable tk.tcl" "$work/err3" ||
        fail "Tk's library missing: $(cat "$work/err3")"
    grep -q "apt-get install tk8.6" "$work/err3" || fail "no install hint: $(cat "$work/err3")"
    grep -q "X display" "$work/err3" && fail "Tk's library missing blamed on the display"
else
    fail "Tk's script library (tk.tcl) not found"
fi

# 4. Standard output is a pipe nobody reads any more: the program lives on
#    and still ends in order.
exec {gone}> >(true)
wait $! 2>/dev/null
"$program" >&"$gone" 2>"$work/err4" &
pid=$!
exec {gone}>&-
wait_for_window '^Quorvel 2\.0\.12$' >/dev/null || fail "no main window with its output closed"
kill -TERM $pid 2>/dev/null
wait $pid
status=$?
[[ $status == 0 ]] || fail "exit status $status with its output closed"
[[ ! -s $work/err4 ]] || fail "standard error not empty with its output closed: $(cat "$work/err4")"

finish
