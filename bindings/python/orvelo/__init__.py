"""ORVELO.dll's boards from Python, with NumPy.

    import orvelo
    with orvelo.open_board(0, simulated=True) as board:
        board.set_pattern([3, 5])
        board.start(1000, 1, 1, 0)
        for block in board.blocks(samples=200_000):
            print(block.mean())
    rec = orvelo.read_recording("run.csv")   # a recording of orvelo acquire
    rec.verify()

Board (open_board, Library.board) drives one board; every result other than
0 raises a BoardError subclass (NotOpen, Refused, NoDriver, NotFound, ...)
whose message is the orvelo tool's line. read_recording reads the tool's
recordings back and needs no DLL. orvelo.raw is the ctypes layer beneath,
every function under its C name. The package imports on any system; it
loads ORVELO.dll on Windows only, or on any system the native build of the
library that the environment variable ORVELO_LIBRARY names.
"""
from . import raw
from .board import Board, Library, Status, open_board
from .errors import (AlreadyOpen, BadBoardId, BoardError, DeviceFailed, Failed, NoDriver, NotFound,
                     NotOpen, OpenError, Refused, TooManyDevices)
from .raw import DLL_NAME, VERSION, dll_path, load
from .recording import VERIFY_LIMIT, Column, Recording, RecordingError, read_recording

__version__ = VERSION

__all__ = [
    "raw", "Board", "Library", "Status", "open_board", "read_recording", "Recording",
    "RecordingError", "Column", "VERIFY_LIMIT", "BoardError", "OpenError", "BadBoardId", "NoDriver",
    "AlreadyOpen", "TooManyDevices", "DeviceFailed", "NotFound", "NotOpen", "Failed", "Refused",
    "DLL_NAME", "dll_path", "load",
]
