#!/bin/bash
# The harness against a program that goes wrong on purpose: a crash and a
# quiet early exit with code 0 must both fail the GoogleTest runner under
# Wine, the crash must end at once with its exception code, and the same
# program must pass when nothing goes wrong, so that the check cannot pass
# because the runner fails everything:
#   harness_check.sh WINE_GTEST WINE_RUN PREFIX PROGRAM
set -uo pipefail
wine_gtest=$1 wine_run=$2 prefix=$3 program=$4
failures=0
fail() {
    echo "harness check: $*" >&2
    failures=$((failures + 1))
}

start=$SECONDS
"$wine_run" "$prefix" "$program" crash >/dev/null 2>&1
status=$?
# 0xC0000005, the access violation, modulo 256.
[ "$status" -eq 5 ] || fail "a crash exited with $status, not the access violation's 5"
[ $((SECONDS - start)) -lt 20 ] || fail "a crash took $((SECONDS - start)) s to end"

"$wine_run" "$prefix" "$program" exit >/dev/null 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the quiet exit gave $status; the check needs one that looks clean"

for mode in crash exit; do
    if "$wine_gtest" "$prefix" "$program" "$mode" >/dev/null 2>&1; then
        fail "the runner reported the '$mode' run as passed"
    fi
done
"$wine_gtest" "$prefix" "$program" pass >/dev/null 2>&1 ||
    fail "the runner failed a run in which every test passed"

[ "$failures" -eq 0 ] && echo "harness check: crash and early exit reported as failures"
exit $((failures != 0))
