#!/bin/bash
# Every way a recording ends, in every format: the metadata's checksums
# match the bytes of the file and of its block times, whatever rewrote or
# cut them (an npy header put right after a stop, a file cut back to whole
# rows), and the ending is the one said.
#   endings_test.sh WORK BUILD_DIR WINE_RUN...
source "$(dirname "$0")/tool_common.sh"
python=${ORVELO_PYTHON:-python3}

matches() { # FILE ENDED: the metadata of FILE against its bytes
    "$python" - "$1" "$2" <<'PY'
import hashlib, json, sys
def sha(name):
    return hashlib.sha256(open(name, "rb").read()).hexdigest()
m = json.load(open(sys.argv[1] + ".json"))
assert m["ended"] == sys.argv[2], m["ended"]
assert m["sha256"] == sha(sys.argv[1]), "the samples' checksum"
assert m["block_times"]["sha256"] == sha(m["block_times"]["file"]), "the block times' checksum"
rows = open(m["block_times"]["file"]).read().count("\n") - 1
assert m["block_times"]["blocks"] == rows, (m["block_times"], rows)
PY
}

for format in csv raw16 int32 npy; do
    # Rows of three: npy's header counts rows, CSV's last may be short.
    common=(acquire 0 --pattern 1,2,3 --start 1000,1,1,0 --block 30000 --format "$format")
    rm -f end.*
    tool done "${common[@]}" --samples 300000 -o end.$format
    check "$format, done" status_is 0 done
    check "$format, done: checksums" matches end.$format done

    # A count asked for, cut short by Ctrl+C: the npy header is rewritten.
    rm -f end.*
    launch int interrupt "end.$format.{pid}.partial" 200000 "$sim/orvelo.exe" "${common[@]}" \
        --samples 300000000 -o end.$format
    check "$format, Ctrl+C" status_is 4 int
    check "$format, Ctrl+C: checksums" matches end.$format interrupted

    # A second Ctrl+C while the fourth fetch hangs.
    rm -f end.* hung.trace
    ORVELO_SIM_FAULTS=0:timeout=120000@7 ORVELO_SIM_TRACE=hung.trace launch hung interrupt-hung \
        hung.trace Cmd_Get_Datas 3 2 hung.err "$sim/orvelo.exe" "${common[@]}" \
        --samples 300000 -o end.$format
    check "$format, second Ctrl+C" status_is 4 hung
    check "$format, second Ctrl+C: checksums" matches end.$format abandoned

    # Unplugged at the third block.
    rm -f end.*
    ORVELO_SIM_FAULTS=0:unplug@7 tool unplug "${common[@]}" --samples 300000 -o end.$format
    check "$format, unplugged" status_is 22 unplug
    check "$format, unplugged: checksums" matches end.$format "board failed"
done

finish
