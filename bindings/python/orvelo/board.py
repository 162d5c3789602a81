"""Boards as Python objects: Library, Board and open_board.

    import orvelo
    with orvelo.open_board(0) as board:      # closed however the block ends
        board.set_pattern([3, 5])
        board.start(1000, 1, 1, 0)
        for block in board.blocks(samples=1_000_000):
            print(block.mean())              # numpy.uint16, up to 65536 samples
    # sampling stopped and the board closed, also after break or Ctrl+C

Every call that gives a result other than 0 raises the BoardError subclass
for it; an argument outside its valid values raises ValueError naming them,
before anything is sent.
"""
import ctypes
import operator
import os
import time
import warnings
from typing import ClassVar, Dict, Iterable, Iterator, Optional, Tuple, Union

import numpy as np

from . import raw
from .errors import error_for

PathLike = Union[str, "os.PathLike[str]", None]


def _check(function: str, parameter: str, value: object) -> int:
    """value as an int inside the table's range for function's parameter."""
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{function}: {parameter} must be an integer, not {type(value).__name__}") from None
    least, most = raw.RANGES[function][parameter]
    if not least <= number <= most:
        raise ValueError(f"{function}: {parameter} {number} is outside {least}-{most}")
    return number


class Status(int):
    """The board's status word (0-65535), an int, with its bits.

    >>> s = Status(0x0211)
    >>> s.bits
    (0, 4, 9)
    >>> s.bit(4), hex(s)
    (True, '0x211')

    On the simulated boards bit 0 is sampling, bits 4-5 the range code and
    bits 8-11 the pattern length; on a real board its manual says.
    """

    @property
    def bits(self) -> Tuple[int, ...]:
        """The numbers of the bits that are set, lowest first."""
        return tuple(n for n in range(16) if self >> n & 1)

    def bit(self, n: int) -> bool:
        """Whether bit n (0-15) is set."""
        return bool(self >> n & 1)

    def __repr__(self) -> str:
        return f"Status(0x{int(self):04x})"


class Library:
    """One loaded ORVELO.dll (or the native library ORVELO_LIBRARY names).

    >>> lib = orvelo.Library(simulated=True)    # sim/ or sim64/ of the zip
    >>> with lib.board(0) as board:
    ...     print(board.status())

    path and simulated are those of orvelo.raw.load(): a DLL or its folder;
    else the zip's sim/ with simulated=True; else ORVELO_DLL; else the zip's
    bin/. Loading on any other system than Windows needs ORVELO_LIBRARY.
    """

    def __init__(self, path: PathLike = None, simulated: bool = False) -> None:
        self.functions = raw.load(None if path is None else os.fspath(path), simulated)

    def board(self, board_id: int) -> "Board":
        """Opens the board that reports board_id (0-15); raises OpenError's subclass if it does not open."""
        return Board(self, board_id)


_libraries: Dict[Tuple[Optional[str], bool], Library] = {}


def open_board(board_id: int, path: PathLike = None, simulated: bool = False) -> "Board":
    """Opens a board of the library that path and simulated name (see Library),
    loaded once per process.

    >>> with orvelo.open_board(0) as board:
    ...     board.port = 0x5A
    """
    key = (None if path is None else os.fspath(path), simulated)
    if key not in _libraries:
        _libraries[key] = Library(path, simulated)
    return _libraries[key].board(board_id)


class Board:
    """An open board. A context manager: leaving the block stops sampling it
    started and closes the board, however the block ends. Calls on one board
    must not overlap; use one Board from one thread at a time.

    A Board dropped while still open (no close(), no with) gives a
    ResourceWarning, as an unclosed file does, and is stopped and closed
    then, at the interpreter's exit too. A Board whose board has since been
    opened by another Board (after a close through orvelo.raw, or after the
    64-bit helper ended) closes nothing."""

    _open = False  # until the open succeeds: a failed one has nothing to close
    # Which opening holds each board of each loaded library, by (the
    # library's handle, board ID): only the Board of that opening closes it.
    # Two Library objects of one DLL share its boards, so the key is the
    # loaded module's. A class attribute, as it must outlive module globals.
    _holders: ClassVar[Dict[Tuple[int, int], object]] = {}

    def __init__(self, library: Library, board_id: int) -> None:
        self.library = library
        self._f = library.functions
        self.id = _check("Orvelo_Device_Open", "boardId", board_id)
        self._sampling = False
        self._buffer = np.zeros(raw.RANGES["Orvelo_Get_Datas"]["count"][1], dtype=np.int32)
        self._raise_for("Orvelo_Device_Open", self._f.Orvelo_Device_Open(self.id))
        self._key = (self._f.dll._handle, self.id)
        self._opening = object()
        self._holders[self._key] = self._opening
        self._open = True

    # Only attributes of the Board and what is bound here: at the
    # interpreter's exit the module's globals may be gone already.
    def __del__(self, _warn=warnings.warn) -> None:
        if not self._holds():
            return
        try:
            _warn(f"board {self.id} was never closed: closing it now (use close() or with)",
                  ResourceWarning, source=self)
        finally:
            self._release()

    def _holds(self) -> bool:
        """Open, and its board not opened since by another Board."""
        if self._open and self._holders.get(self._key) is not self._opening:
            self._open = False  # closed under it
        return self._open

    def _release(self) -> int:
        """Stops sampling that start() began and closes the board: the stop's result."""
        stopped = self._f.Orvelo_Stop_Adc(self.id) if self._sampling else 0
        self._sampling = False
        self._f.Orvelo_Device_Close(self.id)
        self._open = False
        del self._holders[self._key]
        return stopped

    def _raise_for(self, function: str, result: int) -> None:
        error = error_for(self.id, function, result)
        if error is not None:
            raise error

    def _call(self, function: str, *arguments: object) -> None:
        self._raise_for(function, getattr(self._f, function)(self.id, *arguments))

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close(quietly=exception[0] is not None)

    def __repr__(self) -> str:
        return f"<orvelo.Board {self.id} {'open' if self._open else 'closed'}>"

    @property
    def is_open(self) -> bool:
        return self._holds()

    def close(self, quietly: bool = False) -> None:
        """Stops sampling that start() began, then closes the board; does nothing
        once closed. A failed stop raises after the board is closed, unless quietly."""
        if not self._holds():
            return
        stopped = self._release()
        if not quietly:  # the board is closed all the same
            self._raise_for("Orvelo_Stop_Adc", stopped)

    def set_pattern(self, entries: Iterable[int], word: int = 1, nibble: int = 0) -> None:
        """Loads 1-8 pattern entries with the word (1-65536) and nibble (0-8) values.

        >>> board.set_pattern([3, 5])
        """
        values = [operator.index(e) for e in entries]
        count = _check("Orvelo_Set_Pattern", "count", len(values))
        word = _check("Orvelo_Set_Pattern", "wordValue", word)
        nibble = _check("Orvelo_Set_Pattern", "nibbleValue", nibble)
        for e in values:
            if not -(2**31) <= e < 2**31:
                raise ValueError(f"Orvelo_Set_Pattern: entry {e} does not fit 32 bits")
        self._call("Orvelo_Set_Pattern", count, (ctypes.c_int * count)(*values), word, nibble)

    def set_range(self, code: int) -> None:
        """Selects the input range code (0-3)."""
        self._call("Orvelo_Set_Range", _check("Orvelo_Set_Range", "range", code))

    def start(self, a: int, b: int, c: int, mode: int) -> None:
        """Starts sampling; a, b and c (1-65536) and mode (0-2) go to the firmware.

        >>> board.start(1000, 1, 1, 0)
        """
        f = "Orvelo_Start_Adc"
        values = (_check(f, "valueA", a), _check(f, "valueB", b), _check(f, "valueC", c), _check(f, "mode", mode))
        self._call(f, *values)
        self._sampling = True

    def stop(self) -> None:
        """Stops sampling."""
        self._sampling = False
        self._call("Orvelo_Stop_Adc")

    def status(self) -> Status:
        """The status word, with its bits."""
        word = ctypes.c_int()
        self._call("Orvelo_Get_Status", ctypes.byref(word))
        return Status(word.value)

    def fetch(self, n: int) -> np.ndarray:
        """The board's next n samples (1-65536) as a new numpy.uint16 array.

        >>> board.fetch(4096)[:4]
        array([4095, 4258, 4421, 4584], dtype=uint16)
        """
        n = _check("Orvelo_Get_Datas", "count", n)
        data = self._buffer[:n]
        self._call("Orvelo_Get_Datas", n, data.ctypes.data_as(ctypes.POINTER(ctypes.c_int)))
        return data.astype(np.uint16)

    def sample(self, channel: int) -> int:
        """One sample (0-65535) of a channel (0-7)."""
        value = ctypes.c_int()
        self._call("Orvelo_Single_Sample", _check("Orvelo_Single_Sample", "channel", channel), ctypes.byref(value))
        return value.value

    @property
    def port(self) -> int:
        """The digital port's byte; assign 0-255 to write it."""
        value = ctypes.c_ubyte()
        self._call("Orvelo_Pio_Read", ctypes.byref(value))
        return value.value

    @port.setter
    def port(self, value: int) -> None:
        self._call("Orvelo_Pio_Write", _check("Orvelo_Pio_Write", "value", value))

    def blocks(self, samples: Optional[int] = None, duration: Optional[float] = None,
               block: int = 65536) -> Iterator[np.ndarray]:
        """Fetches blocks of block samples (1-65536) as numpy.uint16 arrays, the
        last one only what is left of samples, until samples have come or
        duration seconds have passed (looked at between fetches), or for ever
        when both are None. Sampling is stopped when the loop ends, however it
        ends: done, break, an exception or Ctrl+C (KeyboardInterrupt); the board
        stays open. A failed fetch raises its BoardError after the stop.

        >>> board.start(1000, 1, 1, 0)
        >>> for block in board.blocks(duration=10):
        ...     if block.max() > 60000:
        ...         break                    # stopped here
        """
        block = _check("Orvelo_Get_Datas", "count", block)
        if samples is not None:
            samples = operator.index(samples)
            if samples < 1:
                raise ValueError(f"blocks: samples {samples} is not 1 or more (None: until stopped)")
        if duration is not None and not duration > 0:
            raise ValueError(f"blocks: duration {duration} is not above 0 seconds (None: until stopped)")
        if not self._open:
            raise error_for(self.id, "Orvelo_Get_Datas", raw.ORVELO_NOT_OPEN)  # type: ignore[misc]
        return self._blocks(samples, duration, block)

    def _blocks(self, samples: Optional[int], duration: Optional[float], block: int) -> Iterator[np.ndarray]:
        deadline = None if duration is None else time.monotonic() + duration
        left = samples
        try:
            while left is None or left > 0:
                if deadline is not None and time.monotonic() >= deadline:
                    break
                n = block if left is None else min(block, left)
                data = self.fetch(n)
                if left is not None:
                    left -= n
                yield data
        except GeneratorExit:  # break, or the loop let go of the iterator
            self.stop()
            raise
        except BaseException:
            try:
                self.stop()
            except Exception:
                pass  # the first failure is the one to report
            raise
        self.stop()
