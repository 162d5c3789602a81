"""Recordings of the orvelo tool read back: read_recording and Recording.

    rec = orvelo.read_recording("run.csv")      # or run.csv.json, run.npy, run.bin
    rec.data.shape                               # (rows, columns), numpy.uint16
    rec.columns                                  # [Column('col1_entry3', 3), ...]
    rec.metadata["ended"]                        # 'done'
    rec.block_times["utc_ns"]                    # when each block's fetch returned
    run = orvelo.read_recording("run.json")      # several boards: {0: Recording, 5: ...}

Needs no DLL: it reads files only.
"""
import csv
import hashlib
import json
import os
import re
import warnings
from typing import Any, Dict, List, NamedTuple, Optional, Union

import numpy as np

# Files up to this size are checked against their SHA-256 when they are read;
# larger ones when verify() is called, so that a 10 GB file opens at once.
VERIFY_LIMIT = 256 * 1024 * 1024

BLOCK_TIMES_DTYPE = np.dtype([("first_sample", "<i8"), ("utc_ns", "<i8"), ("monotonic_ns", "<i8")])

_FORMATS = {".csv": "csv", ".npy": "npy", ".bin": "raw16", ".raw16": "raw16", ".int32": "int32"}

Path = Union[str, "os.PathLike[str]"]


class RecordingError(ValueError):
    """A recording that cannot be read as its metadata describes it: a changed
    byte, a missing file, a format the reader does not know."""


class Column(NamedTuple):
    """A column's name and the pattern entry it holds (None when it holds no one entry)."""

    name: str
    entry: Optional[int]


def _sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


class Recording:
    """One board's recording.

    data        numpy array of shape (rows, columns): uint16 samples for csv,
                npy and raw16, int32 for int32; memory-mapped for npy, raw16 and
                int32. A csv file's shorter last row is not in data: it is in
                samples, which holds every sample in order.
    columns     a Column (name, entry) per column
    metadata    the metadata file (FILE.json) as a dict; {} when there is none
    block_times numpy structured array (first_sample, utc_ns, monotonic_ns),
                one per block fetched, from FILE.blocks.csv; None without one
    path        the data file
    """

    def __init__(self, path: str, data: np.ndarray, samples: np.ndarray, metadata: Dict[str, Any],
                 columns: List[Column], block_times: Optional[np.ndarray]) -> None:
        self.path = path
        self.data = data
        self.samples = samples
        self.metadata = metadata
        self.columns = columns
        self.block_times = block_times

    def __repr__(self) -> str:
        return f"<orvelo.Recording {self.path!r} {self.data.shape[0]} rows x {self.data.shape[1]} columns>"

    @property
    def column_names(self) -> List[str]:
        return [c.name for c in self.columns]

    def verify(self) -> None:
        """Recomputes the SHA-256 of the data file (and of its block times) and
        raises RecordingError, saying which file changed, when it differs from
        the metadata's. Without metadata there is nothing to compare: raises
        RecordingError too.

        >>> orvelo.read_recording("big.bin", verify=False).verify()
        """
        if not self.metadata:
            raise RecordingError(f"{self.path}: no metadata file ({self.path}.json) holds its SHA-256")
        _check_sha(self.path, self.metadata.get("sha256"), self.path + ".json")
        times = self.metadata.get("block_times")
        if isinstance(times, dict) and times.get("file"):
            _check_sha(_beside(self.path, times["file"]), times.get("sha256"), self.path + ".json")


def _check_sha(path: str, want: Any, said_by: str) -> None:
    if not isinstance(want, str):
        raise RecordingError(f"{said_by} gives no SHA-256 for {path}")
    got = _sha256(path)
    if got != want.lower():
        raise RecordingError(
            f"{path} has changed since it was recorded: its SHA-256 is {got}, {said_by} says {want}")


def _beside(path: str, name: str) -> str:
    """A file the metadata names, in the folder of path (names are taken by their last part only)."""
    return os.path.join(os.path.dirname(path), os.path.basename(name.replace("\\", "/")))


# The metadata layouts this reader knows: 1 (up to 1.2.0: "columns" the
# count, the names ch1... for pattern entries) and 2 ("columns" a list of
# names and entries).
METADATA_VERSIONS = (1, 2)


def _check_version(metadata: Dict[str, Any], meta_path: str) -> None:
    version = metadata.get("orvelo_recording", 1)
    if type(version) is not int or version < 1:
        raise RecordingError(f"{meta_path}: orvelo_recording {version!r} is not a layout's version")
    if version > METADATA_VERSIONS[-1]:
        raise RecordingError(f"{meta_path}: layout version {version} is newer than this reader "
                             f"knows ({', '.join(map(str, METADATA_VERSIONS))}); a newer orvelo package reads it")


def _columns(metadata: Dict[str, Any], count: int, header: Optional[List[str]]) -> List[Column]:
    listed = metadata.get("columns")
    if isinstance(listed, list) and len(listed) == count:
        return [Column(str(c["name"]), c.get("entry")) for c in listed]
    names = metadata.get("column_names")
    if isinstance(names, list) and len(names) == count:
        # Layout 1 names column i "ch<i>" when it holds the pattern's entry i.
        pattern = (metadata.get("settings") or {}).get("pattern")
        if isinstance(pattern, list) and len(pattern) == count and all(type(e) is int for e in pattern) \
                and [str(n) for n in names] == [f"ch{i + 1}" for i in range(count)]:
            return [Column(str(n), e) for n, e in zip(names, pattern)]
        return [Column(str(n), None) for n in names]
    if header is not None and not metadata:
        return [Column(n, None) for n in header]
    return [Column("sample", None)] if count == 1 else [Column(f"sample{i + 1}", None) for i in range(count)]


_NOT_DECIMAL = re.compile(r"[^0-9,]")


def _read_csv(path: str) -> tuple:
    with open(path, "r", encoding="utf-8", newline="") as f:
        header = f.readline().rstrip("\r\n").split(",")
        text = f.read()
    count = len(header)
    values = text.replace("\r", "").replace("\n", ",").rstrip(",")
    expected = values.count(",") + 1 if values else 0
    stray = _NOT_DECIMAL.search(values)
    if stray:
        raise RecordingError(f"{path}: value {values.count(',', 0, stray.start()) + 1} is not a whole number")
    with warnings.catch_warnings():
        # An empty value ends the parse early: told by the count.
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            flat = np.fromstring(values, dtype=np.int64, sep=",") if values else np.zeros(0, np.int64)
        except ValueError:
            flat = np.zeros(0, np.int64)
    if flat.size != expected:
        raise RecordingError(f"{path}: value {flat.size + 1} is not a whole number")
    if flat.size and (flat.min() < 0 or flat.max() > 65535):
        raise RecordingError(f"{path}: a sample outside 0-65535")
    samples = flat.astype(np.uint16)
    rows = samples.size // count
    return header, samples[: rows * count].reshape(rows, count), samples


def _read_data(path: str, fmt: str) -> tuple:
    """(header names or None, data, samples)."""
    if fmt == "csv":
        return _read_csv(path)
    if fmt == "npy":
        data = np.load(path, mmap_mode="r")
        if data.ndim == 1:
            data = data.reshape(-1, 1)
        return None, data, data.reshape(-1)
    if fmt in ("raw16", "int32"):
        dtype = np.dtype("<u2" if fmt == "raw16" else "<i4")
        size = os.path.getsize(path)
        if size % dtype.itemsize:
            raise RecordingError(f"{path}: {size} bytes is not a whole number of {fmt} samples")
        flat = np.memmap(path, dtype=dtype, mode="r") if size else np.zeros(0, dtype=dtype)
        return None, flat.reshape(-1, 1), flat
    raise RecordingError(f"{path}: format {fmt!r} is not one of csv, npy, raw16, int32")


def _read_block_times(path: str) -> np.ndarray:
    with open(path, "r", encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != list(BLOCK_TIMES_DTYPE.names):
        raise RecordingError(f"{path}: the header is not {','.join(BLOCK_TIMES_DTYPE.names)}")
    try:
        return np.array([tuple(int(v) for v in r) for r in rows[1:]], dtype=BLOCK_TIMES_DTYPE)
    except (ValueError, TypeError):
        raise RecordingError(f"{path}: a row is not three integers") from None


def _one(path: str, fmt: Optional[str], verify: Optional[bool]) -> Recording:
    meta_path = path + ".json"
    metadata: Dict[str, Any] = {}
    if os.path.isfile(meta_path):
        with open(meta_path, "r", encoding="utf-8") as f:
            metadata = json.load(f)
        _check_version(metadata, meta_path)
    if not os.path.isfile(path):
        raise RecordingError(f"{path}: no such file" + (f" (named by {meta_path})" if metadata else ""))
    fmt = fmt or metadata.get("format") or _FORMATS.get(os.path.splitext(path)[1].lower())
    if fmt is None:
        raise RecordingError(f"{path}: no metadata says its format; pass format= (csv, npy, raw16 or int32)")
    if verify is None:
        verify = bool(metadata) and os.path.getsize(path) <= VERIFY_LIMIT
    if verify and not metadata:
        raise RecordingError(f"{path}: no metadata file ({meta_path}) holds its SHA-256")
    if verify:
        _check_sha(path, metadata.get("sha256"), meta_path)
    header, data, samples = _read_data(path, fmt)
    columns = _columns(metadata, data.shape[1], header)
    if header is not None and [c.name for c in columns] != header:
        raise RecordingError(f"{path}: its header {','.join(header)} is not the metadata's columns")
    if metadata and isinstance(metadata.get("samples"), int) and metadata["samples"] != samples.size:
        raise RecordingError(f"{path} holds {samples.size} samples, {meta_path} says {metadata['samples']}")
    block_times = None
    times = metadata.get("block_times")
    times_path = _beside(path, times["file"]) if isinstance(times, dict) and times.get("file") else path + ".blocks.csv"
    if os.path.isfile(times_path):
        if verify and isinstance(times, dict):
            _check_sha(times_path, times.get("sha256"), meta_path)
        block_times = _read_block_times(times_path)
    return Recording(path, data, samples, metadata, columns, block_times)


def read_recording(path: Path, format: Optional[str] = None,
                   verify: Optional[bool] = None) -> Union[Recording, Dict[int, Recording]]:
    """Reads a recording of the orvelo tool: its data file (csv, npy, raw16 or
    int32), the metadata FILE.json beside it and its block times
    FILE.blocks.csv. path may be the data file or its .json. A run of several
    boards' run file (run.json) gives a dict of board ID to Recording.

    verify: True checks the SHA-256 of the data (and block times) against the
    metadata before returning, False does not; None (the default) checks files
    up to VERIFY_LIMIT (256 MiB) and leaves larger ones to Recording.verify().
    A file that differs raises RecordingError, naming it; so do a missing file
    and a header or sample count other than the metadata's. format is needed
    only for a file without metadata whose name does not say it (.csv, .npy,
    .bin for raw16, .int32). Metadata of either layout version is read (1, of
    1.2.0 and before, where "columns" is the count and a column holding
    pattern entry i is "ch<i>"; 2, where "columns" lists names and entries);
    Recording.columns is the same for both, metadata is the file's as it is.
    A newer version raises RecordingError.

    >>> rec = orvelo.read_recording("run.csv")
    >>> rec.data[:, 0].mean(), rec.columns[0].name
    >>> runs = orvelo.read_recording("run.json")
    >>> runs[5].metadata["ended"]
    'done'
    """
    path = os.fspath(path)
    if path.lower().endswith(".json"):
        with open(path, "r", encoding="utf-8") as f:
            document = json.load(f)
        if isinstance(document, dict) and "orvelo_run" in document:
            out: Dict[int, Recording] = {}
            for entry in document.get("boards", []):
                data_path = _beside(path, entry["file"])
                rec = _one(data_path, format, verify)
                if (verify or verify is None and os.path.getsize(data_path) <= VERIFY_LIMIT) \
                        and entry.get("sha256"):
                    _check_sha(data_path, entry["sha256"], path)
                out[int(entry["board"])] = rec
            return out
        if isinstance(document, dict) and "orvelo_recording" in document:
            return _one(path[: -len(".json")], format, verify)
        raise RecordingError(f"{path}: neither a recording's metadata nor a run file of several boards")
    return _one(path, format, verify)


__all__ = ["read_recording", "Recording", "RecordingError", "Column", "VERIFY_LIMIT", "METADATA_VERSIONS"]
