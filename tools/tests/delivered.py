#!/usr/bin/env python3
"""Whether a recording holds exactly the samples a simulated board delivered:
as many as the trace's answered Cmd_Get_Datas responses carry, and at each
block's place the values its trace line shows.
    delivered.py [--prefix] TRACE BOARD FILE FORMAT
FORMAT is csv, raw16, int32 or npy; with --prefix the file may hold only the
first of them (what a reader that went away took). Prints the number of
samples delivered; says where the file differs and exits 1 when it does."""
import re
import struct
import sys

# "0.053510 board 0 Cmd_Get_Datas 60 10 00 00 00 -> 8192 bytes: 07 ff 12 a9 ..."
# or, up to 16 bytes, "... -> 07 ff 12 a9". A failed transfer or an injected
# fault delivers nothing to the program.
LINE = re.compile(r"^[0-9.]+ board (\d+) Cmd_Get_Datas [0-9a-f ]+-> (.*)$")
SHOWN = re.compile(r"^(?:(\d+) bytes: )?((?:[0-9a-f]{2} ?)+?)(?: \.\.\.)?$")


def blocks(trace, board):
    """(samples, first values shown) of each response that reached the program."""
    with open(trace, encoding="ascii", errors="replace") as f:
        for line in f:
            m = LINE.match(line.rstrip("\r\n"))
            if not m or int(m.group(1)) != board:
                continue
            shown = SHOWN.match(m.group(2).strip())
            if not shown:  # failed, timed out or a fault
                continue
            raw = bytes.fromhex(shown.group(2))
            size = int(shown.group(1)) if shown.group(1) else len(raw)
            yield size // 2, [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw) - 1, 2)]


def samples(path, fmt):
    with open(path, "rb") as f:
        data = f.read()
    if fmt == "csv":
        lines = data.decode("ascii").split("\n")[1:]
        return [int(v) for line in lines if line for v in line.split(",")]
    if fmt == "npy":
        data = data[128:]
    size = 4 if fmt == "int32" else 2
    return list(struct.unpack("<%d%s" % (len(data) // size, "i" if size == 4 else "H"), data))


def check(trace, board, path, fmt, prefix=False):
    """(samples delivered, None) when the file holds them, else (count, why)."""
    got = samples(path, fmt)
    at = 0
    for count, head in blocks(trace, board):
        if prefix:
            head = head[:max(0, len(got) - at)]
        if got[at:at + len(head)] != head:
            return at, ("%s: the block at sample %d begins %s, the board delivered %s"
                        % (path, at, got[at:at + len(head)], head))
        at += count
    if len(got) > at or (len(got) < at and not prefix):
        return at, "%s holds %d samples, the board delivered %d" % (path, len(got), at)
    return at, None


def main():
    args = sys.argv[1:]
    prefix = args[:1] == ["--prefix"]
    trace, board, path, fmt = args[prefix:]
    count, problem = check(trace, int(board), path, fmt, prefix)
    if problem:
        print(problem, file=sys.stderr)
        return 1
    print(count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
