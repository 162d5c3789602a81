#!/bin/bash
# Two clean builds of the same sources in different folders give the same
# bytes: the zips, and every DLL, program and import library both trees made.
# The first tree is build/win32 (scripts/test-all's own); the second is a copy
# of the checkout's files in build/repro/src, of which only what ships is
# built, so the two can run side by side:
#   reproducible.sh build      copy the sources and build the second tree
#   reproducible.sh compare    package both trees and compare
set -euo pipefail
cd "$(dirname "$0")/../.."
repro=build/repro
second=$repro/src

case $1 in
build)
    rm -rf "$repro"
    mkdir -p "$second"
    # The files the first tree was built from: tracked or not ignored, as
    # they are in the working tree now.
    git ls-files -z -co --exclude-standard |
        tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$second"
    # And the page's charting library, which npm installed (.ci/setup).
    cp -r tools/panel/node_modules "$second/tools/panel/"
    cmake --preset win32 -S "$second" >"$repro/configure.log"
    cmake --build "$second/build/win32" --target orvelo_release >"$repro/build.log"
    ;;
compare)
    first=build/win32
    status=0
    # The two trees packaged side by side: each cpack uses one core.
    cpack --config "$first/CPackConfig.cmake" -B "$repro/zips/first" >/dev/null &
    first_cpack=$!
    second_packed=0
    cpack --config "$second/build/win32/CPackConfig.cmake" -B "$repro/zips/second" >/dev/null ||
        second_packed=$?
    wait "$first_cpack"
    [ "$second_packed" = 0 ]
    compared=0
    compare() { # FIRST SECOND
        compared=$((compared + 1))
        if ! cmp -s "$1" "$2"; then
            echo "differs between the two builds: $1 and $2" >&2
            status=1
        fi
    }
    for zip in "$repro"/zips/second/*.zip; do
        compare "$repro/zips/first/${zip##*/}" "$zip"
    done
    while IFS= read -r file; do
        compare "$first/$file" "$second/build/win32/$file"
    done < <(cd "$second/build/win32" &&
        find . -path ./package -prune -o -name CMakeFiles -prune -o -type f \
            \( -iname '*.dll' -o -iname '*.exe' -o -name '*.a' -o -iname '*.lib' \) -print | sort)
    if [ "$compared" -lt 4 ]; then
        echo "only $compared files compared" >&2
        status=1
    fi
    echo "reproducible: $compared files compared"
    exit $status
    ;;
*)
    echo "usage: reproducible.sh build|compare" >&2
    exit 2
    ;;
esac
