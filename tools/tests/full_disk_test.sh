#!/bin/bash
# A disk that fills during a recording, in every format: status 3, "the disk
# is full", the file cut back to whole rows (or samples) and renamed, the
# count in the message the file's. Mounts a 256 KiB tmpfs, so runs as root
# (as CI does); elsewhere it fails, saying so.
#   full_disk_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"
# The Python with numpy that the build found (ctest sets it).
python=${ORVELO_PYTHON:-python3}
if [ "$(id -u)" != 0 ]; then
    echo "full_disk_test: needs root, to mount a 256 KiB tmpfs; run it as root" >&2
    exit 1
fi
mkdir full
mount -t tmpfs -o size=256k orvelo-full "$work/full" || exit 1
trap 'umount "$work/full"' EXIT

direct full 0 1000002 65536 -1 1 1 1 0 1 0 1 2 3
for format in csv raw16 int32 npy; do
    name="full disk, $format"
    rm -f full/*
    tool full acquire 0 --pattern 1,2,3 --start 1,1,1,0 --samples 1000002 --format $format \
        -o full/x.$format
    check "$name" status_is 3 full
    kept=$(sed -n "s|^orvelo: the disk is full; full/x.$format holds the first \([0-9]*\) samples\$|\1|p" full.err)
    check "$name: says so, and how many samples the file holds" [ -n "$kept" ]
    kept=${kept:-0}
    check "$name: some samples" [ "$kept" -gt 0 ]
    check "$name: no temporary file left" bash -c '! compgen -G "full/*.partial" >/dev/null'
    head -n "$kept" full.expected >full.kept
    case $format in
    csv)
        check "$name: whole rows of three" awk -F, 'NR > 1 && NF != 3 { exit 1 }' full/x.csv
        check "$name: the last line ended" [ "$(tail -c 1 full/x.csv | od -An -c | tr -d ' ')" = '\n' ]
        check "$name: those samples" same full.kept <(csv_values full/x.csv)
        ;;
    raw16) check "$name: those samples" same full.kept <(od -An -v -tu2 -w2 full/x.raw16 | tr -d ' ') ;;
    int32) check "$name: those samples" same full.kept <(od -An -v -td4 -w4 full/x.int32 | tr -d ' ') ;;
    npy)
        check "$name: numpy.load gives those samples, in rows of three" "$python" - full/x.npy full.kept <<'EOF'
import sys, numpy
a = numpy.load(sys.argv[1])
expected = numpy.loadtxt(sys.argv[2], dtype=numpy.uint16)
assert a.shape == (len(expected) // 3, 3), a.shape
assert (a.ravel() == expected).all()
EOF
        ;;
    esac
    check "$name: the metadata file" "$python" - full/x.$format.json "$kept" \
        "$(sha256sum full/x.$format | cut -d' ' -f1)" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
assert m["samples"] == int(sys.argv[2]) and m["sha256"] == sys.argv[3], m
assert m["ended"] == "write failed" and m["message"].startswith("the disk is full"), m
EOF
done

finish
