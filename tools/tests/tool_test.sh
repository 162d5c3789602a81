#!/bin/bash
# orvelo.exe as its users run it: the real executable under Wine, beside the
# simulated-board DLL (and once beside the real one, which finds no driver).
#   tool_test.sh WORK BUILD_DIR WINE_RUN...
set -uo pipefail
work=$1 build=$2
shift 2
wine_run=("$@")
sim=$build/sim
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
unset ORVELO_SIM_BOARDS ORVELO_SIM_FAULTS ORVELO_SIM_TRACE ORVELO_SIM_PACE

passed=0 failed=0
check() { # NAME CONDITION...: counts one check
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name" >&2
    fi
}
same() { # EXPECTED-FILE ACTUAL-FILE
    diff -u "$1" "$2" >&2
}

# tool NAME ARGS...: runs the tool beside the simulated DLL; its output in
# NAME.out and NAME.err, its status in $status. Messages end in CR LF on
# Windows; the samples that acquire writes are bytes as they are.
tool() {
    local name=$1
    shift
    "${wine_run[@]}" "${exe:-$sim/orvelo.exe}" "$@" >"$name.out" 2>"$name.err" </dev/null
    status=$?
    sed -i 's/\r$//' "$name.err"
    [ "${1:-}" = acquire ] || sed -i 's/\r$//' "$name.out"
}
# direct NAME ARGS...: what a plain program fetches (tests/direct_fetch.c).
direct() {
    local name=$1
    shift
    "${wine_run[@]}" "$sim/orvelo_direct_fetch.exe" "$@" >"$name.expected" </dev/null ||
        echo "FAIL: direct_fetch $*" >&2
}
status_is() { # WANT NAME
    [ "$status" = "$1" ] || {
        echo "$2: status $status, expected $1; standard error:" >&2
        cat "$2.err" >&2
        return 1
    }
}
err_is() { # NAME LINE: standard error is that one line
    [ "$(cat "$1.err")" = "$2" ] || {
        echo "$1: standard error was:" >&2
        cat "$1.err" >&2
        echo "expected: $2" >&2
        return 1
    }
}
csv_values() { tail -n +2 "$1" | tr ',' '\n'; }
# closed TRACE BOARD: the board's last open or close in the simulated-board
# trace is a close.
closed() {
    [ "$(grep -E "^[0-9.]+ board $2 (open|close)$" "$1" | tail -n 1 | cut -d' ' -f2-)" = "board $2 close" ]
}
# untouched TRACE: no exchange and no open, so nothing was called.
untouched() { ! grep -q ' board ' "$1" 2>/dev/null; }

# --- version and help --------------------------------------------------------
tool version --version
check "--version" status_is 0 version
check "--version prints the version" grep -qE '^orvelo [0-9]+\.[0-9]+\.[0-9]+$' version.out
for command in "" list info sample port acquire; do
    tool help $command --help
    check "help of '$command'" status_is 0 help
    check "help of '$command' shows the usage" grep -q "^Usage: .*orvelo $command" help.out
done
tool help acquire --help
for flag in --pattern --word --nibble --range --start --samples --output --format --columns; do
    check "acquire --help names $flag" grep -q -- "$flag" help.out
done

# --- list ----------------------------------------------------------------------
tool list list
check "list" status_is 0 list
check "list: boards 0 and 1" same <(printf 'board 0: status word 0x0100\nboard 1: status word 0x0100\n') list.out
check "list: nothing on standard error" [ ! -s list.err ]

ORVELO_SIM_BOARDS=0,1,5 tool list list
check "list 0,1,5" status_is 0 list
check "list 0,1,5: three boards" same <(printf 'board %d: status word 0x0100\n' 0 1 5) list.out

ORVELO_SIM_BOARDS=none tool list list
check "list none" status_is 16 list
check "list none: why" err_is list \
    "boards 0-15: Orvelo_Device_Open gave 6: no board of the model is attached, or none reports a board ID 0-15"
check "list none: nothing listed" [ ! -s list.out ]

ORVELO_SIM_BOARDS=$(seq -s, 0 16) tool list list
check "list seventeen" status_is 14 list
check "list seventeen: why" err_is list \
    "boards 0-15: Orvelo_Device_Open gave 4: the driver reports more than 16 boards of the model"

exe=$build/bin/orvelo.exe tool list list
check "list beside the real DLL" status_is 12 list
check "list beside the real DLL: no driver" err_is list \
    "boards 0-15: Orvelo_Device_Open gave 2: the kernel driver (WinDriver) was not there when ORVELO.dll was loaded, or cannot be opened"

# --- info and port -------------------------------------------------------------
tool info info 1
check "info" status_is 0 info
sed -i 's/^\(library: *\).*\\\(sim\\ORVELO\.dll\)$/\1...\\\2/' info.out
version=$(sed -n 's/^#define ORVELO_VERSION_STRING "\(.*\)"$/\1/p' "$(dirname "$0")/../../include/orvelo.h")
check "info: golden" same - info.out <<EOF
library:     ...\\sim\\ORVELO.dll
version:     $version
description: ORVELO simulated boards (no hardware)
boards:      simulated (for development; never ship this DLL)
board:       1
status word: 0x0100
port:        0x00
EOF

exe=$build/bin/orvelo.exe tool info info 0
check "info beside the real DLL" status_is 12 info
check "info beside the real DLL: says it is the real one" \
    grep -qx 'boards:      real (through the WinDriver kernel driver)' info.out
check "info beside the real DLL: its path" grep -q '^library: .*\\bin\\ORVELO\.dll$' info.out

tool info info 3
check "info of a board that is not there" status_is 16 info
check "info of a board that is not there: why" err_is info \
    "board 3: Orvelo_Device_Open gave 6: no attached board reports this board ID"

tool port port 1
check "port read" status_is 0 port
check "port read: golden" same <(echo 'port 0x00 = 0 = 0b00000000') port.out
tool port port 1 0xA5
check "port write" status_is 0 port
check "port write: read back" same <(echo 'port 0xA5 = 165 = 0b10100101') port.out
tool port port 0 200
check "port write, decimal" same <(echo 'port 0xC8 = 200 = 0b11001000') port.out

# --- sample --------------------------------------------------------------------
tool sample sample 0 3 --count 4 --range 2 --interval 5
check "sample" status_is 0 sample
check "sample: four values 0-65535" \
    bash -c '[ $(grep -cxE "[0-9]{1,5}" sample.out) = 4 ] && awk "\$1 > 65535 { exit 1 }" sample.out'
tool sample1 sample 1 0
check "sample once" bash -c '[ $(wc -l <sample1.out) = 1 ]'

# --- acquire: the file holds what a plain program fetches ------------------------
# Same board, same calls, same blocks: the simulated boards deliver the same
# data on every load.
for n in 1 65536 1000000; do
    tool acquire acquire 1 --pattern 0,3,5,7 --word 2 --nibble 1 --range 1 \
        --start 1000,1,1,0 --samples $n --output acquire.csv
    check "acquire $n" status_is 0 acquire
    direct acquire 1 $n 65536 1 1000 1 1 0 2 1 0 3 5 7
    check "acquire $n: CSV header" [ "$(head -n1 acquire.csv)" = sample ]
    check "acquire $n: CSV values as fetched" same acquire.expected <(csv_values acquire.csv)
    check "acquire $n: nothing on standard error" [ ! -s acquire.err ]
done

# Every format, to standard output and to a file, with the board keeping its
# pattern and range.
direct formats 0 100000 65536 -1 1 65536 3 2 1 0
tool raw16 acquire 0 --start 1,65536,3,2 --samples 100000 --format raw16
check "raw16" status_is 0 raw16
check "raw16: 16-bit little-endian" same formats.expected <(od -An -v -tu2 -w2 raw16.out | tr -d ' ')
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

# --- bad command lines: the usage, status 2, nothing called ------------------------
while IFS='|' read -r name args message; do
    rm -f bad.trace
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=bad.trace tool bad $args --output never.csv
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: nothing called" untouched bad.trace
    check "bad command line: $name: message" grep -qF "orvelo: $message" bad.err
    check "bad command line: $name: usage" grep -q '^Usage:' bad.err
    check "bad command line: $name: no output file" [ ! -e never.csv ]
done <<'EOF'
no board|acquire|BOARD is required
unknown option|acquire 0 --start 1,1,1,0 --samples 1 --frobnicate|The following argument was not expected: --frobnicate
board out of range|acquire 16 --start 1,1,1,0 --samples 1|BOARD 16 is outside 0-15 (Orvelo_Device_Open)
board not a number|acquire x --start 1,1,1,0 --samples 1|BOARD 'x' is not a number
start missing|acquire 0 --samples 1|--start is required
start three values|acquire 0 --start 1,1,1 --samples 1|--start takes four numbers A,B,C,MODE, not '1,1,1'
start value 0|acquire 0 --start 0,1,1,0 --samples 1|--start value 0 is outside 1-65536 (Orvelo_Start_Adc)
start value 65537|acquire 0 --start 1,65537,1,0 --samples 1|--start value 65537 is outside 1-65536 (Orvelo_Start_Adc)
start mode 3|acquire 0 --start 1,1,1,3 --samples 1|--start MODE 3 is outside 0-2 (Orvelo_Start_Adc)
samples 0|acquire 0 --start 1,1,1,0 --samples 0|--samples 0 is below 1
samples missing|acquire 0 --start 1,1,1,0|--samples is required
range 4|acquire 0 --start 1,1,1,0 --samples 1 --range 4|--range 4 is outside 0-3 (Orvelo_Set_Range)
nine entries|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1,2,3,4,5,6,7,8,9|--pattern's number of entries 9 is outside 1-8 (Orvelo_Set_Pattern)
entry not a number|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1,,2|--pattern '1,,2' is not a list of numbers
word 0|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1 --word 0|--word 0 is outside 1-65536 (Orvelo_Set_Pattern)
nibble 9|acquire 0 --start 1,1,1,0 --samples 1 --pattern 1 --nibble 9|--nibble 9 is outside 0-8 (Orvelo_Set_Pattern)
word without pattern|acquire 0 --start 1,1,1,0 --samples 1 --word 2|--word and --nibble go with --pattern
block 65537|acquire 0 --start 1,1,1,0 --samples 1 --block 65537|--block 65537 is outside 1-65536 (Orvelo_Get_Datas)
columns 0|acquire 0 --start 1,1,1,0 --samples 1 --columns 0|--columns 0 is outside 1-65536
format|acquire 0 --start 1,1,1,0 --samples 1 --format xml|--format: xml not in {csv,raw16,int32}
octal is not hex|acquire 0 --start 1,1,1,0 --samples 0x|--samples '0x' is not a number
EOF
# Those of the other commands (no --output there).
while IFS='|' read -r name args message; do
    rm -f bad.trace
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=bad.trace tool bad $args
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: nothing called" untouched bad.trace
    check "bad command line: $name: message" grep -qF "orvelo: $message" bad.err
    check "bad command line: $name: usage" grep -q '^Usage:' bad.err
done <<'EOF'
nothing||A subcommand is required
no such command|frobnicate|'frobnicate' is not a command (list, info, sample, port, acquire)
info without board|info|BOARD is required
channel 8|sample 0 8|CHANNEL 8 is outside 0-7 (Orvelo_Single_Sample)
sample range|sample 0 1 --range -1|--range -1 is outside 0-3 (Orvelo_Set_Range)
sample count 0|sample 0 1 --count 0|--count 0 is below 1
port 256|port 0 256|VALUE 256 is outside 0-255 (Orvelo_Pio_Write)
port 0x100|port 0 0x100|VALUE 256 is outside 0-255 (Orvelo_Pio_Write)
EOF

tool nodir acquire 0 --start 1,1,1,0 --samples 1 --output no/such/dir/x.csv
check "output that cannot be opened" status_is 3 nodir
check "output that cannot be opened: why" grep -q '^orvelo: cannot open no/such/dir/x.csv for writing: ' nodir.err

# --- Ctrl+C: the current fetch finishes, every fetched sample is in the file ----------
ORVELO_SIM_TRACE=interrupted.trace "${wine_run[@]}" "$build/bin/orvelo_launch.exe" interrupt interrupted.csv 1000000 \
    "$sim/orvelo.exe" acquire 0 --start 1000,1,1,0 --samples 1000000000 --block 50000 \
    --output interrupted.csv >interrupted.out 2>interrupted.err </dev/null
status=$?
sed -i 's/\r$//' interrupted.err
check "Ctrl+C" status_is 4 interrupted
fetched=$(sed -n 's/^board 0: interrupted after \([0-9]*\) of 1000000000 samples; every one fetched is in interrupted.csv$/\1/p' interrupted.err)
check "Ctrl+C: says so" [ -n "$fetched" ]
check "Ctrl+C: whole blocks" [ $((${fetched:-1} % 50000)) = 0 ]
direct interrupted 0 "${fetched:-1}" 50000 -1 1000 1 1 0 1 0
check "Ctrl+C: every fetched sample in the file" same interrupted.expected <(csv_values interrupted.csv)
check "Ctrl+C: sampling stopped" grep -q '^[0-9.]* board 0 Cmd_Stop_Adc 40 00 -> 01 00$' interrupted.trace
check "Ctrl+C: board closed" closed interrupted.trace 0

# --- a board that fails: the message names the call, the file holds every block
# fetched before it, the board is closed ------------------------------------------
# NAME|BOARD|FAULTS|STATUS|SAMPLES IN THE FILE|ERROR LINE; the board's exchanges
# after its open: pattern, range, start, then one per block.
while IFS='|' read -r name board faults want kept line; do
    rm -f fault.trace
    ORVELO_SIM_FAULTS=$faults ORVELO_SIM_TRACE=fault.trace tool fault acquire "$board" \
        --pattern 0,1,2 --range 2 --start 500,2,1,1 --samples 1000000 --output fault.csv
    check "$name" status_is "$want" fault
    check "$name: the failing call" err_is fault "$line"
    check "$name: board closed" closed fault.trace "$board"
    if [ "$kept" = none ]; then
        check "$name: no sample, no file content" [ ! -s fault.csv ]
    else
        direct fault "$board" "$kept" 65536 2 500 2 1 1 1 0 0 1 2
        check "$name: the blocks before it in the file" same fault.expected <(csv_values fault.csv)
    fi
done <<'EOF'
refused at start|0|0:refuse=start|23|none|board 0: Orvelo_Start_Adc gave 3: the board refused the command
unplugged at block 3|1|1:unplug@6|22|131072|board 1: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could not be read or came back short
short response at block 2|0|0:short@5|22|65536|board 0: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could not be read or came back short
range not answered|1|1:timeout@2|22|none|board 1: Orvelo_Set_Range gave 2: the request could not be sent, or the response could not be read
EOF

ORVELO_SIM_FAULTS='0:short' ORVELO_SIM_TRACE=fault.trace tool fault info 0
check "info, short responses" status_is 22 fault
check "info, short responses: the failing call" err_is fault \
    "board 0: Orvelo_Get_Status gave 2: the request could not be sent, or the response could not be read or came back short"
check "info, short responses: board closed" closed fault.trace 0
ORVELO_SIM_FAULTS='1:refuse=single' tool fault sample 1 2
check "sample refused" status_is 23 fault
check "sample refused: the failing call" err_is fault \
    "board 1: Orvelo_Single_Sample gave 3: the board refused the command"

echo "tool: $passed passed, $failed failed"
[ "$failed" = 0 ]
