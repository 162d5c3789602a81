#!/bin/bash
# Wine tests side by side (cmake/wine-test over cmake/wine-prefix): two runs
# at once, each in a copy of the template that it changes at will without
# the other seeing it, each with its exit code; nothing of a run is left
# when it ends, its temporary folder included. A run that writes into a
# system file it shares with the template through a hard link fails, and the
# next copy comes from a template made anew. With a template of its own, a
# whole copy of the build's, so that the write reaches no other test:
#   wine_prefix_check.sh CMAKE_DIR BUILD_TEMPLATE WORK
set -uo pipefail
cmake_dir=$1 build_template=$2 work=$3
failures=0
fail() {
    echo "wine prefix check: $*" >&2
    failures=$((failures + 1))
}
rm -rf "$work"
mkdir -p "$work"
template=$work/template
trap 'rm -rf "$work"' EXIT
"$cmake_dir/wine-prefix" "$build_template" || exit 1
# Under the template's lock, so that it is not being made anew meanwhile.
flock -s "$build_template.lock" cp -a "$build_template" "$template" || exit 1
"$cmake_dir/wine-prefix" "$template" || exit 1
kernel32=drive_c/windows/syswow64/kernel32.dll
original=$(sha256sum <"$template/$kernel32")

# NAME EXIT_CODE COMMAND: run by wine-test with its prefix in $prefix.
run() {
    local name=$1 code=$2 command=$3
    "$cmake_dir/wine-test" "$template" "$work/$name" bash -c "
        set -u
        prefix=\$1
        export WINEPREFIX=\$prefix WINEDEBUG=-all
        $command
        exit $code" run "$work/$name" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
}
# Each writes a file into its temporary folder and must not see the other's.
side_by_side='
    wine cmd /c "echo x>%TEMP%\\left-by-$$.txt" || exit 90
    sleep 2
    left=$(find "$prefix/drive_c/users" -name "left-by-*" | wc -l)
    [ "$left" -eq 1 ] || exit 91'
run first 0 "$side_by_side" &
run second 3 "$side_by_side" &
wait
status() { cat "$work/$1.status"; }
[ "$(status first)" = 0 ] || fail "a passing run gave $(status first): $(cat "$work/first.out")"
[ "$(status second)" = 3 ] || fail "a run that exited with 3 gave $(status second): $(cat "$work/second.out")"
for name in first second; do
    [ ! -e "$work/$name" ] || fail "the prefix of the $name run is left: $(find "$work/$name" -path '*Temp*')"
    [ ! -e "$work/$name.lock" ] || fail "the lock of the $name run is left"
done

# A 32-bit program's C:\windows\system32 is syswow64, linked from the template.
run writer 0 'wine C:/windows/syswow64/cmd.exe /c "echo x>C:\\windows\\system32\\kernel32.dll"'
[ "$(status writer)" = 1 ] || fail "a run that wrote into the template's kernel32.dll gave $(status writer)"
grep -q "wrote into the template's system files" "$work/writer.out" ||
    fail "the writer's failure does not say why: $(cat "$work/writer.out")"
run reader 0 "sha256sum <\"\$prefix/$kernel32\" >\"$work/read.sha256\""
[ "$(status reader)" = 0 ] || fail "the run after the writer gave $(status reader): $(cat "$work/reader.out")"
[ "$(cat "$work/read.sha256" 2>/dev/null)" = "$original" ] ||
    fail "the run after the writer got a changed kernel32.dll: the template was not made anew"

[ "$failures" -eq 0 ] && echo "wine prefix check: two runs side by side, nothing left, a write into the template caught"
exit $((failures != 0))
