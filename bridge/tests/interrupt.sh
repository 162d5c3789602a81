#!/bin/bash
# Ctrl+C during a fetch of a program that handles Ctrl+C itself, in-process
# (32-bit) and through the bridge (64-bit): both must keep their boards.
#   interrupt.sh PROGRAM32 PROGRAM64 WORK WINE_RUN...
# Each runs on a terminal of its own (script): under Wine only a program
# started on a terminal has a console that the processes it starts share, as
# a console program's have on Windows. The program sends the Ctrl+C itself
# and writes its report to a file, since the terminal holds the console's
# drawing.
set -uo pipefail
program32=$1 program64=$2 work=$3
shift 3
wine_run=("$@")
if ! command -v script >/dev/null; then
    echo "interrupt.sh: needs script (bsdutils)" >&2
    exit 1
fi
mkdir -p "$work" && cd "$work" || exit 1

# NAME PROGRAM: passes when the program ran to its end and passed; its report
# is NAME.txt, what it drew on its terminal NAME.terminal.
run() {
    rm -f "$1.txt" "$1.terminal"
    local command status
    command=$(printf '%q ' "${wine_run[@]}" "$2" "$1.txt")
    # The program's own waits end long before this limit.
    SHELL=/bin/bash timeout -k 10 90 script -qec "$command" /dev/null </dev/null >"$1.terminal" 2>&1
    status=$?
    echo "== $1 (exit status $status)"
    if [ -f "$1.txt" ]; then tr -d '\r' <"$1.txt"; else echo "(no report)"; fi
    [ "$status" -eq 0 ] && tr -d '\r' <"$1.txt" | tail -n 1 | grep -qx 'result: pass'
}

if ! run in-process "$program32"; then
    echo "interrupt.sh: the program loses its boards to Ctrl+C even in-process;" \
         "the terminal or Wine does not deliver Ctrl+C as this test needs (see $work)" >&2
    exit 1
fi
if ! run bridged "$program64"; then
    echo "interrupt.sh: through the bridge the program loses its boards to Ctrl+C, where" \
         "in-process it keeps them (the steps marked 'expected' above; see $work)" >&2
    exit 1
fi
