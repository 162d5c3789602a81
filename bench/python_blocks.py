"""What the Python package adds to a fetch: Board.fetch and Board.blocks
against the raw layer's get_datas into one int32 buffer, on the native
simulated boards, as ratios of one run (median of rounds, interleaved).

    ORVELO_LIBRARY=build/bench/sim/libORVELO.so PYTHONPATH=bindings/python:NUMPY32 \\
        build/bench/bindings/orvelo_python32 bench/python_blocks.py
"""
import statistics
import time

import numpy as np

import orvelo

BLOCK, ROUNDS, PER_ROUND = 65536, 15, 40

with orvelo.open_board(0) as board, orvelo.open_board(1):
    functions = board.library.functions
    buffer = np.zeros(BLOCK, dtype=np.int32)

    def raw():
        for _ in range(PER_ROUND):
            functions.get_datas(1, buffer)

    def fetch():
        for _ in range(PER_ROUND):
            board.fetch(BLOCK)

    def blocks():
        for _ in board.blocks(samples=PER_ROUND * BLOCK):
            pass

    times = {f.__name__: [] for f in (raw, fetch, blocks)}
    for _ in range(ROUNDS):
        for f in (raw, fetch, blocks):
            begun = time.perf_counter()
            f()
            times[f.__name__].append((time.perf_counter() - begun) / PER_ROUND)
    base = statistics.median(times["raw"])
    for name, values in times.items():
        median = statistics.median(values)
        print(f"{name:>7}: {median * 1e6:7.1f} us a block of {BLOCK}, {median / base:4.2f}x raw get_datas")
