#!/bin/bash
# orvelo acquire's recordings: the samples as fetched in every format, the
# metadata file beside them, and no file a user has lost to a run that failed.
#   acquire_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"
# The Python with numpy that the build found (ctest sets it).
python=${ORVELO_PYTHON:-python3}

# --- the file holds what a plain program fetches -------------------------------
# Same board, same calls, same blocks: the simulated boards deliver the same
# data on every load. With a pattern of four entries, rows of four.
for n in 1 65536 1000000; do
    tool acquire acquire 1 --pattern 0,3,5,7 --word 2 --nibble 1 --range 1 \
        --start 1000,1,1,0 --samples $n --output acquire.csv
    check "acquire $n" status_is 0 acquire
    direct acquire 1 $n 65536 1 1000 1 1 0 2 1 0 3 5 7
    check "acquire $n: a column for each pattern entry" \
        [ "$(head -n1 acquire.csv)" = col1_entry0,col2_entry3,col3_entry5,col4_entry7 ]
    check "acquire $n: CSV values as fetched" same acquire.expected <(csv_values acquire.csv)
    check "acquire $n: the summary alone on standard error" \
        grep -qxE "orvelo: $n samples in [0-9.]+ s \([0-9.]+ MS/s\) to acquire.csv" acquire.err
    check "acquire $n: one line" [ "$(wc -l <acquire.err)" = 1 ]
    rm -f acquire.csv acquire.csv.json acquire.csv.blocks.csv
done
check "acquire: no temporary file left" no_partial

# Every format, to standard output and to a file, with the board keeping its
# pattern and range.
direct formats 0 100000 65536 -1 1 65536 3 2 1 0
tool raw16 acquire 0 --start 1,65536,3,2 --samples 100000 --format raw16 -o -
check "raw16" status_is 0 raw16
check "raw16: 16-bit little-endian" same formats.expected <(od -An -v -tu2 -w2 raw16.out | tr -d ' ')
check "raw16 to standard output: no metadata file" [ ! -e -.json ]
tool int32 acquire 0 --start 1,65536,3,2 --samples 100000 --format int32 -o int32.bin
check "int32" status_is 0 int32
check "int32: 32-bit little-endian" same formats.expected <(od -An -v -td4 -w4 int32.bin | tr -d ' ')
tool csv acquire 0 --start 1,65536,3,2 --samples 100000 --format csv --columns 3 --block 1000
check "csv, 3 columns, blocks of 1000" status_is 0 csv
check "csv, 3 columns: header" [ "$(head -n1 csv.out)" = sample1,sample2,sample3 ]
check "csv, 3 columns: rows of three, the last one short" \
    bash -c '[ "$(tail -n +2 csv.out | awk -F, "{ print NF }" | uniq -c | tr -s " ")" = " 33333 3
 1 1" ]'
direct blocks 0 100000 1000 -1 1 65536 3 2 1 0
check "csv, 3 columns: values as fetched" same blocks.expected <(csv_values csv.out)

# npy: numpy.load reads it in one call, as rows of --columns, the samples
# those of raw16; with blocks that end rows, and to standard output.
for output in file stdout; do
    if [ $output = file ]; then
        tool npy acquire 0 --start 1,65536,3,2 --samples 99999 --format npy --columns 3 --block 999 -o run.npy
    else
        tool npy acquire 0 --start 1,65536,3,2 --samples 99999 --format npy --columns 3 --block 999 -o -
        mv npy.out run.npy
    fi
    check "npy to $output" status_is 0 npy
    direct npy 0 99999 999 -1 1 65536 3 2 1 0
    check "npy to $output: numpy.load gives the samples as rows of three" "$python" - run.npy npy.expected <<'EOF'
import sys, numpy
a = numpy.load(sys.argv[1])
expected = numpy.loadtxt(sys.argv[2], dtype=numpy.uint16)
assert a.dtype == numpy.uint16 and a.shape == (33333, 3), (a.dtype, a.shape)
assert (a.ravel() == expected).all()
EOF
    rm -f run.npy run.npy.json run.npy.blocks.csv
done

# --- the metadata file: what the file holds and how it was made ----------------
tool meta acquire 1 --pattern 0,1,2 --word 3 --nibble 2 --start 500,2,1,1 --samples 30000 \
    --block 4096 -o meta.csv
check "metadata: run" status_is 0 meta
tool version --version
check "metadata: its fields" "$python" - meta.csv.json "$(sha256sum meta.csv | cut -d' ' -f1)" \
    "$(head -n1 version.out | cut -d' ' -f2)" <<'EOF'
import json, sys, re
m = json.load(open(sys.argv[1]))
want = {
    "orvelo_recording": 2, "file": "meta.csv", "format": "csv",
    "columns": [{"name": "col1_entry0", "entry": 0}, {"name": "col2_entry1", "entry": 1},
                {"name": "col3_entry2", "entry": 2}],
    "column_names": ["col1_entry0", "col2_entry1", "col3_entry2"], "rows": 10000, "samples": 30000,
    "sha256": sys.argv[2], "ended": "done", "message": "",
    # sampling on, range 0 kept, three pattern entries
    "board": {"id": 1, "status_word_at_start": 0x0301},
    "settings": {"pattern": [0, 1, 2], "word": 3, "nibble": 2, "range": "kept from before",
                 "start": [500, 2, 1, 1], "block": 4096, "samples": 30000, "duration_s": None},
    "tool": {"name": "orvelo", "version": sys.argv[3]},
}
for key, value in want.items():
    assert m[key] == value, (key, m[key], value)
lib = m["library"]
assert lib["simulated"] is True and lib["path"].endswith("\\sim\\ORVELO.dll"), lib
assert lib["version"] == sys.argv[3], lib
iso = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"
assert re.match(iso, m["start_time"]) and re.match(iso, m["end_time"]), m
assert m["start_time"] <= m["end_time"], m
EOF
check "metadata: the block times" "$python" - meta.csv.json meta.csv.blocks.csv \
    "$(sha256sum meta.csv.blocks.csv | cut -d' ' -f1)" <<'EOF'
import csv, json, sys, datetime
m = json.load(open(sys.argv[1]))
assert m["block_times"] == {"file": "meta.csv.blocks.csv", "sha256": sys.argv[3], "blocks": 8}, m
with open(sys.argv[2], newline="") as f:
    rows = list(csv.reader(f))
assert rows[0] == ["first_sample", "utc_ns", "monotonic_ns"], rows[0]
rows = [[int(v) for v in r] for r in rows[1:]]
assert [r[0] for r in rows] == [4096 * i for i in range(8)], rows
utc = [r[1] for r in rows]
mono = [r[2] for r in rows]
assert mono == sorted(mono) and utc == sorted(utc), rows
def ns(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp() * 1000) * 1000000
assert ns(m["start_time"]) <= utc[0] and utc[-1] <= ns(m["end_time"]) + 1000000, (m, utc)
gaps = [b - a for a, b in zip(mono, mono[1:])]
assert abs(m["largest_gap_s"] - max(gaps) / 1e9) < 1e-12, m
rate = (30000 - 4096) * 1e9 / (mono[-1] - mono[0])
assert abs(m["delivered_rate_hz"] - rate) <= rate * 1e-9, (m, rate)
EOF
tool meta acquire 0 --range 2 --start 1,1,1,0 --samples 5 --format raw16 -o meta.bin
check "metadata: the pattern kept, the range given" "$python" - meta.bin.json \
    "$(sha256sum meta.bin | cut -d' ' -f1)" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
s = m["settings"]
assert s["pattern"] == s["word"] == s["nibble"] == "kept from before", s
assert s["range"] == 2 and m["columns"] == [{"name": "sample", "entry": None}] and m["rows"] == 5 and m["sha256"] == sys.argv[2], m
EOF

# The checksum is the file's SHA-256 whatever its length and however its
# bytes came in pieces: files and pieces around the hash's 64-byte blocks
# (raw16: 2 bytes a sample, int32: 4), down to one sample.
for run in "raw16 1 1" "raw16 31 31" "raw16 32 32" "raw16 33 32" "raw16 1000 31" "int32 16 16" \
    "int32 17 16" "int32 1000 15" "csv 1000 7"; do
    read -r format n block <<<"$run"
    tool sums acquire 0 --start 1,65536,3,2 --samples "$n" --block "$block" --format "$format" \
        --force -o sums.bin
    check "checksum, $run: run" status_is 0 sums
    check "checksum, $run: the file's SHA-256" "$python" - sums.bin.json \
        "$(sha256sum sums.bin | cut -d' ' -f1)" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
assert m["sha256"] == sys.argv[2], (m["sha256"], sys.argv[2])
EOF
done
rm -f sums.bin sums.bin.json sums.bin.blocks.csv

# --- a file that is there is replaced only when asked --------------------------
printf 'yesterday\n' >kept.csv
cp kept.csv kept.before
ORVELO_SIM_TRACE=kept.trace tool kept acquire 0 --start 1,1,1,0 --samples 10 -o kept.csv
check "an existing file" status_is 5 kept
check "an existing file: why" err_is kept "orvelo: kept.csv: it exists; --force replaces it"
check "an existing file: as it was" same kept.before kept.csv
check "an existing file: nothing called" untouched kept.trace
printf '{}\n' >meta-only.csv.json
tool kept acquire 0 --start 1,1,1,0 --samples 10 -o meta-only.csv
check "an existing metadata file" status_is 5 kept
check "an existing metadata file: no recording" [ ! -e meta-only.csv ]
printf 'first_sample\n' >times-only.csv.blocks.csv
tool kept acquire 0 --start 1,1,1,0 --samples 10 -o times-only.csv
check "an existing block-time file" status_is 5 kept
check "an existing block-time file: why" err_is kept \
    "orvelo: times-only.csv.blocks.csv: it exists; --force replaces it"
check "an existing block-time file: as it was" [ "$(cat times-only.csv.blocks.csv)" = first_sample ]
for flag in --force --overwrite; do
    cp kept.before kept.csv
    tool kept acquire 0 --start 1,1,1,0 --samples 10 -o kept.csv $flag
    check "$flag" status_is 0 kept
    check "$flag: replaced" [ "$(head -n1 kept.csv)" = sample ]
done
check "no temporary file left" no_partial
# A file another program holds as a spreadsheet does: said, before any board.
cp kept.before kept.csv
ORVELO_SIM_TRACE=kept.trace launch kept hold kept.csv \
    "$sim/orvelo.exe" acquire 0 --start 1,1,1,0 --samples 10 -o kept.csv --force
check "a file in use" status_is 3 kept
check "a file in use: why" err_is kept "orvelo: kept.csv: it is in use by another program"
check "a file in use: as it was" same kept.before kept.csv
check "a file in use: nothing called" untouched kept.trace

# --- a board that fails: the message names the call; a file there stays as it
# was unless samples were fetched, then it holds exactly those -------------------
# NAME|BOARD|FAULTS|STATUS|SAMPLES IN THE FILE|ERROR LINE. The board's
# exchanges after its open: pattern, range, start, status, then one per block.
while IFS='|' read -r name board faults want kept line; do
    rm -f fault.trace fault.csv.json
    cp kept.before fault.csv
    ORVELO_SIM_FAULTS=$faults ORVELO_SIM_TRACE=fault.trace tool fault acquire "$board" \
        --pattern 0,1,2 --range 2 --start 500,2,1,1 --samples 1000000 --output fault.csv --force
    check "$name" status_is "$want" fault
    check "$name: the failing call" grep -qxF "orvelo: $line" fault.err
    check "$name: board closed" closed fault.trace "$board"
    check "$name: no temporary file left" no_partial
    if [ "$kept" = none ]; then
        check "$name: the file there as it was" same kept.before fault.csv
        check "$name: says so" has_line fault "orvelo: no samples recorded; fault.csv is as it was"
        check "$name: no metadata" [ ! -e fault.csv.json ]
    else
        direct fault "$board" "$kept" 65536 2 500 2 1 1 1 0 0 1 2
        check "$name: the blocks before it in the file" same fault.expected <(csv_values fault.csv)
        check "$name: the metadata says how it ended" grep -q '"ended": "board failed"' fault.csv.json
    fi
done <<'EOF'
board not there|3||16|none|board 3: Orvelo_Device_Open gave 6: no attached board reports this board ID
refused at start|0|0:refuse=start|23|none|board 0: Orvelo_Start_Adc gave 3: the board refused the command
range not answered|1|1:timeout@2|22|none|board 1: Orvelo_Set_Range gave 2: the request could not be sent, or the response could not be read
unplugged at block 3|1|1:unplug@7|22|131072|board 1: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could not be read or came back short
short response at block 2|0|0:short@6|22|65536|board 0: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could not be read or came back short
EOF

# --- names and places ----------------------------------------------------------
tool wide acquire 0 --start 1,1,1,0 --samples 3 -o 'Ω-µ.csv'
check "a file name beyond ASCII" status_is 0 wide
check "a file name beyond ASCII: kept as typed" [ -s 'Ω-µ.csv' ] && [ -s 'Ω-µ.csv.json' ]
check "a file name beyond ASCII: said as typed" grep -q 'to Ω-µ.csv$' wide.err
tool nodir acquire 0 --start 1,1,1,0 --samples 1 --output no/such/dir/x.csv
check "output that cannot be made" status_is 3 nodir
check "output that cannot be made: why" \
    grep -q "^orvelo: cannot create no/such/dir/x.csv's temporary file beside it: " nodir.err
tool big acquire 0 --start 1,1,1,0 --samples 1048576 --format csv -o big.csv
check "a CSV longer than a spreadsheet" status_is 0 big
check "a CSV longer than a spreadsheet: a note" has_line big \
    "orvelo: note: big.csv has 1048577 lines, more than the 1048576 rows a spreadsheet shows"
tool big acquire 0 --start 1,1,1,0 --samples 1048575 --format csv -o - 
check "a CSV a spreadsheet shows: no note" [ "$(wc -l <big.err)" = 1 ]

# --- bad command lines: one line, status 2, nothing called, no file --------------
while IFS='|' read -r name args message; do
    rm -f bad.trace
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=bad.trace tool bad $args --output never.csv
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: nothing called" untouched bad.trace
    check "bad command line: $name: one line" \
        err_is bad "orvelo: $message; run 'orvelo acquire --help'"
    check "bad command line: $name: no output file" [ ! -e never.csv ]
done <<'EOF'
no board|acquire|BOARD is required
unknown option|acquire 0 --start 1,1,1,0 --samples 1 --frobnicate|'--frobnicate' is not an option or argument of this command
unknown words in order|acquire 0 --start 1,1,1,0 --samples 1 --foo a b|'--foo a b' is not an option or argument of this command
board out of range|acquire 16 --start 1,1,1,0 --samples 1|BOARD 16 is outside 0-15 (Orvelo_Device_Open)
board not a number|acquire x --start 1,1,1,0 --samples 1|BOARD 'x' is not a number
start missing|acquire 0 --samples 1|--start is required
start three values|acquire 0 --start 1,1,1 --samples 1|--start takes four numbers A,B,C,MODE, not '1,1,1'
start A 0|acquire 0 --start 0,1,1,0 --samples 1|--start A 0 is outside 1-65536 (Orvelo_Start_Adc)
start B 0|acquire 0 --start 1,0,1,0 --samples 1|--start B 0 is outside 1-65536 (Orvelo_Start_Adc)
start C 65537|acquire 0 --start 1,1,65537,0 --samples 1|--start C 65537 is outside 1-65536 (Orvelo_Start_Adc)
start mode 3|acquire 0 --start 1,1,1,3 --samples 1|--start MODE 3 is outside 0-2 (Orvelo_Start_Adc)
how much missing|acquire 0 --start 1,1,1,0|say how much to record: --samples N, --duration TIME or --continuous
samples -1|acquire 0 --start 1,1,1,0 --samples -1|--samples -1 is below 0
samples 1.5|acquire 0 --start 1,1,1,0 --samples 1.5|--samples '1.5' is not a whole number
samples too large|acquire 0 --start 1,1,1,0 --samples 99999999999999999999|--samples '99999999999999999999' is too large
samples 0x|acquire 0 --start 1,1,1,0 --samples 0x|--samples '0x' is not a number
continuous and samples|acquire 0 --start 1,1,1,0 --samples 5 --continuous|--continuous records until stopped: not with --samples N or --duration
duration without unit|acquire 0 --start 1,1,1,0 --duration 10|--duration '10' is not a length of time such as 90s, 10m or 1.5h
duration 0s|acquire 0 --start 1,1,1,0 --duration 0s|--duration 0s must be more than 0
duration 0.0m|acquire 0 --start 1,1,1,0 --duration 0.0m|--duration 0.0m must be more than 0
block beyond 32 bits|acquire 0 --start 1,1,1,0 --samples 1 --block 4294967297|--block 4294967297 is outside 1-65536 (Orvelo_Get_Datas)
range 4|acquire 0 --start 1,1,1,0 --samples 1 --range 4|--range 4 is outside 0-3 (Orvelo_Set_Range)
nine entries|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1,2,3,4,5,6,7,8,9|--pattern's number of entries 9 is outside 1-8 (Orvelo_Set_Pattern)
entry empty|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1,,2|--pattern entry 2 '' is not a number
entry 1.5|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1,1.5|--pattern entry 2 '1.5' is not a whole number
word 0|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1 --word 0|--word 0 is outside 1-65536 (Orvelo_Set_Pattern)
nibble 9|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1 --nibble 9|--nibble 9 is outside 0-8 (Orvelo_Set_Pattern)
word without pattern|acquire 0 --start 1,1,1,0 --samples 1 --word 2|--word and --nibble go with --pattern
block 65537|acquire 0 --start 1,1,1,0 --samples 1 --block 65537|--block 65537 is outside 1-65536 (Orvelo_Get_Datas)
columns 0|acquire 0 --start 1,1,1,0 --samples 1 --columns 0|--columns 0 is outside 1-65536
format|acquire 0 --start 1,1,1,0 --samples 1 --format xml|--format xml is not one of csv, raw16, int32, npy
columns with raw16|acquire 0 --start 1,1,1,0 --samples 1 --format raw16 --columns 3|--columns does nothing for --format raw16, which is one sample after another
columns with int32|acquire 0 --start 1,1,1,0 --samples 1 --format int32 --columns 1|--columns does nothing for --format int32, which is one sample after another
npy, rows cut|acquire 0 --start 1,1,1,0 --samples 10 --format npy --columns 3|--samples 10 is not a whole number of rows of 3 (--columns), as --format npy needs
npy, blocks cut|acquire 0 --start 1,1,1,0 --samples 9 --format npy --columns 3 --block 100|--block 100 is not a whole number of rows of 3 (--columns), as --format npy needs
EOF
while IFS='|' read -r name args message; do
    # shellcheck disable=SC2086
    tool bad $args
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: one line" err_is bad "orvelo: $message; run 'orvelo acquire --help'"
done <<'EOF'
option without value|acquire 0 --start 1,1,1,0 --samples 1 --range|--range needs a value
force to standard output|acquire 0 --start 1,1,1,0 --samples 1 -o - --force|--force does nothing for standard output
npy to standard output until stopped|acquire 0 --start 1,1,1,0 --continuous --format npy|--format npy to standard output needs --samples N alone: its header, written first, counts the rows
EOF
tool bad acquire 0 --start 1,1,1,0 --samples 1 --output ''
check "bad command line: empty file name" status_is 2 bad
check "bad command line: empty file name: one line" err_is bad \
    "orvelo: --output is empty: give a file name, or - for standard output; run 'orvelo acquire --help'"
check "-o -: no file named -" [ ! -e - ]

finish
