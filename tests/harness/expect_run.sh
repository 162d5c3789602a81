#!/bin/bash
# Runs a program and passes only when it exits with the given code and its
# last line of output matches the given pattern, so that a program that
# crashed or stopped early fails even when its exit code happens to fit:
#   expect_run.sh EXIT_CODE LAST_LINE_REGEX COMMAND...
set -uo pipefail
want=$1 last=$2
shift 2
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -ne "$want" ]; then
    echo "expect_run: exit code $status, not $want: $*" >&2
    exit 1
fi
final=$(tr -d '\r' <"$output" | grep -v '^[[:space:]]*$' | tail -n 1)
if ! grep -qE -- "$last" <<<"$final"; then
    echo "expect_run: the last line '$final' does not match '$last': $*" >&2
    exit 1
fi
