#!/bin/bash
# orvelo.exe's commands but acquire's recordings: version, help, list, info,
# port, sample, bad command lines, failing boards and settings.
#   tool_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"

# --- version and help --------------------------------------------------------
version=$(sed -n 's/^#define ORVELO_VERSION_STRING "\(.*\)"$/\1/p' "$source_dir/include/orvelo.h")
for flag in --version -V; do
    tool version $flag
    check "$flag" status_is 0 version
    check "$flag: the tool's version first" [ "$(head -n 1 version.out)" = "orvelo $version" ]
    check "$flag: then the answering DLL and its path" \
        grep -qx "ORVELO.dll $version (simulated boards) at .*\\\\sim\\\\ORVELO\\.dll" version.out
done
exe=$build/bin/orvelo.exe tool version --version
check "--version beside the real DLL" \
    grep -qx "ORVELO.dll $version (real boards) at .*\\\\bin\\\\ORVELO\\.dll" version.out
for command in "" list info sample port acquire panel; do
    tool help $command --help
    check "help of '$command'" status_is 0 help
    check "help of '$command' shows the usage" grep -q "^Usage: .*orvelo $command" help.out
done
tool help acquire --help
for flag in --pattern --word --nibble --range --start --samples --continuous --duration \
    --output --force --overwrite --format --columns npy; do
    check "acquire --help names $flag" grep -q -- "$flag" help.out
done

# --- list ----------------------------------------------------------------------
tool version --version
note="orvelo: note: the boards are simulated ones, from $(sed -n 's/.* at //p' version.out)"
ORVELO_SIM_TRACE=list.trace tool list list
check "list" status_is 0 list
check "list: boards 0 and 1" same <(printf 'board 0: status word 0x0100\nboard 1: status word 0x0100\n') list.out
check "list: says the boards are simulated" err_is list "$note"
check "list: board 0 closed" closed list.trace 0
check "list: board 1 closed" closed list.trace 1

ORVELO_SIM_BOARDS=0,1,5 tool list list
check "list 0,1,5" status_is 0 list
check "list 0,1,5: three boards" same <(printf 'board %d: status word 0x0100\n' 0 1 5) list.out

ORVELO_SIM_BOARDS=none tool list list
check "list none" status_is 16 list
check "list none: why" err_is list "$note" \
    "orvelo: boards 0-15: Orvelo_Device_Open gave 6: no board of the model is attached, or none reports a board ID 0-15"
check "list none: nothing listed" [ ! -s list.out ]

ORVELO_SIM_BOARDS=$(seq -s, 0 16) tool list list
check "list seventeen" status_is 14 list
check "list seventeen: why" err_is list "$note" \
    "orvelo: boards 0-15: Orvelo_Device_Open gave 4: the driver reports more than 16 boards of the model"

exe=$build/bin/orvelo.exe tool list list
check "list beside the real DLL" status_is 12 list
check "list beside the real DLL: no driver, and no word of simulated boards" err_is list \
    "orvelo: boards 0-15: Orvelo_Device_Open gave 2: the kernel driver (WinDriver) was not there when ORVELO.dll was loaded, or cannot be opened"

# A simulated-board setting that cannot be used: the DLL's line, and no board.
while IFS='|' read -r variable value line; do
    env "$variable=$value" "${wine_run[@]}" "$sim/orvelo.exe" list >setting.out 2>setting.err </dev/null
    status=$?
    sed -i 's/\r$//' setting.err
    check "$variable=$value refused" status_is 16 setting
    check "$variable=$value: the DLL says why" grep -qxF "$line" setting.err
done <<'EOF'
ORVELO_SIM_PACE|.|ORVELO_SIM_PACE: at 2: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), or 0 for none
ORVELO_SIM_PACE|0.0099|ORVELO_SIM_PACE: at 1: expected a rate in MB/s from 0.01 to 10000 (a decimal number such as 40 or 2.5), or 0 for none
ORVELO_SIM_BOARDS|0,x|ORVELO_SIM_BOARDS: at 3: expected a board ID (0-255)
ORVELO_SIM_FAULTS|0:frob|ORVELO_SIM_FAULTS: at 3: expected a fault kind (refuse, unplug, short, timeout)
EOF

# --- info and port -------------------------------------------------------------
ORVELO_SIM_TRACE=info.trace tool info info 1
check "info" status_is 0 info
check "info: board closed" closed info.trace 1
sed -i 's/^\(library: *\).*\\\(sim\\ORVELO\.dll\)$/\1...\\\2/' info.out
check "info: golden" same - info.out <<EOF
library:     ...\\sim\\ORVELO.dll
version:     $version
description: ORVELO simulated boards (no hardware)
boards:      simulated (for development; never ship this DLL)
board:       1
status word: 0x0100 (sampling off, range 0, pattern of 1)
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
    "orvelo: board 3: Orvelo_Device_Open gave 6: no attached board reports this board ID"

# VALUE|what port prints
while IFS='|' read -r value line; do
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=port.trace tool port port 1 $value
    check "port $value" status_is 0 port
    check "port $value: read back" same <(echo "$line") port.out
    check "port $value: board closed" closed port.trace 1
done <<'EOF'
|port 0x00 = 0 = 0b00000000
0xA5|port 0xA5 = 165 = 0b10100101
200|port 0xC8 = 200 = 0b11001000
0b101|port 0x05 = 5 = 0b00000101
EOF

# --- sample --------------------------------------------------------------------
ORVELO_SIM_TRACE=sample.trace tool sample sample 0 3 --count 4 --range 2 --interval 5
check "sample" status_is 0 sample
check "sample: four values 0-65535" \
    bash -c '[ $(grep -cxE "[0-9]{1,5}" sample.out) = 4 ] && awk "\$1 > 65535 { exit 1 }" sample.out'
check "sample: board closed" closed sample.trace 0
tool sample1 sample 1 0
check "sample once" bash -c '[ $(wc -l <sample1.out) = 1 ]'

# --- bad command lines: one line, status 2, nothing called --------------------------
while IFS='|' read -r name args message; do
    rm -f bad.trace
    command=${args%% *}
    case $command in list | info | sample | port | acquire) ;; *) command= ;; esac
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=bad.trace tool bad $args
    check "bad command line: $name" status_is 2 bad
    check "bad command line: $name: nothing called" untouched bad.trace
    check "bad command line: $name: one line" \
        err_is bad "orvelo: $message; run 'orvelo ${command:+$command }--help'"
done <<'EOF'
nothing||a command is required (list, info, sample, port, acquire, panel)
no such command|frobnicate|'frobnicate' is not a command (list, info, sample, port, acquire, panel)
no such option|--frobnicate|'--frobnicate' is not an option of orvelo itself (list, info, sample, port, acquire, panel)
info without board|info|BOARD is required
info board 16|info 16|BOARD 16 is outside 0-15 (Orvelo_Device_Open)
list with a board|list 0|'0' is not an option or argument of this command
channel 8|sample 0 8|CHANNEL 8 is outside 0-7 (Orvelo_Single_Sample)
sample range|sample 0 1 --range -1|--range -1 is outside 0-3 (Orvelo_Set_Range)
sample count 0|sample 0 1 --count 0|--count 0 is below 1
sample count 1.5|sample 0 1 --count 1.5|--count '1.5' is not a whole number
port 256|port 0 256|VALUE 256 is outside 0-255 (Orvelo_Pio_Write)
port 0x100|port 0 0x100|VALUE 256 is outside 0-255 (Orvelo_Pio_Write)
port 0b2|port 0 0b2|VALUE '0b2' is not a number
port two values|port 0 1 2|'2' is not an option or argument of this command
EOF

# --- boards that fail: the call named in its own words, the board closed ----------
# NAME|FAULTS|STATUS|BOARD|COMMAND|ERROR LINE
while IFS='|' read -r name faults want board args line; do
    rm -f fault.trace
    # shellcheck disable=SC2086
    ORVELO_SIM_FAULTS=$faults ORVELO_SIM_TRACE=fault.trace tool fault $args
    check "$name" status_is "$want" fault
    check "$name: the failing call" err_is fault "orvelo: $line"
    check "$name: board closed" closed fault.trace "$board"
done <<'EOF'
info, short responses|0:short|22|0|info 0|board 0: Orvelo_Get_Status gave 2: the request could not be sent, or the response could not be read or came back short
sample refused|1:refuse=single|23|1|sample 1 2|board 1: Orvelo_Single_Sample gave 3: the board refused the command
sample's range not answered|0:timeout@1|22|0|sample 0 1 --range 1|board 0: Orvelo_Set_Range gave 2: the request could not be sent, or the response could not be read
port write not answered|1:timeout@1|22|1|port 1 7|board 1: Orvelo_Pio_Write gave 2: the request could not be sent, or the response could not be read
port read short|0:short@1|22|0|port 0|board 0: Orvelo_Pio_Read gave 2: the request could not be sent, or the response could not be read or came back short
EOF

finish
