# Sourced by the shell tests: a scratch directory $work, removed at exit (a
# test that needs more cleanup sets its own EXIT trap and removes it there),
# fail to note a failure and go on, and finish to print the closing line that
# CTest's log and CI read and to exit with the verdict.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [[ $failures == 0 ]]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
    exit $((failures > 0))
}
