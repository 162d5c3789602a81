#!/bin/bash
# Several boards in one run: a file, a block-time file and a metadata file
# for each, and one run file whose checksums all match; each board's samples
# as a single-board run records them; per-board settings; a board that
# fails ends only its own file (or all of them with --all-or-nothing); one
# Ctrl+C stops every board.
#   rig_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"
python=${ORVELO_PYTHON:-python3}
export ORVELO_SIM_BOARDS=0,1,5

# every_file_matches RUN_FILE: run.json's checksums, each metadata's and each
# block-time file's, against the bytes of the files.
every_file_matches() {
    "$python" - "$1" <<'PY'
import hashlib, json, sys
def sha(name):
    return hashlib.sha256(open(name, "rb").read()).hexdigest()
run = json.load(open(sys.argv[1]))
assert run["orvelo_run"] == 1, run
for b in run["boards"]:
    if b["file"] is None:
        continue
    m = json.load(open(b["metadata"]))
    assert b["sha256"] == m["sha256"] == sha(b["file"]), (b, m["sha256"])
    assert m["block_times"]["sha256"] == sha(m["block_times"]["file"]), m["block_times"]
    assert b["start_time"] == m["start_time"] and b["ended"] == m["ended"], (b, m)
PY
}

# --- paced: blocks of 6,554 samples every 2.5 ms on every board -----------------
ORVELO_SIM_PACE=5.24288 tool rig acquire 0,1,5 --start 1000,1,1,0 --duration 2s --block 6554 \
    --format raw16 -o run.raw16
check "three boards" status_is 0 rig
check "three boards: the files" [ "$(ls | grep -c '^run')" = 10 ]
check "three boards: every checksum matches" every_file_matches run.json
check "three boards: the run file" "$python" - run.json <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
assert [b["board"] for b in run["boards"]] == [0, 1, 5], run
for b in run["boards"]:
    assert b["file"] == "run-b%d.raw16" % b["board"], b
    assert b["metadata"] == b["file"] + ".json" and b["ended"] == "done", b
    assert run["start_time"] <= b["start_time"] <= run["end_time"], (run, b)
PY
check "three boards: blocks 2.5 ms apart, started together" "$python" - <<'PY'
import csv, statistics
firsts = []
for board in (0, 1, 5):
    with open("run-b%d.raw16.blocks.csv" % board, newline="") as f:
        rows = [[int(v) for v in r] for r in list(csv.reader(f))[1:]]
    assert [r[0] for r in rows] == [6554 * i for i in range(len(rows))], board
    gaps = [(b[2] - a[2]) / 1e6 for a, b in zip(rows, rows[1:])]
    median = statistics.median(gaps)
    # Never faster than the pace: each time is when that block's fetch
    # returned. A fetch's own time comes on top, much more on a busy machine
    # (the benchmark, not this test, says how much): the bound above only
    # catches times in the wrong unit or taken at the wrong place.
    assert min(gaps) >= 2.4 and median <= 25, (board, min(gaps), median)
    # The two clocks measure the same span.
    utc, mono = rows[-1][1] - rows[0][1], rows[-1][2] - rows[0][2]
    assert abs(utc - mono) <= 0.05 * mono + 20e6, (board, utc, mono)
    firsts.append(rows[0][2])
# One clock for all boards: their first blocks came within a few blocks.
assert max(firsts) - min(firsts) < 100e6, firsts
PY
for board in 0 1 5; do
    samples=$(( $(stat -c %s run-b$board.raw16) / 2 ))
    tool single acquire $board --start 1000,1,1,0 --samples $samples --block 6554 --format raw16 \
        -o single-b$board.raw16
    check "board $board alone: the same samples" cmp -s single-b$board.raw16 run-b$board.raw16
    check "board $board: named in the summary" \
        grep -qE "^orvelo: board $board: [0-9]+ samples in [0-9.]+ s .* to run-b$board.raw16$" rig.err
done

# --- a run in a folder: the run file names its files as they lie beside it ------
mkdir -p sub
tool sub acquire 0,1 --start 1000,1,1,0 --samples 1000 --format raw16 -o sub/run.raw16
check "a folder" status_is 0 sub
check "a folder: the run file's names beside it" "$python" - sub/run.json <<'PY'
import json, os, sys
run = json.load(open(sys.argv[1]))
listed = [(b["file"], b["metadata"]) for b in run["boards"]]
assert listed == [("run-b0.raw16", "run-b0.raw16.json"), ("run-b1.raw16", "run-b1.raw16.json")], run
assert all(os.path.exists(os.path.join("sub", f)) for pair in listed for f in pair), listed
PY

# --- all: every board that opens ------------------------------------------------
tool all acquire all --start 1000,1,1,0 --samples 100000 --format raw16 -o all.raw16
check "all" status_is 0 all
check "all: every checksum matches" every_file_matches all.json
check "all: the boards there" "$python" - all.json <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
assert [b["board"] for b in run["boards"]] == [0, 1, 5], run
assert all(b["ended"] == "done" for b in run["boards"]), run
PY

# --- a board's own settings ------------------------------------------------------
tool own acquire 0,1 --start 1000,1,1,0 --start 1:500,2,1,1 --pattern 1:0,1,2,3 --samples 1200 \
    -o own.csv
check "own settings" status_is 0 own
check "own settings: board 0 as given for all" [ "$(head -n1 own-b0.csv)" = sample ]
check "own settings: board 1's pattern" \
    [ "$(head -n1 own-b1.csv)" = col1_entry0,col2_entry1,col3_entry2,col4_entry3 ]
direct own 1 1200 65536 -1 500 2 1 1 1 0 0 1 2 3
check "own settings: board 1's samples" same own.expected <(csv_values own-b1.csv)
direct own 0 1200 65536 -1 1000 1 1 0 1 0
check "own settings: board 0's samples" same own.expected <(csv_values own-b0.csv)

# --- a board that fails: its file alone ends, unless all or nothing --------------
# FLAG|STATUS|BOARD 0 ENDED|BOARD 1 ENDED. Board 1 is unplugged at its third block.
while IFS='|' read -r flag want ended0 ended1; do
    name="board 1 unplugged${flag:+, $flag}"
    rm -f fail*
    # shellcheck disable=SC2086
    ORVELO_SIM_PACE=5.24288 ORVELO_SIM_FAULTS=1:unplug@7 tool fail acquire 0,1 \
        --start 1000,1,1,0 --samples 655400 --block 6554 -o fail.csv $flag
    check "$name" status_is "$want" fail
    check "$name: every checksum matches" every_file_matches fail.json
    check "$name: how each ended" "$python" - fail.json "$ended0" "$ended1" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
assert [b["ended"] for b in run["boards"]] == sys.argv[2:], run
m = json.load(open("fail-b1.csv.json"))
assert m["message"].startswith("board 1: Orvelo_Get_Datas gave 2"), m
PY
    check "$name: no temporary file left" no_partial
done <<'LIST'
|22|done|board failed
--all-or-nothing|22|interrupted|board failed
LIST

# --- one Ctrl+C stops every board ------------------------------------------------
ORVELO_SIM_PACE=5.24288 launch stop interrupt 'stop-b1.csv.{pid}.partial' 100000 \
    "$sim/orvelo.exe" acquire 0,1,5 --start 1000,1,1,0 --continuous --block 6554 -o stop.csv
check "Ctrl+C" status_is 0 stop
check "Ctrl+C: every checksum matches" every_file_matches stop.json
check "Ctrl+C: every board stopped" "$python" - stop.json <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
assert [b["ended"] for b in run["boards"]] == ["stopped"] * 3, run
PY
check "Ctrl+C: no temporary file left" no_partial

# --- refused before any board is called -------------------------------------------
printf '{}\n' >kept.json
ORVELO_SIM_TRACE=kept.trace tool kept acquire 0,1 --start 1,1,1,0 --samples 10 -o kept.csv
check "an existing run file" status_is 5 kept
check "an existing run file: why" err_is kept "orvelo: kept.json: it exists; --force replaces it"
check "an existing run file: nothing called" untouched kept.trace
check "an existing run file: no recording" [ ! -e kept-b0.csv ]
rm kept.json
printf 'sample\n1\n' >kept-b1.csv
ORVELO_SIM_TRACE=kept.trace tool kept acquire 0,1 --start 1,1,1,0 --samples 10 -o kept.csv
check "one board's existing file" status_is 5 kept
check "one board's existing file: why" err_is kept "orvelo: kept-b1.csv: it exists; --force replaces it"
check "one board's existing file: nothing called on any board" untouched kept.trace
check "one board's existing file: no other recording" [ ! -e kept-b0.csv ] && [ ! -e kept.json ]
while IFS='|' read -r name args message; do
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=bad.trace tool bad $args
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: one line" err_is bad "orvelo: $message; run 'orvelo acquire --help'"
    check "bad command line: $name: nothing called" untouched bad.trace
done <<'LIST'
a board twice|acquire 0,1,0 --start 1,1,1,0 --samples 1 -o x.csv|BOARD 0,1,0 names board 0 twice
to standard output|acquire 0,1 --start 1,1,1,0 --samples 1|several boards record to files: give -o FILE (run-b0.csv, ... and run.json for -o run.csv)
a board not in the run|acquire 0,1 --start 1,1,1,0 --pattern 7:1,2 --samples 1 -o x.csv|--pattern 7:1,2: '7' is not a board of this run
one board's bad value|acquire 0,1 --start 1,1,1,0 --range 1:4 --samples 1 -o x.csv|--range 4 is outside 0-3 (Orvelo_Set_Range)
all or nothing of one|acquire 0 --start 1,1,1,0 --samples 1 --all-or-nothing -o x.csv|--all-or-nothing goes with several boards
LIST

finish
