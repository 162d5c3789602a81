#!/bin/bash
# Compares a DLL's export table (every ordinal and its name, nothing else) and
# the DLLs it imports from with the checked-in lists, and checks where its
# three driver calls come from:
#   check_pe_tables.sh OBJDUMP DLL EXPECTED_EXPORTS EXPECTED_IMPORTS imported|bound|none
# imported: the real DLL takes CreateFileA, DeviceIoControl and CloseHandle
# from KERNEL32.dll; bound: the simulated-board DLL imports none of them, nor
# FlushInstructionCache, which only the test programs' kernel32 patch uses;
# none: a DLL without driver calls, whose imports are not looked at further.
set -euo pipefail
objdump=$1 dll=$2 expected_exports=$3 expected_imports=$4 driver_calls=$5
dump=$("$objdump" -p "$dll")
status=0

exports=$(awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; table = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
    /^$/ { table = "" }
    table == "eat" && /^\t\[/ {
        gsub(/[][]/, " "); ordinal = base + $1; entries[ordinal] = 1
        if ($0 !~ /Export RVA/) forwarded[ordinal] = 1
    }
    table == "names" && /^\t\[/ { gsub(/[][]/, " "); names[base + $1] = names[base + $1] $2 }
    END {
        for (o in entries) {
            line = o " " (o in names ? names[o] : "(no name)")
            if (o in forwarded) line = line " (forwarded)"
            print line
        }
        for (o in names) if (!(o in entries)) print o " " names[o] " (no entry)"
    }' <<<"$dump" | sort -n)
if ! diff -u "$expected_exports" - <<<"$exports"; then
    echo "$dll: the export table differs from $expected_exports" >&2
    status=1
fi

imports=$(awk '/^\tDLL Name:/ { print $3 }' <<<"$dump" | sort)
if ! diff -u <(sort "$expected_imports") - <<<"$imports"; then
    echo "$dll: the imported DLLs differ from $expected_imports" >&2
    status=1
fi

kernel32=$(awk '
    /^\tDLL Name:/ { dll = toupper($3); next }
    dll == "KERNEL32.DLL" && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' <<<"$dump")
for call in CreateFileA DeviceIoControl CloseHandle FlushInstructionCache; do
    imported=no
    grep -qx "$call" <<<"$kernel32" && imported=yes
    case $driver_calls:$call:$imported in
    none:*) ;;
    imported:FlushInstructionCache:*) ;;
    imported:*:no) echo "$dll does not import $call from KERNEL32.dll" >&2; status=1 ;;
    bound:*:yes) echo "$dll imports $call from KERNEL32.dll" >&2; status=1 ;;
    esac
done
exit $status
