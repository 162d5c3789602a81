#!/bin/bash
# Builds tests/package/msvc_client.c as the other common Windows compiler's
# toolchain would (clang for its target, lld-link, ORVELO.lib), checks that it
# imports the exports by their undecorated names, and runs it under Wine
# beside the given ORVELO.dll:
#   msvc_client_test.sh WORK CLANG LLD_LINK OBJDUMP SOURCE_DIR ORVELO_LIB DLL WINE_RUN...
set -euo pipefail
work=$1 clang=$2 lld_link=$3 objdump=$4 source=$5 lib=$6 dll=$7
shift 7
rm -rf "$work"
mkdir -p "$work"
"$clang" --target=i686-pc-windows-msvc -std=c89 -pedantic -Wall -Wextra -Werror -O2 \
    -I "$source/include" -c "$source/tests/package/msvc_client.c" -o "$work/client.obj"
"$lld_link" /nologo /entry:client_entry /subsystem:console /nodefaultlib \
    /out:"$work/client.exe" "$work/client.obj" "$lib"

imports=$("$objdump" -p "$work/client.exe" | awk '
    /^\tDLL Name:/ { dll = $3; next }
    dll == "ORVELO.dll" && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' | sort)
if ! diff -u <(awk '{ print $2 }' "$source/tests/wine/expected_exports.txt" | sort) - <<<"$imports"; then
    echo "client.exe does not import the exports by their names" >&2
    exit 1
fi

cp "$dll" "$work/ORVELO.dll"
"$@" "$work/client.exe" && exit 0
echo "client.exe failed at step $?; see tests/package/msvc_client.c" >&2
exit 1
