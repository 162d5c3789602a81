#!/bin/bash
# A bounded fuzzing session with one worker per core:
#   session.sh LOG_DIR FUZZER ARGS...
# Each worker's log lands in LOG_DIR; their final statistics are printed,
# and the session fails when the fuzzer or any worker found a fault.
set -uo pipefail
logs=$1 fuzzer=$2
shift 2
workers=$(nproc)
rm -rf "$logs"
mkdir -p "$logs"
cd "$logs"
"$fuzzer" -jobs="$workers" -workers="$workers" "$@" >session.log 2>&1
status=$?
for log in fuzz-*.log; do
    echo "== $log"
    grep -E '^stat::|^#[0-9]+ *DONE' "$log"
done
if [ "$status" -ne 0 ] || grep -lE 'ERROR: |invariant broken|SUMMARY: ' fuzz-*.log; then
    cat session.log fuzz-*.log | grep -E -A40 'ERROR: |invariant broken' | head -80
    echo "fuzz session: a worker found a fault (exit $status)" >&2
    exit 1
fi
