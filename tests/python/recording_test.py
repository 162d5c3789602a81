"""The Python package's reader on recordings that orvelo.exe writes under
Wine, and the user guide's Python examples run as written against the
library's own code (the host build's native library, in its 32-bit Python).

    recording_test.py WORK BUILD_DIR HOST_BUILD_DIR WINE_RUN...
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

import numpy as np

WORK, BUILD, HOST = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
WINE_RUN = sys.argv[4:]
SOURCE = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = SOURCE / "bindings/python"
sys.path.insert(0, str(PACKAGE))
import orvelo  # noqa: E402
from orvelo import Column, RecordingError  # noqa: E402

TOOL = BUILD / "sim/orvelo.exe"


def acquire(folder, *arguments, faults=None, expect=0):
    """Runs orvelo acquire in folder; expect None for any exit status."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVELO_SIM_")}
    if faults:
        env["ORVELO_SIM_FAULTS"] = faults
    done = subprocess.run([*WINE_RUN, str(TOOL), "acquire", *arguments], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=120)
    if expect is not None and done.returncode != expect:
        raise AssertionError(f"orvelo acquire {' '.join(arguments)} ended {done.returncode}: {done.stderr}")
    return done


def change_one_byte(path, offset=None):
    data = bytearray(path.read_bytes())
    at = len(data) // 2 if offset is None else offset
    # A digit for a digit, so that the file still reads: only its checksum tells.
    data[at] = ord("7") if data[at] != ord("7") else ord("3")
    path.write_bytes(bytes(data))


class Recordings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = WORK / "recordings"
        shutil.rmtree(cls.folder, ignore_errors=True)
        cls.folder.mkdir(parents=True)
        common = ["0", "--pattern", "3,5", "--start", "1000,1,1,0", "--samples", "100001", "--block", "30000"]
        acquire(cls.folder, *common, "-o", "run.csv")
        acquire(cls.folder, *common, "--format", "raw16", "-o", "run.bin")
        acquire(cls.folder, *common, "--format", "int32", "-o", "run.int32")
        acquire(cls.folder, "0", "--pattern", "3,5", "--start", "1000,1,1,0", "--samples", "100000",
                "--block", "30000", "--format", "npy", "-o", "run.npy")

    def read(self, name, **options):
        return orvelo.read_recording(self.folder / name, **options)

    def test_every_format_gives_the_samples_the_board_delivered(self):
        raw16 = self.read("run.bin")
        self.assertIsInstance(raw16.data, np.memmap)
        self.assertEqual((raw16.data.shape, raw16.data.dtype), ((100001, 1), np.uint16))
        want = np.asarray(raw16.samples)
        self.assertEqual(int(raw16.metadata["samples"]), 100001)

        csv = self.read("run.csv")
        self.assertEqual(csv.data.shape, (50000, 2), "whole rows in data")
        self.assertEqual(csv.samples.size, 100001, "the short last row in samples")
        np.testing.assert_array_equal(csv.samples, want)
        np.testing.assert_array_equal(csv.data[:, 1], want[1:100000:2])

        int32 = self.read("run.int32", format="int32")
        self.assertIsInstance(int32.data, np.memmap)
        self.assertEqual(int32.data.dtype, np.int32)
        np.testing.assert_array_equal(int32.samples, want)

        npy = self.read("run.npy")
        self.assertIsInstance(npy.data, np.memmap)
        self.assertEqual((npy.data.shape, npy.data.dtype), ((50000, 2), np.uint16))
        np.testing.assert_array_equal(npy.data.reshape(-1), want[:100000])

    def test_columns_are_named_with_their_pattern_entries(self):
        rec = self.read("run.csv")
        if isinstance(rec.metadata["columns"], list):
            self.assertEqual(rec.columns, [Column("col1_entry3", 3), Column("col2_entry5", 5)])
        else:  # a metadata file of before the columns' entries
            self.assertEqual(rec.columns, [Column(n, None) for n in rec.metadata["column_names"]])
        self.assertEqual(rec.column_names, (self.folder / "run.csv").read_text().split("\n")[0].split(","))
        self.assertEqual(self.read("run.bin").columns, [Column("sample", None)])

    def test_the_json_reads_as_its_data_file(self):
        by_json = self.read("run.npy.json")
        self.assertEqual(by_json.path, str(self.folder / "run.npy"))
        np.testing.assert_array_equal(by_json.data, self.read("run.npy").data)

    def test_block_times_when_the_tool_writes_them(self):
        rec = self.read("run.csv")
        times = rec.metadata.get("block_times")
        if times is None:
            self.assertIsNone(rec.block_times)
            self.skipTest("this orvelo.exe writes no block times")
        self.assertEqual(len(rec.block_times), times["blocks"])
        self.assertEqual(rec.block_times["first_sample"].tolist(), [0, 30000, 60000, 90000])
        self.assertTrue((np.diff(rec.block_times["monotonic_ns"]) >= 0).all())

    def test_columns_and_block_times_of_newer_recordings(self):
        """A recording's newer fields: each column's pattern entry and the block
        times beside it. Taken from the tool where it writes them, else added
        to one of its recordings as they are written."""
        folder = self.folder / "newer"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        acquire(folder, "0", "--pattern", "3,5", "--start", "1000,1,1,0", "--samples", "70000", "--block",
                "30000", "-o", "run.csv")
        meta_path = folder / "run.csv.json"
        meta = json.loads(meta_path.read_text())
        if "block_times" not in meta:
            header = "col1_entry3,col2_entry5"
            body = (folder / "run.csv").read_bytes().split(b"\n", 1)[1]
            (folder / "run.csv").write_bytes(header.encode() + b"\n" + body)
            times = "first_sample,utc_ns,monotonic_ns\n0,1798243200000000000,1000\n" \
                    "30000,1798243200004000000,4001000\n60000,1798243200009000000,9001000\n"
            (folder / "run.csv.blocks.csv").write_text(times)
            meta.update(column_names=header.split(","),
                        columns=[{"name": "col1_entry3", "entry": 3}, {"name": "col2_entry5", "entry": 5}],
                        sha256=hashlib.sha256((folder / "run.csv").read_bytes()).hexdigest(),
                        block_times={"file": "run.csv.blocks.csv", "blocks": 3,
                                     "sha256": hashlib.sha256(times.encode()).hexdigest()})
            meta_path.write_text(json.dumps(meta))
        rec = orvelo.read_recording(folder / "run.csv")
        self.assertEqual(rec.columns, [Column("col1_entry3", 3), Column("col2_entry5", 5)])
        self.assertEqual(rec.block_times.dtype.names, ("first_sample", "utc_ns", "monotonic_ns"))
        self.assertEqual(rec.block_times["first_sample"].tolist(), [0, 30000, 60000])
        self.assertEqual(rec.block_times["utc_ns"].dtype, np.int64)
        self.assertGreater(int(rec.block_times["utc_ns"][0]), 1_700_000_000 * 10**9)
        change_one_byte(folder / "run.csv.blocks.csv", len((folder / "run.csv.blocks.csv").read_bytes()) - 2)
        with self.assertRaisesRegex(RecordingError, "run.csv.blocks.csv has changed since it was recorded"):
            orvelo.read_recording(folder / "run.csv")

    def test_a_run_cut_short_reads_as_far_as_it_got(self):
        # The board is pulled out at its fifth exchange: after the start, the
        # status read and two fetches.
        folder = self.folder / "cut"
        folder.mkdir(exist_ok=True)
        acquire(folder, "0", "--start", "1000,1,1,0", "--samples", "100000", "--block", "1000", "-o", "cut.csv",
                faults="0:unplug@5", expect=None)
        rec = orvelo.read_recording(folder / "cut.csv")  # verified: it is small
        self.assertEqual(rec.metadata["ended"], "board failed")
        self.assertEqual(rec.samples.size, rec.metadata["samples"])
        self.assertEqual(rec.samples.size, 2000)
        rec.verify()

    def test_a_changed_byte_is_refused_in_words(self):
        folder = self.folder / "changed"
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.folder, folder, ignore=shutil.ignore_patterns("changed", "cut", "boards", "newer", "bad"))
        line = (folder / "run.csv").read_bytes().index(b"\n") + 1
        change_one_byte(folder / "run.csv", line + 2)
        want = re.escape(str(folder / "run.csv")) + r" has changed since it was recorded: its SHA-256 is " \
            r"[0-9a-f]{64}, .*run\.csv\.json says [0-9a-f]{64}"
        with self.assertRaisesRegex(RecordingError, want):
            orvelo.read_recording(folder / "run.csv")
        with self.assertRaisesRegex(RecordingError, want):
            orvelo.read_recording(folder / "run.csv.json")
        # Unchecked when asked, or above the size limit; verify() still tells.
        rec = orvelo.read_recording(folder / "run.csv", verify=False)
        with self.assertRaisesRegex(RecordingError, want):
            rec.verify()
        saved = orvelo.recording.VERIFY_LIMIT
        orvelo.recording.VERIFY_LIMIT = 1000
        try:
            change_one_byte(folder / "run.bin", 100)
            big = orvelo.read_recording(folder / "run.bin")
        finally:
            orvelo.recording.VERIFY_LIMIT = saved
        with self.assertRaisesRegex(RecordingError, "run.bin has changed"):
            big.verify()
        blocks = folder / "run.npy.blocks.csv"
        if blocks.exists():
            change_one_byte(blocks, len(blocks.read_bytes()) - 3)
            with self.assertRaisesRegex(RecordingError, "run.npy.blocks.csv has changed"):
                orvelo.read_recording(folder / "run.npy")

    def test_several_boards_read_as_a_dict(self):
        folder = self.folder / "boards"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        done = subprocess.run([*WINE_RUN, str(TOOL), "acquire", "0,1", "--start", "1000,1,1,0", "--samples",
                               "5000", "-o", "run.csv"], cwd=folder, capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or not (folder / "run.json").exists():
            # A tool of before runs of several boards: the run file as they are written.
            entries = []
            for board in (0, 1):
                acquire(folder, str(board), "--start", "1000,1,1,0", "--samples", "5000", "-o",
                        f"run-b{board}.csv")
                meta = json.loads((folder / f"run-b{board}.csv.json").read_text())
                entries.append({"board": board, "file": f"run-b{board}.csv", "metadata": f"run-b{board}.csv.json",
                                "sha256": hashlib.sha256((folder / f"run-b{board}.csv").read_bytes()).hexdigest(),
                                "start_time": meta["start_time"], "ended": meta["ended"]})
            (folder / "run.json").write_text(json.dumps({"orvelo_run": 1, "boards": entries,
                                                         "start_time": entries[0]["start_time"],
                                                         "end_time": entries[1]["start_time"]}))
        run = orvelo.read_recording(folder / "run.json")
        self.assertEqual(sorted(run), [0, 1])
        for board, rec in run.items():
            self.assertEqual(rec.metadata["board"]["id"], board)
            self.assertEqual(rec.samples.size, 5000)
        # Board 1 runs 64 above board 0.
        np.testing.assert_array_equal(run[1].samples.astype(int), run[0].samples.astype(int) + 64)
        change_one_byte(folder / "run-b1.csv", 20)
        with self.assertRaisesRegex(RecordingError, "run-b1.csv has changed"):
            orvelo.read_recording(folder / "run.json")

    def test_both_layout_versions_read_alike_and_a_newer_one_is_refused(self):
        """The tool's own metadata is layout 2; 1.2.0's (layout 1: "columns" the
        count, columns holding entries named ch1..., no block times) is made
        from the same recordings, each with its own file and checksum, and
        reads as the same columns, entries included."""
        self.assertEqual(self.read("run.csv").metadata["orvelo_recording"], 2)
        folder = self.folder / "layouts"
        folder.mkdir(exist_ok=True)

        def as_of_1_2_0(name, header, names):
            meta = json.loads((self.folder / f"{name}.json").read_text())
            data = (self.folder / name).read_bytes()
            if header is not None:
                data = header + data[data.index(b"\n"):]
            (folder / name).write_bytes(data)
            meta.update(orvelo_recording=1, columns=len(names), column_names=names,
                        sha256=hashlib.sha256(data).hexdigest())
            for gone in ("block_times", "delivered_rate_hz", "largest_gap_s"):
                meta.pop(gone)
            (folder / f"{name}.json").write_text(json.dumps(meta))
            return meta

        cases = [  # file, 1.2.0's header, its names, the columns read from layout 1, from layout 2
            ("run.csv", b"ch1,ch2", ["ch1", "ch2"], [Column("ch1", 3), Column("ch2", 5)],
             [Column("col1_entry3", 3), Column("col2_entry5", 5)]),
            ("run.bin", None, ["sample"], [Column("sample", None)], [Column("sample", None)]),
        ]
        for name, header, names, old_columns, new_columns in cases:
            with self.subTest(name):
                meta = as_of_1_2_0(name, header, names)
                old, new = orvelo.read_recording(folder / f"{name}.json"), self.read(name)
                self.assertEqual((old.columns, new.columns), (old_columns, new_columns))
                np.testing.assert_array_equal(old.data, new.data)
                self.assertIsNone(old.block_times)
                old.verify()
                # A pattern kept from before names no entries.
                meta["settings"]["pattern"] = "kept from before"
                (folder / f"{name}.json").write_text(json.dumps(meta))
                self.assertEqual(orvelo.read_recording(folder / name).columns,
                                 [Column(n, None) for n in names])

        meta = json.loads((self.folder / "run.csv.json").read_text())
        for version, why in [(3, "layout version 3 is newer than this reader knows \\(1, 2\\)"),
                             (0, "orvelo_recording 0 is not a layout's version"),
                             ("2", "orvelo_recording '2' is not a layout's version"),
                             (True, "orvelo_recording True is not a layout's version")]:
            with self.subTest(version=version):
                shutil.copy(self.folder / "run.csv", folder / "run.csv")
                (folder / "run.csv.json").write_text(json.dumps({**meta, "orvelo_recording": version}))
                with self.assertRaisesRegex(RecordingError, "run.csv.json: " + why):
                    orvelo.read_recording(folder / "run.csv")

    def test_files_that_do_not_read_say_why(self):
        folder = self.folder / "bad"
        folder.mkdir(exist_ok=True)
        (folder / "left.partial").write_bytes(b"\x01\x00\x02\x00")
        with self.assertRaisesRegex(RecordingError, "no metadata says its format; pass format="):
            orvelo.read_recording(folder / "left.partial")
        rec = orvelo.read_recording(folder / "left.partial", format="raw16")
        self.assertEqual(rec.samples.tolist(), [1, 2])
        with self.assertRaisesRegex(RecordingError, "no metadata file"):
            rec.verify()
        (folder / "odd.bin").write_bytes(b"\x01\x00\x02")
        with self.assertRaisesRegex(RecordingError, "3 bytes is not a whole number of raw16 samples"):
            orvelo.read_recording(folder / "odd.bin")
        (folder / "gone.csv.json").write_text(json.dumps({"orvelo_recording": 1, "format": "csv"}))
        with self.assertRaisesRegex(RecordingError, "gone.csv: no such file"):
            orvelo.read_recording(folder / "gone.csv.json")
        # A CSV without metadata: columns from its header, the short last row in samples.
        (folder / "own.csv").write_text("a,b\n1,2\n3\n")
        own = orvelo.read_recording(folder / "own.csv")
        self.assertEqual((own.columns, own.data.tolist(), own.samples.tolist()),
                         ([Column("a", None), Column("b", None)], [[1, 2]], [1, 2, 3]))
        for text, why in [("a,b\n1,2\n3,x\n", "value 4 is not a whole number"),
                          ("a,b\n1,,2\n", "value 2 is not a whole number"),
                          ("a,b\n1,2.5\n", "value 2 is not a whole number"),
                          ("a,b\n1,65536\n", "a sample outside 0-65535")]:
            with self.subTest(text=text):
                (folder / "own.csv").write_text(text)
                with self.assertRaisesRegex(RecordingError, "own.csv: " + why):
                    orvelo.read_recording(folder / "own.csv")
        (folder / "other.json").write_text("{}")
        with self.assertRaisesRegex(RecordingError, "neither a recording's metadata nor a run file"):
            orvelo.read_recording(folder / "other.json")


class GuideExample(unittest.TestCase):
    """The guide's Python examples, as written, in the host build's 32-bit
    Python against its native build of the library and the simulated boards,
    in a folder holding the recording they read."""

    def blocks_after(self, marker):
        lines = (SOURCE / "docs/user-guide.md").read_text().splitlines()
        at = lines.index(marker) + 1
        while not lines[at].strip():
            at += 1
        block = []
        while at < len(lines) and (lines[at].startswith("    ") or not lines[at].strip()):
            block.append(lines[at][4:])
            at += 1
        return "\n".join(block).strip() + "\n"

    def run_example(self, marker):
        python, library = HOST / "bindings/orvelo_python32", HOST / "sim/libORVELO.so"
        for needed in (python, library):
            self.assertTrue(needed.exists(), f"{needed}: build the host preset first")
        folder = WORK / marker.strip("<!-> ").replace(" ", "-")
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        acquire(folder, "0", "--pattern", "3,5", "--start", "1000,1,1,0", "--samples", "20000", "-o", "run.csv")
        (folder / "example.py").write_text(self.blocks_after(marker))
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVELO_SIM_")}
        env.update(ORVELO_LIBRARY=str(library), PYTHONDONTWRITEBYTECODE="1", PYTHONNOUSERSITE="1",
                   PYTHONPATH=f"{PACKAGE}:/usr/local/lib/orvelo-python-i386")
        done = subprocess.run([str(python), "example.py"], cwd=folder, env=env, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_the_package_example_runs_as_written(self):
        total, sampling = self.run_example("<!-- python example -->")[0].split()
        self.assertEqual(sampling, "False")
        self.assertGreater(int(total), 0)
        shape = self.run_example("<!-- python example -->")[1]
        self.assertTrue(shape.startswith("(10000, 2) ["), shape)

    def test_the_raw_example_gives_the_same(self):
        package = self.run_example("<!-- python example -->")
        raw = self.run_example("<!-- python raw example -->")
        self.assertEqual(raw[0], package[0])
        self.assertTrue(raw[1].startswith("(10000, 2)"), raw[1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
