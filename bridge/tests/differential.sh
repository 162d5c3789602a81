#!/bin/bash
# Runs the scenario in-process (32-bit) and through the bridge (64-bit) and
# compares the transcripts byte for byte:
#   differential.sh SCENARIO32 SCENARIO64 WORK WINE_RUN...
set -euo pipefail
in_process=$1 bridged=$2 work=$3
shift 3
mkdir -p "$work"
"$@" "$in_process" >"$work/in-process.txt"
"$@" "$bridged" >"$work/bridged.txt"
if ! diff -u "$work/in-process.txt" "$work/bridged.txt" >"$work/difference.txt"; then
    head -n 60 "$work/difference.txt" >&2
    echo "the transcripts differ (whole difference: $work/difference.txt)" >&2
    exit 1
fi
tr -d '\r' <"$work/bridged.txt" | grep -qx '== end'
echo "identical: $(wc -l <"$work/bridged.txt") lines"
