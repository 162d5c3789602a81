#!/bin/bash
# tests/package/msvc_client.c as a 64-bit program of the other common Windows
# toolchain (clang for its target, lld-link, lib64/ORVELO.lib): it must import
# the exports by name, and run in a copy of the simulated 64-bit folder:
#   msvc_client64.sh WORK CLANG LLD_LINK OBJDUMP SOURCE_DIR SIM64_DIR WINE_RUN...
set -euo pipefail
work=$1 clang=$2 lld_link=$3 objdump=$4 source=$5 sim64=$6
shift 6
rm -rf "$work"
mkdir -p "$work"
"$clang" --target=x86_64-pc-windows-msvc -std=c89 -pedantic -Wall -Wextra -Werror -O2 \
    -I "$source/include" -c "$source/tests/package/msvc_client.c" -o "$work/client.obj"
"$lld_link" /nologo /entry:client_entry /subsystem:console /nodefaultlib \
    /out:"$work/client.exe" "$work/client.obj" "$sim64/../lib64/ORVELO.lib"

imports=$("$objdump" -p "$work/client.exe" | awk '
    /^\tDLL Name:/ { dll = $3; next }
    dll == "ORVELO.dll" && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' | sort)
if ! diff -u <(awk '{ print $2 }' "$source/tests/wine/expected_exports.txt" | sort) - <<<"$imports"; then
    echo "client.exe does not import the exports by their names" >&2
    exit 1
fi

cp "$sim64/ORVELO.dll" "$sim64/orvelo_host32.exe" "$sim64/ORVELO32.dll" "$work/"
"$@" "$work/client.exe" && exit 0
echo "client.exe failed at step $?; see tests/package/msvc_client.c" >&2
exit 1
