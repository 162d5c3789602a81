#!/bin/bash
# The zip as a user meets it: made by CPack, unpacked into an empty folder,
# the example built (from the zip's root, from examples/, and against import
# libraries made from lib/ORVELO.def and lib64/ORVELO.def) and run under Wine
# beside the simulated-board DLL; the licence and notices the repository's;
# every binary stripped, its debug file in the debug zip, its image base the
# guide's, and no path of the build machine in either zip:
#   package_test.sh CPACK BUILD_DIR WORK VERSION SOURCE_DIR CC DLLTOOL LLVM_DLLTOOL
#                   OBJDUMP ADDR2LINE WINE_RUN...
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 source=$5 cc=$6 dlltool=$7 llvm_dlltool=$8
objdump=$9 addr2line=${10}
shift 10
rm -rf "$work"
mkdir -p "$work/out" "$work/user"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.out"
top=orvelo-$version-win32
zip=$work/out/$top.zip debug_zip=$work/out/$top-debug.zip
failed=0
fail() {
    echo "$*" >&2
    failed=1
}
# cpack names both zips it wrote, as the README says.
for written in "$zip" "$debug_zip"; do
    grep -qxF "CPack: - package: $written generated." "$work/cpack.out" ||
        fail "cpack did not name $written: $(cat "$work/cpack.out")"
done

expected="$top/CHANGELOG.md
$top/LICENSE
$top/THIRD-PARTY-NOTICES
$top/bin/ORVELO.dll
$top/bin/libgcrypt-20.dll
$top/bin/libgpg-error-0.dll
$top/bin/orvelo.exe
$top/bin64/ORVELO.dll
$top/bin64/ORVELO32.dll
$top/bin64/orvelo_host32.exe
$top/bindings/csharp/Orvelo.cs
$top/bindings/labview/orvelo-labview.md
$top/bindings/python/orvelo-$version-py3-none-win32.whl
$top/bindings/python/orvelo-$version-py3-none-win_amd64.whl
$top/bindings/python/orvelo/__init__.py
$top/bindings/python/orvelo/board.py
$top/bindings/python/orvelo/errors.py
$top/bindings/python/orvelo/py.typed
$top/bindings/python/orvelo/raw.py
$top/bindings/python/orvelo/recording.py
$top/bindings/vba/Orvelo.bas
$top/examples/acquire.c
$top/images/panel.png
$top/include/orvelo.h
$top/lib/ORVELO.def
$top/lib/ORVELO.lib
$top/lib/libORVELO.dll.a
$top/lib64/ORVELO.def
$top/lib64/ORVELO.lib
$top/lib64/libORVELO.dll.a
$top/sim/ORVELO.dll
$top/sim/libgcrypt-20.dll
$top/sim/libgpg-error-0.dll
$top/sim/orvelo.exe
$top/sim64/ORVELO.dll
$top/sim64/ORVELO32.dll
$top/sim64/orvelo_host32.exe
$top/user-guide.md"
if ! diff -u <(echo "$expected") <(unzip -Z1 "$zip" | grep -v '/$'); then
    fail "$zip does not hold what it should, in sorted order"
fi

unzip -q "$zip" -d "$work/user"
cd "$work/user/$top"
for file in LICENSE THIRD-PARTY-NOTICES; do
    if ! cmp -s "$file" "$source/$file"; then fail "the zip's $file is not the repository's"; fi
done

# The example, each way the guide gives.
run_example() { # EXE WINE_RUN...: run beside sim/ORVELO.dll
    local exe=$1
    shift
    if ! "$@" "$exe" >"$work/output" || ! grep -q "^Acquired 16384 samples" "$work/output"; then
        cat "$work/output" >&2
        fail "$exe, built from $zip, did not acquire"
    fi
}
flags="-std=c89 -pedantic -Wall -Wextra -Werror"
# shellcheck disable=SC2086
"$cc" $flags examples/acquire.c -I include -L lib -lORVELO -o sim/acquire.exe
run_example sim/acquire.exe "$@"
# shellcheck disable=SC2086
(cd examples && "$cc" $flags acquire.c -I ../include -L ../lib -lORVELO -o ../sim/acquire2.exe)
run_example sim/acquire2.exe "$@"
"$dlltool" -k -d lib/ORVELO.def -l "$work/from-def.a"
"$llvm_dlltool" -m i386 -k -d lib/ORVELO.def -l "$work/from-def.lib"
for lib in "$work/from-def.a" "$work/from-def.lib"; do
    # shellcheck disable=SC2086
    "$cc" $flags examples/acquire.c -I include "$lib" -o sim/acquire3.exe
    run_example sim/acquire3.exe "$@"
done
rm -f sim/acquire*.exe

# Every binary stripped, with a debug link to its file in the debug zip, which
# unpacks over the same folder; the link time zero.
unzip -q "$debug_zip" -d "$work/user"
objdump64=${objdump/i686-/x86_64-}
tool_for() { # BINARY TOOL: the binutils TOOL that reads this binary, 32- or 64-bit
    if "$objdump" -f "$1" >/dev/null 2>&1; then echo "${objdump%objdump}$2"; else echo "${objdump64%objdump}$2"; fi
}
while IFS= read -r binary; do
    bin_objdump=$(tool_for "$binary" objdump)
    headers=$("$bin_objdump" -h "$binary")
    if grep -q ' \.debug_' <<<"$headers"; then fail "$binary carries debug sections"; fi
    rm -f "$work/link"
    "$(tool_for "$binary" objcopy)" --dump-section .gnu_debuglink="$work/link" "$binary" \
        "$work/stripped.tmp" 2>/dev/null || true
    link=$(tr '\0' '\n' <"$work/link" 2>/dev/null | head -n1)
    if [ "$link" != "$(basename "$binary").debug" ]; then
        fail "$binary links to '$link', not to its debug file"
    fi
    if [ ! -f "$binary.debug" ]; then fail "the debug zip has no $binary.debug"; fi
    if ! grep -q '^Time/Date.*1970$' <<<"$("$bin_objdump" -p "$binary")"; then
        fail "$binary has a link time in its PE header"
    fi
done < <(find . -iname '*.dll' -o -iname '*.exe' | sort)

# A crash address read back: an export's address in each DLL names that
# function and its source file, through the debug link alone.
for dll in bin/ORVELO.dll sim/ORVELO.dll; do
    dump=$("$objdump" -p "$dll")
    base=$(awk '/^ImageBase/ { print $2 }' <<<"$dump")
    rva=$(awk '/^Export Address Table -- / { t = 1; next }
        t && /\+base\[ *2\]/ { for (i = 1; i < NF; i++) if ($(i + 1) == "Export") print $i; exit }' <<<"$dump")
    where=$("$addr2line" -f -e "$dll" "$(printf '0x%x' $((0x$base + 0x$rva)))")
    if ! grep -q '^Orvelo_Device_Open@4$' <<<"$where" ||
        ! grep -q '^/orvelo/src/api/[a-z_]*\.cpp:[0-9]*' <<<"$where"; then
        fail "$dll: an address in Orvelo_Device_Open reads back as: $where"
    fi
done

# Each binary's image base as the guide's table of them gives it, so that
# addr2line reads a crash offset there; every binary has a row.
guide_bases=$(awk -F'|' '/^## Reading a crash address/ { s = 1; next } /^## / { s = 0 }
    s && $3 ~ /`0x[0-9A-F]+`/ {
        base = $3; gsub(/[ `]/, "", base)
        n = split($2, files, ",")
        for (i = 1; i <= n; i++) { f = files[i]; gsub(/ *\(64-bit\)|[ `]/, "", f); print f, base }
    }' user-guide.md)
while IFS= read -r binary; do
    binary=${binary#./}
    want=$(awk -v f="$binary" '$1 == f { print $2 }' <<<"$guide_bases")
    have=$("$(tool_for "$binary" objdump)" -p "$binary" | awk '/^ImageBase/ { print $2 }')
    if [ -z "$want" ]; then
        fail "user-guide.md gives no image base for $binary"
    elif [ $((want)) != $((0x$have)) ]; then
        fail "$binary: image base 0x$have, the guide says $want"
    fi
done < <(find . -iname '*.dll' -o -iname '*.exe' | sort)

# No path of this machine's build in anything shipped.
if grep -rlF -e "$source" -e "$build" "$work/user"; then
    fail "the files above hold the build's paths"
fi
# The same example as a 64-bit program, beside the simulated 64-bit folder.
"${ORVELO_CC64:-x86_64-w64-mingw32-gcc-posix}" -std=c89 -pedantic -Wall -Wextra -Werror \
    examples/acquire.c -I include -L lib64 -lORVELO -o sim64/acquire.exe
if ! "$@" sim64/acquire.exe >"$work/output64" || ! grep -q "^Acquired 16384 samples" "$work/output64"; then
    cat "$work/output64" >&2
    fail "the 64-bit example built from $zip did not acquire"
fi

# Import libraries made from lib64/ORVELO.def, whose names are undecorated,
# link the 64-bit example, which then runs beside sim64/'s files.
want_exports=$(awk '{ print $1 " " $2 }' "$source/tests/wine/expected_exports.txt")
if ! diff -u <(echo "$want_exports") \
        <(awk '/^LIBRARY ORVELO\.dll$|^EXPORTS$/ { next } { sub(/^@/, "", $2); print $2 " " $1 }' lib64/ORVELO.def |
          sort -n); then
    fail "lib64/ORVELO.def does not list the exports, undecorated, with their ordinals"
fi
"${dlltool/i686-/x86_64-}" -d lib64/ORVELO.def -l "$work/from-def64.a"
"$llvm_dlltool" -m i386:x86-64 -d lib64/ORVELO.def -l "$work/from-def64.lib"
for lib in "$work/from-def64.a" "$work/from-def64.lib"; do
    "${ORVELO_CC64:-x86_64-w64-mingw32-gcc-posix}" -std=c89 -pedantic -Wall -Wextra -Werror \
        examples/acquire.c -I include "$lib" -o sim64/acquire.exe
    if ! "$@" sim64/acquire.exe >"$work/output64" || ! grep -q "^Acquired 16384 samples" "$work/output64"; then
        cat "$work/output64" >&2
        fail "the 64-bit example linked against an import library from lib64/ORVELO.def did not acquire"
    fi
done
rm -f sim64/acquire.exe

# The tool beside each DLL: simulated boards in sim/, no driver in bin/.
if ! "$@" sim/orvelo.exe list >"$work/output" || ! grep -q "^board 0: status word" "$work/output"; then
    cat "$work/output" >&2
    fail "sim/orvelo.exe from $zip lists no board"
fi
if "$@" bin/orvelo.exe info 0 >"$work/output" 2>&1 || ! grep -q "^boards: *real" "$work/output"; then
    cat "$work/output" >&2
    fail "bin/orvelo.exe from $zip does not answer from the real DLL"
fi

# The Python wheels: pip installs each for its platform, with the package as
# the zip has it and the zip's DLLs, byte for byte, where the package looks
# for them first.
for platform in win32 win_amd64; do
    wheel=bindings/python/orvelo-$version-py3-none-$platform.whl
    target=$work/wheel-$platform
    if ! "${ORVELO_PYTHON:-/usr/bin/python3}" -m pip install --quiet --no-index --no-deps --disable-pip-version-check \
            --target "$target" --platform "$platform" --python-version 3.11 --implementation cp \
            --only-binary=:all: "$wheel" >"$work/output" 2>&1; then
        cat "$work/output" >&2
        fail "pip install --target does not install $wheel"
        continue
    fi
    if [ $platform = win32 ]; then bits=""; else bits=64; fi
    pairs="bindings/python/orvelo/__init__.py:orvelo/__init__.py"
    for file in board.py errors.py raw.py recording.py py.typed; do
        pairs="$pairs bindings/python/orvelo/$file:orvelo/$file"
    done
    for kind in bin sim; do
        # Not the tool, nor the DLLs only it loads.
        for dll in $(cd "$kind$bits" && ls -- *.dll *.exe |
                grep -vxE 'orvelo\.exe|libgcrypt-20\.dll|libgpg-error-0\.dll'); do
            pairs="$pairs $kind$bits/$dll:orvelo/$kind/$dll"
        done
    done
    notices="LICENSE:orvelo-$version.dist-info/LICENSE"
    notices="$notices THIRD-PARTY-NOTICES:orvelo-$version.dist-info/THIRD-PARTY-NOTICES"
    for pair in $pairs $notices; do
        if ! cmp -s "${pair%%:*}" "$target/${pair#*:}"; then
            fail "$wheel: ${pair#*:} is not the zip's ${pair%%:*}"
        fi
    done
    extra=$(cd "$target/orvelo" && find . -type f ! -path './__pycache__/*' | sort | wc -l)
    if [ "$extra" != "$(wc -w <<<"$pairs")" ]; then
        fail "$wheel installs $extra files into orvelo/, not the $(wc -w <<<"$pairs") of the zip"
    fi
    found=$(PYTHONPATH=$target PYTHONDONTWRITEBYTECODE=1 "${ORVELO_PYTHON:-/usr/bin/python3}" -c \
        'import orvelo; print(orvelo.dll_path()); print(orvelo.dll_path(simulated=True))' 2>&1)
    if [ "$found" != "$target/orvelo/bin/ORVELO.dll
$target/orvelo/sim/ORVELO.dll" ]; then
        fail "the package installed from $wheel finds its DLLs elsewhere: $found"
    fi
done

exit $failed
