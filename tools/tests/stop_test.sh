#!/bin/bash
# Stops that answer: Ctrl+C once and twice, during a fetch and during a call
# that hangs, records until stopped or for a time, a closed pipe. Each ends
# with status 4 (a time limit with 0), the board stopped and closed where the
# library allows it, and every sample fetched in the file.
#   stop_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"
first_line='orvelo: stopping after the current fetch \(up to [0-9]+ s\); Ctrl\+C again abandons it'
samples_in() { # NAME FILE: the count of the summary line
    sed -n "s/^orvelo: \([0-9]*\) samples in [0-9.]* s ([0-9.]* MS\/s) to $2\$/\1/p" "$1.err"
}

# --- Ctrl+C between fetches: the current one finishes, every sample is kept -------
for amount in "--samples 1000000000" "--samples 0" --continuous; do
    name="Ctrl+C, $amount"
    # shellcheck disable=SC2086
    ORVELO_SIM_TRACE=int.trace launch int interrupt 'int.csv.{pid}.partial' 1000000 \
        "$sim/orvelo.exe" acquire 0 --start 1000,1,1,0 $amount --block 50000 --output int.csv
    check "$name" status_is 4 int
    check "$name: answers at once" grep -qxE "$first_line" int.err
    check "$name: says so" has_line int "orvelo: board 0: interrupted; sampling stopped and the board closed"
    fetched=$(samples_in int int.csv)
    check "$name: a summary" [ -n "$fetched" ]
    check "$name: whole blocks" [ $((${fetched:-1} % 50000)) = 0 ]
    direct int 0 "${fetched:-1}" 50000 -1 1000 1 1 0 1 0
    check "$name: every fetched sample in the file" same int.expected <(csv_values int.csv)
    check "$name: the samples the board delivered" delivered int.trace 0 int.csv csv
    check "$name: sampling stopped" grep -q '^[0-9.]* board 0 Cmd_Stop_Adc 40 00 -> 01 00$' int.trace
    check "$name: board closed" closed int.trace 0
    check "$name: the metadata says so" grep -q '"ended": "interrupted"' int.csv.json
    check "$name: no temporary file left" no_partial
    rm -f int.csv int.csv.json
done

# --- Ctrl+C while a fetch hangs: the first answers at once; the fetch ends
# (here after 3 s) and the board is stopped and closed; a second abandons it.
# The second fetch hangs: the file holds the first. ---------------------------------
printf 'yesterday\n' >hung.before
direct hung 0 65536 65536 -1 1 1 1 0 1 0
# PRESSES|FAULT|ENDING|LINES
while IFS='|' read -r presses fault ending lines; do
    name="Ctrl+C x$presses during a hung fetch"
    cp hung.before hung.csv
    rm -f hung.trace
    ORVELO_SIM_FAULTS=$fault ORVELO_SIM_TRACE=hung.trace launch hung interrupt-hung hung.trace \
        Cmd_Get_Datas 1 "$presses" hung.err \
        "$sim/orvelo.exe" acquire 0 --start 1,1,1,0 --continuous -o hung.csv --force
    check "$name" status_is 4 hung
    check "$name: the first line while the fetch still hangs" grep -qx 'answered while running' hung.out
    check "$name: the first line" grep -qxE "$first_line" hung.err
    IFS='^' read -ra want <<<"$lines"
    for line in "${want[@]}"; do
        check "$name: '$line'" has_line hung "orvelo: $line"
    done
    check "$name: the fetched block in the file" same hung.expected <(csv_values hung.csv)
    check "$name: the samples the board delivered" delivered hung.trace 0 hung.csv csv
    check "$name: the metadata says how it ended" grep -q "\"ended\": \"$ending\"" hung.csv.json
    check "$name: no temporary file left" no_partial
done <<'EOF'
1|0:timeout=3000@4|interrupted|board 0: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could not be read or came back short^board 0: interrupted; sampling stopped and the board closed
2|0:timeout=120000@4|abandoned|abandoning the fetch under way^board 0: the call under way was abandoned; the board is stopped and closed only if it returns before the program ends
EOF
# The board of a fetch that ended by itself is stopped and closed.
rm -f hung.trace
ORVELO_SIM_FAULTS=0:timeout=2000@4 ORVELO_SIM_TRACE=hung.trace launch hung interrupt-hung hung.trace \
    Cmd_Get_Datas 1 1 hung.err "$sim/orvelo.exe" acquire 0 --start 1,1,1,0 --continuous -o hung2.csv
check "Ctrl+C x1 during a hung fetch: sampling stopped" grep -q 'board 0 Cmd_Stop_Adc' hung.trace
check "Ctrl+C x1 during a hung fetch: board closed" closed hung.trace 0

# The other commands: a call that hangs, then Ctrl+C once or twice.
for presses in 1 2; do
    name="port, Ctrl+C x$presses during a hung write"
    rm -f port.trace
    ORVELO_SIM_FAULTS=0:timeout=3000@1 ORVELO_SIM_TRACE=port.trace launch port interrupt-hung \
        port.trace 'board 0 open' 2 "$presses" port.err "$sim/orvelo.exe" port 0 5
    check "$name" status_is 4 port
    check "$name: the first line while the call still hangs" grep -qx 'answered while running' port.out
    check "$name: the first line" grep -qxE \
        'orvelo: stopping after the call under way \(up to [0-9]+ s\); Ctrl\+C again stops at once' port.err
    [ "$presses" = 1 ] && check "$name: board closed" closed port.trace 0
done
ORVELO_SIM_TRACE=sample.trace launch sample interrupt-hung sample.trace Cmd_Single_Sample 1 1 \
    sample.err "$sim/orvelo.exe" sample 0 1 --count 5 --interval 60000
check "sample, Ctrl+C in its pause" status_is 4 sample
check "sample, Ctrl+C in its pause: says so" has_line sample "orvelo: board 0: interrupted; the board is closed"
check "sample, Ctrl+C in its pause: board closed" closed sample.trace 0

# --- for a time, at a pace of 25 ms a block --------------------------------------
ORVELO_SIM_PACE=5.24288 ORVELO_SIM_TRACE=duration.trace tool duration acquire 1 --start 1,1,1,0 \
    --duration 2s --format raw16 -o duration.bin
check "--duration 2s" status_is 0 duration
seconds=$(sed -n 's/^orvelo: [0-9]* samples in \([0-9.]*\) s .*/\1/p' duration.err)
fetched=$(stat -c %s duration.bin)
check "--duration 2s: two seconds at least" awk -v s="${seconds:-0}" 'BEGIN { exit !(s >= 2.0) }'
check "--duration 2s: whole blocks" [ $((fetched % 131072)) = 0 ]
check "--duration 2s: as many fetches as blocks" \
    [ "$(grep -c Cmd_Get_Datas duration.trace)" = $((fetched / 131072)) ]
check "--duration 2s: the metadata" grep -q '"duration_s": 2' duration.bin.json
check "--duration 2s: the samples the board delivered" delivered duration.trace 1 duration.bin raw16
check "--duration 2s: board closed" closed duration.trace 1

# --- the program reading standard output goes away -------------------------------
ORVELO_SIM_TRACE=pipe.trace "${wine_run[@]}" "$sim/orvelo.exe" acquire 0 --start 1,1,1,0 \
    --continuous --format raw16 2>pipe.err </dev/null | head -c 1000 >pipe.raw
status=${PIPESTATUS[0]}
sed -i 's/\r$//' pipe.err
check "closed pipe" status_is 4 pipe
check "closed pipe: its own line" grep -qxE \
    'orvelo: standard output was closed by the program reading it after [0-9]+ samples; stopped as after Ctrl\+C' pipe.err
check "closed pipe: sampling stopped" grep -q 'board 0 Cmd_Stop_Adc' pipe.trace
check "closed pipe: board closed" closed pipe.trace 0
direct pipe 0 500 500 -1 1 1 1 0 1 0
check "closed pipe: what the reader took" same pipe.expected <(od -An -v -tu2 -w2 pipe.raw | tr -d ' ')
check "closed pipe: the samples the board delivered" delivered --prefix pipe.trace 0 pipe.raw raw16

finish
