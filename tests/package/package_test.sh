#!/bin/bash
# The zip as a user meets it: made by CPack, unpacked into an empty folder,
# the example built against it with MinGW and run under Wine beside the
# simulated-board DLL:
#   package_test.sh CPACK BUILD_DIR WORK VERSION CC WINE_RUN...
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 cc=$5
shift 5
rm -rf "$work"
mkdir -p "$work/out" "$work/user"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
zip=$work/out/orvelo-$version-win32.zip

top=orvelo-$version-win32
expected="$top/README.md
$top/bin/ORVELO.dll
$top/bin/orvelo.exe
$top/examples/acquire.c
$top/include/orvelo.h
$top/lib/ORVELO.def
$top/lib/ORVELO.lib
$top/lib/libORVELO.dll.a
$top/sim/ORVELO.dll
$top/sim/orvelo.exe"
if ! diff -u <(echo "$expected") <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort); then
    echo "$zip does not hold what it should" >&2
    exit 1
fi

unzip -q "$zip" -d "$work/user"
cd "$work/user/$top"
"$cc" -std=c89 -pedantic -Wall -Wextra -Werror examples/acquire.c -I include -L lib -lORVELO \
    -o sim/acquire.exe
if ! "$@" sim/acquire.exe >"$work/output" || ! grep -q "^Acquired 16384 samples" "$work/output"; then
    cat "$work/output" >&2
    echo "the example built from $zip did not acquire" >&2
    exit 1
fi

# The tool beside each DLL: simulated boards in sim/, no driver in bin/.
if ! "$@" sim/orvelo.exe list >"$work/output" || ! grep -q "^board 0: status word" "$work/output"; then
    cat "$work/output" >&2
    echo "sim/orvelo.exe from $zip lists no board" >&2
    exit 1
fi
if "$@" bin/orvelo.exe info 0 >"$work/output" 2>&1 || ! grep -q "^boards: *real" "$work/output"; then
    cat "$work/output" >&2
    echo "bin/orvelo.exe from $zip does not answer from the real DLL" >&2
    exit 1
fi
