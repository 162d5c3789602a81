# What the tool's test scripts share; sourced by each with its arguments:
#   SCRIPT WORK BUILD_DIR WINE_RUN...
# orvelo.exe as its users run it: the real executable under Wine, beside the
# simulated-board DLL.
set -uo pipefail
work=$1 build=$2
shift 2
wine_run=("$@")
sim=$build/sim
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
unset ORVELO_SIM_BOARDS ORVELO_SIM_FAULTS ORVELO_SIM_TRACE ORVELO_SIM_PACE
# Arguments reach Wine's wide command line through the locale.
export LC_ALL=C.UTF-8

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
finish() { # the last line of every script
    echo "$(basename "$0" .sh): $passed passed, $failed failed"
    [ "$failed" = 0 ]
}
same() { # EXPECTED-FILE ACTUAL-FILE
    cmp -s "$1" "$2" || { diff -u "$1" "$2" | head -20 >&2; return 1; }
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
# launch NAME ARGS...: the same through the console launcher (launch.cpp).
launch() {
    local name=$1
    shift
    "${wine_run[@]}" "$build/bin/orvelo_launch.exe" "$@" >"$name.out" 2>"$name.err" </dev/null
    status=$?
    sed -i 's/\r$//' "$name.err" "$name.out"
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
err_is() { # NAME LINES...: standard error is these lines
    [ "$(cat "$1.err")" = "$(printf '%s\n' "${@:2}")" ] || {
        echo "$1: standard error was:" >&2
        cat "$1.err" >&2
        echo "expected:" >&2
        printf '%s\n' "${@:2}" >&2
        return 1
    }
}
has_line() { # NAME LINE: standard error has that line
    grep -qxF -- "$2" "$1.err" || {
        echo "$1: no line '$2' on standard error:" >&2
        cat "$1.err" >&2
        return 1
    }
}
csv_values() { tail -n +2 "$1" | tr ',' '\n'; }
# closed TRACE BOARD: the board's last open or close in the simulated-board
# trace is a close, or the board was never there.
closed() {
    local last
    last=$(grep -E "^[0-9.]+ board $2 (open|close)$" "$1" | tail -n 1 | cut -d' ' -f2-)
    [ -z "$last" ] || [ "$last" = "board $2 close" ] || {
        echo "board $2 left open; the trace ends:" >&2
        tail -n 3 "$1" >&2
        return 1
    }
}
# untouched TRACE: no exchange and no open, so nothing was called.
untouched() { ! grep -q ' board ' "$1" 2>/dev/null; }
# no_partial: no temporary file left behind.
no_partial() { ! compgen -G '*.partial' >/dev/null; }
# delivered TRACE BOARD FILE FORMAT: FILE holds exactly the samples of the
# board's fetches in the simulated-board trace (delivered.py).
delivered() { "${ORVELO_PYTHON:-python3}" "$source_dir/tools/tests/delivered.py" "$@" >/dev/null; }
