#!/bin/bash
# orvelo.exe needs nothing at run time but system DLLs and ORVELO.dll:
#   imports_test.sh OBJDUMP EXE
set -euo pipefail
dlls=$("$1" -p "$2" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort -f)
echo "$dlls"
allowed='^(ORVELO\.dll|KERNEL32\.dll|msvcrt\.dll|VERSION\.dll|WS2_32\.dll|MSWSOCK\.dll|SHELL32\.dll|USER32\.dll|ADVAPI32\.dll|api-ms-win-[a-z0-9-]+\.dll)$'
if grep -viE "$allowed" <<<"$dlls"; then
    echo "$2 imports the DLLs above, which are neither system DLLs nor ORVELO.dll" >&2
    exit 1
fi
grep -qx ORVELO.dll <<<"$dlls"
