#!/bin/bash
# orvelo.exe needs nothing at run time but system DLLs, ORVELO.dll and the
# checksum's libgcrypt, and every DLL it needs that is not the system's lies
# beside it, with the ones those need in turn:
#   imports_test.sh OBJDUMP EXE
set -euo pipefail
objdump=$1 exe=$2
imports() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort -f; }
system='^(KERNEL32\.dll|msvcrt\.dll|VERSION\.dll|WS2_32\.dll|MSWSOCK\.dll|SHELL32\.dll|USER32\.dll|ADVAPI32\.dll|api-ms-win-[a-z0-9-]+\.dll)$'
dlls=$(imports "$exe")
echo "$dlls"
if grep -viE "$system|^(ORVELO\.dll|libgcrypt-20\.dll)$" <<<"$dlls"; then
    echo "$exe imports the DLLs above, which are neither system DLLs, ORVELO.dll nor libgcrypt's" >&2
    exit 1
fi
grep -qx ORVELO.dll <<<"$dlls"
# Each non-system DLL beside the program, and what it imports (libgcrypt
# needs libgpg-error).
folder=$(dirname "$exe")
todo=$(grep -viE "$system" <<<"$dlls" | grep -vx ORVELO.dll || true) seen=""
while [ -n "$todo" ]; do
    dll=$(head -n1 <<<"$todo") todo=$(tail -n +2 <<<"$todo")
    seen="$seen $dll"
    if [ ! -f "$folder/$dll" ]; then
        echo "$exe needs $dll, which is not beside it" >&2
        exit 1
    fi
    for next in $(imports "$folder/$dll" | grep -viE "$system" || true); do
        case " $seen " in *" $next "*) ;; *) todo=$(printf '%s\n%s' "$todo" "$next" | sed '/^$/d') ;; esac
    done
done
