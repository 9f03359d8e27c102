#!/bin/bash
# The real program's command line: output, standard error and exit status of
# --help, --version, bad arguments, and a start without an X display. Nothing
# here opens a window or a socket, so no display is given; the unreachable
# display is tried in a network namespace of its own, where the abstract X
# sockets of this machine's servers cannot be seen.
set -uo pipefail
program=$(realpath "$1")
# shellcheck source=SCRIPTDIR/../tools/check.sh
source "$(dirname "$0")/../tools/check.sh"

# run NAME ARGS...: runs the program with DISPLAY unset; $work/NAME.{out,err,rc}
run() {
    local name=$1
    shift
    (cd "$work" && env -u DISPLAY "$program" "$@" >"$name.out" 2>"$name.err")
    echo $? >"$work/$name.rc"
}
check_rc() { [[ $(cat "$work/$1.rc") == "$2" ]] || fail "$1: exit status $(cat "$work/$1.rc"), expected $2"; }
check_empty() { [[ ! -s $work/$1 ]] || fail "$1 not empty: $(head -c 300 "$work/$1")"; }
check_no_banner() { grep -q "Starting quorvel" "$work/$1.out" && fail "$1 printed the start line"; }

# Help and version: to standard output, status 0, no start line.
run help --help
run short_help -h
run version --version
for name in help short_help; do
    check_rc $name 0
    check_empty $name.err
    check_no_banner $name
    [[ $(head -n 1 "$work/$name.out") == "Usage: quorvel [OPTION]..." ]] ||
        fail "$name: first line $(head -n 1 "$work/$name.out")"
    grep -q -- "--version" "$work/$name.out" || fail "$name: --version not listed"
done
cmp -s "$work/help.out" "$work/short_help.out" || fail "-h and --help differ"
check_rc version 0
check_empty version.err
[[ $(cat "$work/version.out") == "quorvel 2.0.12" ]] || fail "version: $(cat "$work/version.out")"

# Bad arguments: one line naming the fault, then the usage, on standard
# error; status 2; nothing on standard output.
while IFS='|' read -r name args first_line; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run "$name" $args
    check_rc "$name" 2
    check_empty "$name.out"
    [[ $(head -n 1 "$work/$name.err") == "$first_line" ]] ||
        fail "$name: first line of standard error: $(head -n 1 "$work/$name.err")"
    [[ $(sed -n 2p "$work/$name.err") == "Usage: quorvel [OPTION]..." ]] ||
        fail "$name: no usage after the error"
    tail -n +2 "$work/$name.err" | cmp -s - "$work/help.out" || fail "$name: usage differs from --help"
done <<'CASES'
unknown|--bogus|quorvel: unknown option '--bogus'
unknown_short|-x|quorvel: unknown option '-x'
unknown_after_help|--help --bogus|quorvel: unknown option '--bogus'
stray|devices|quorvel: unexpected argument 'devices'
flag_with_value|--version=1|quorvel: option '--version' takes no value
format_without_scan|--format json|quorvel: option '--format' is for '--scan' only
unknown_format|--scan --format=xml|quorvel: option '--format': unknown format 'xml' (text, json or csv)
format_without_value|--scan --format|quorvel: option '--format' needs a value (FORMAT)
CASES

# No X display: the start line, then what is missing and how to give it.
run no_display
check_rc no_display 1
[[ $(cat "$work/no_display.out") == "Starting quorvel version 2.0.12." ]] ||
    fail "no display: standard output $(cat "$work/no_display.out")"
grep -q "no X display was found: DISPLAY is not set" "$work/no_display.err" ||
    fail "no display: $(cat "$work/no_display.err")"
grep -q "tk8.6" "$work/no_display.err" && fail "no display blamed on Tk: $(cat "$work/no_display.err")"

n=399
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n - 1)); done
(cd "$work" && DISPLAY=:$n unshare --net -- "$program" >unreachable.out 2>unreachable.err)
echo $? >"$work/unreachable.rc"
check_rc unreachable 1
grep -q "no X display was found: the X server of DISPLAY=:$n cannot be reached" "$work/unreachable.err" ||
    fail "unreachable display: $(cat "$work/unreachable.err")"
grep -q "End." "$work/unreachable.out" && fail "end line printed without a display"

finish
