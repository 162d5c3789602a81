#!/bin/bash
# Builds tests/package/msvc_client.c as the other common Windows compiler's
# toolchain would (clang for its target, lld-link, ORVELO.lib), checks that it
# imports the exports by their undecorated names, and runs it under Wine
# beside the given ORVELO.dll, or in a copy of the given folder (the 64-bit
# bridge with its host and 32-bit library):
#   msvc_client_test.sh WORK ARCH CLANG LLD_LINK OBJDUMP SOURCE_DIR ORVELO_LIB DLL|FOLDER WINE_RUN...
# ARCH is i686 or x86_64.
set -euo pipefail
work=$1 arch=$2 clang=$3 lld_link=$4 objdump=$5 source=$6 lib=$7 runtime=$8
shift 8
rm -rf "$work"
mkdir -p "$work"
"$clang" --target="$arch-pc-windows-msvc" -std=c89 -pedantic -Wall -Wextra -Werror -O2 \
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

if [ -d "$runtime" ]; then
    cp "$runtime/ORVELO.dll" "$runtime/orvelo_host32.exe" "$runtime/ORVELO32.dll" "$work/"
else
    cp "$runtime" "$work/ORVELO.dll"
fi
"$@" "$work/client.exe" && exit 0
echo "client.exe failed at step $?; see tests/package/msvc_client.c" >&2
exit 1
