#!/bin/bash
# The real program's --scan without any X display: its exit status, what goes
# to standard output and what to standard error, with nothing to find, with
# port 1900 held by a socket that does not share it, with Tk unable to load,
# and when SIGINT or SIGTERM stops it. Run by CTest inside a network
# namespace of its own (run-test --netns: lo and quorvel0 10.77.0.1/24), so
# that whatever the scan sends stays there.
set -uo pipefail
program=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$(dirname "$0")/../tools/check.sh"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

[[ $(ip -4 -o addr show quorvel0 2>/dev/null) == *10.77.0.1/* ]] ||
    { fail "not in the test namespace (run through run-test --netns)"; finish; }

# scan NAME ARGS...: a scan without DISPLAY; $work/NAME.{out,err,rc}
scan() {
    local name=$1
    shift
    (cd "$work" && env -u DISPLAY "$program" --scan "$@" >"$name.out" 2>"$name.err")
    echo $? >"$work/$name.rc"
}
check_rc() { [[ $(cat "$work/$1.rc") == "$2" ]] || fail "$1: exit status $(cat "$work/$1.rc"), expected $2 ($(cat "$work/$1.err"))"; }

# 1. Nothing answers: status 0 and an empty list in each form.
scan none_text
scan none_json --format json
scan none_csv --format=csv
for name in none_text none_json none_csv; do
    check_rc $name 0
    grep -qx "quorvel: 0 devices (0 SSDP, 0 legacy) in [0-9.]* s" "$work/$name.err" ||
        fail "$name: no summary on standard error: $(cat "$work/$name.err")"
done
[[ ! -s $work/none_text.out ]] || fail "text of nothing: $(cat "$work/none_text.out")"
[[ $(cat "$work/none_json.out") == "[]" ]] || fail "json of nothing: $(cat "$work/none_json.out")"
[[ $(cat "$work/none_csv.out") == $'kind,name,link,address,maker,uuid,settings,adapter\r' ]] ||
    fail "csv of nothing: $(cat -A "$work/none_csv.out")"
# It waited for the whole search: the answer window of the one address (2.8 s).
elapsed=$(sed -n 's/.* in \([0-9.]*\) s$/\1/p' "$work/none_json.err")
(($(echo "$elapsed >= 2.8" | bc))) || fail "the scan ended after ${elapsed}s, before the search"

# 2. No toolkit at all: a Tk whose script library cannot be found stops the
# window, not the scan, which never creates an interpreter.
tk_library=$(dirname "$(find /usr/share/tcltk /usr/lib -maxdepth 3 -name tk.tcl -path '*tk8.6*' 2>/dev/null | head -n 1)")
if [[ -f $tk_library/tk.tcl ]]; then
    (cd "$work" && env -u DISPLAY unshare --mount -- bash -c 'mount -t tmpfs none "$1" && shift && exec "$@"' \
        hide "$tk_library" "$program" --scan --format json >no_tk.out 2>no_tk.err)
    echo $? >"$work/no_tk.rc"
    check_rc no_tk 0
    [[ $(cat "$work/no_tk.out") == "[]" ]] || fail "scan without Tk: $(cat "$work/no_tk.out")"
else
    fail "Tk's script library (tk.tcl) not found"
fi

# 3. Port 1900 held by a socket that does not share it: status 1, the
# program's own sentence, nothing on standard output.
"$(dirname "$0")/../tools/hold-udp-port" 1900 >"$work/holder" &
holder=$!
for _ in $(seq 100); do grep -q bound "$work/holder" && break; sleep 0.1; done
scan held --format json
kill $holder
wait $holder 2>/dev/null
check_rc held 1
[[ ! -s $work/held.out ]] || fail "held: standard output $(cat "$work/held.out")"
[[ $(cat "$work/held.err") == "quorvel: SSDP port (1900) is already in use." ]] ||
    fail "held: standard error $(cat "$work/held.err")"

# 4. SIGINT and SIGTERM in the middle of a scan: it ends at once with
# 128 + the signal, and prints no list.
for signal in INT TERM; do
    (cd "$work" && exec env -u DISPLAY "$program" --scan --format json >"sig$signal.out" 2>"sig$signal.err") &
    pid=$!
    for _ in $(seq 50); do grep -q "searching" "$work/sig$signal.err" 2>/dev/null && break; sleep 0.05; done
    sleep 0.5
    start=$(date +%s.%N)
    kill -$signal $pid
    wait $pid
    status=$?
    elapsed=$(echo "$(date +%s.%N) - $start" | bc)
    expected=$((128 + $(kill -l $signal)))
    [[ $status == "$expected" ]] || fail "SIG$signal: exit status $status, expected $expected"
    (($(echo "$elapsed < 1.5" | bc))) || fail "SIG$signal: the scan took ${elapsed}s to stop"
    [[ ! -s $work/sig$signal.out ]] || fail "SIG$signal: a list was printed: $(cat "$work/sig$signal.out")"
    grep -q "stopped by SIG$signal; no list was printed" "$work/sig$signal.err" ||
        fail "SIG$signal: standard error $(cat "$work/sig$signal.err")"
done

# 5. Typed targets: one that cannot be searched ends the scan with status 2
# and its reason before anything starts; a search of targets alone needs no
# notify port and lasts its collection, not the local answer window.
scan refused --target 10.77.0.9 --target 10.77.0.0/16
check_rc refused 2
grep -q "^quorvel: option '--target': '10.77.0.0/16': the range is too large" "$work/refused.err" ||
    fail "refused: standard error $(cat "$work/refused.err")"
grep -q "searching" "$work/refused.err" && fail "refused: the search began"
[[ ! -s $work/refused.out ]] || fail "refused: standard output $(cat "$work/refused.out")"

"$(dirname "$0")/../tools/hold-udp-port" 1900 >"$work/holder" &
holder=$!
for _ in $(seq 100); do grep -q bound "$work/holder" && break; sleep 0.1; done
scan typed --format json --target 10.77.0.8/29 --interface nosuch0
kill $holder
wait $holder 2>/dev/null
check_rc typed 0
[[ $(cat "$work/typed.out") == "[]" ]] || fail "typed: $(cat "$work/typed.out")"
grep -qx "quorvel: warning: no interface 'nosuch0'" "$work/typed.err" &&
    fail "typed: the local search's interfaces were checked though it did not run"
elapsed=$(sed -n 's/.* in \([0-9.]*\) s$/\1/p' "$work/typed.err")
(($(echo "$elapsed >= 1.5 && $elapsed < 2.8" | bc))) ||
    fail "typed: the scan took ${elapsed}s (collection 1.5 s, no local window)"

scan typed_local --format json --target 10.77.0.9 --local --interface nosuch0
check_rc typed_local 0
grep -qx "quorvel: warning: no interface 'nosuch0'" "$work/typed_local.err" ||
    fail "typed_local: no warning of the unknown interface: $(cat "$work/typed_local.err")"

finish
