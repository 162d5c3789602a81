#!/bin/bash
# How a run ends when the user or another program ends it: the console window
# closed during a recording, Ctrl+C between single conversions, and an output
# that another program holds when the recording is done. Each keeps every
# sample the board delivered and leaves the board closed.
#   stop_ends_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"

# --- the console window closed during acquire: as Ctrl+C, the fetch under way
# finishes, the board is stopped and closed, the file kept -------------------------
ORVELO_SIM_TRACE=close.trace launch close close 'close.csv.{pid}.partial' 1000000 \
    "$sim/orvelo.exe" acquire 0 --start 1000,1,1,0 --samples 1000000000 --block 50000 -o close.csv
name="console closed during acquire"
check "$name" status_is 4 close
check "$name: the file kept" [ -s close.csv ]
check "$name: the samples the board delivered" delivered close.trace 0 close.csv csv
check "$name: the metadata says how it ended" grep -q '"ended": "interrupted"' close.csv.json
check "$name: sampling stopped" grep -q '^[0-9.]* board 0 Cmd_Stop_Adc 40 00 -> 01 00$' close.trace
check "$name: board closed" closed close.trace 0
check "$name: no temporary file left" no_partial

# --- Ctrl+C in sample: no conversion after it, each one made printed --------------
# INTERVAL|COUNT
while IFS='|' read -r interval count; do
    name="sample --interval $interval --count $count, Ctrl+C"
    rm -f sample.trace
    ORVELO_SIM_TRACE=sample.trace launch sample interrupt-hung sample.trace Cmd_Single_Sample 1 1 \
        sample.err "$sim/orvelo.exe" sample 0 1 --count "$count" --interval "$interval"
    made=$(grep -c ' board 0 Cmd_Single_Sample ' sample.trace)
    printed=$(grep -cxE '[0-9]+' sample.out)
    check "$name" status_is 4 sample
    check "$name: answers it" grep -qE '^orvelo: stopping after the call under way' sample.err
    check "$name: each conversion printed ($made made, $printed printed)" [ "$made" = "$printed" ]
    check "$name: stopped at the next conversion" [ "$made" -lt "$count" ]
    [ "$interval" != 0 ] && check "$name: none after its pause" [ "$made" = 1 ]
    check "$name: board closed" closed sample.trace 0
done <<'CASES'
60000|1000
0|1000000000
CASES

# --- the output held by another program at the end: the recording stays under
# its temporary name, its metadata beside it and naming it; the user's files
# are as they were -----------------------------------------------------------------
printf 'yesterday\n' >held.csv
printf '{"yesterday": true}\n' >held.csv.json
ORVELO_SIM_PACE=1 ORVELO_SIM_TRACE=held.trace launch held hold-later held.csv \
    'held.csv.{pid}.partial' 100000 "$sim/orvelo.exe" acquire 0 --start 1,1,1,0 \
    --samples 1000000 --block 65536 -o held.csv --force
name="output held at the end"
kept=(held.csv.*.partial)
check "$name: fails" [ "$status" != 0 ]
check "$name: the user's file as it was" [ "$(cat held.csv)" = yesterday ]
check "$name: and its metadata" [ "$(cat held.csv.json)" = '{"yesterday": true}' ]
check "$name: one recording, under its temporary name" [ ${#kept[@]} = 1 ]
check "$name: the recording" [ -s "${kept[0]}" ]
check "$name: says where it is" grep -qE "^orvelo: held.csv: .*; the recording is in .*${kept[0]}\$" held.err
check "$name: the samples the board delivered" delivered held.trace 0 "${kept[0]}" csv
check "$name: the metadata beside it, naming it" "${ORVELO_PYTHON:-python3}" - "${kept[0]}" <<'PY'
import hashlib, json, ntpath, sys
data = sys.argv[1]
meta = json.load(open(data + ".json"))
assert ntpath.basename(meta["file"]) == data, meta["file"]
assert meta["sha256"] == hashlib.sha256(open(data, "rb").read()).hexdigest()
assert meta["samples"] == 1000000, meta["samples"]
PY
check "$name: board closed" closed held.trace 0

finish
