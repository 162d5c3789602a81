#!/bin/bash
# What the host's image says to the loader: it imports the system DLLs it
# needs and no more (no SHELL32, which costs its start a third), asks for
# Windows 8 or later as the bridge needs, and is large-address-aware:
#   host_image_test.sh OBJDUMP HOST EXPECTED_IMPORTS
set -euo pipefail
objdump=$1 host=$2 expected_imports=$3
dump=$("$objdump" -p "$host")
status=0
imports=$(awk '/^\tDLL Name:/ { print $3 }' <<<"$dump" | sort)
if ! diff -u <(sort "$expected_imports") - <<<"$imports"; then
    echo "$host: the imported DLLs differ from $expected_imports" >&2
    status=1
fi
for field in MajorOSystemVersion:6 MinorOSystemVersion:2 MajorSubsystemVersion:6 MinorSubsystemVersion:2; do
    value=$(awk -v f="${field%%:*}" '$1 == f { print $2 }' <<<"$dump")
    if [ "$value" != "${field##*:}" ]; then
        echo "$host: ${field%%:*} is '$value', not ${field##*:} (Windows 8)" >&2
        status=1
    fi
done
if ! grep -q 'large address aware' <<<"$dump"; then
    echo "$host is not large-address-aware" >&2
    status=1
fi
exit $status
