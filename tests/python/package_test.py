"""The Python package against the library's own code driving the simulated
boards: the native build of both (libORVELO.so), loaded through the
package's loading path (ORVELO_LIBRARY), under a 32-bit Python as the
library is 32-bit.

    ORVELO_LIBRARY=.../libORVELO.so python package_test.py

Faults are read when the library is loaded, so each fault runs in a Python
of its own (Scenario).
"""
import ctypes
import gc
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import warnings

import numpy as np

import orvelo
from orvelo import errors, raw

LIBRARY = os.environ["ORVELO_LIBRARY"]
FOLDER = tempfile.TemporaryDirectory(prefix="orvelo-py-")
TRACE = pathlib.Path(FOLDER.name) / "trace.txt"
# Read by the library when this process first loads it.
os.environ["ORVELO_SIM_BOARDS"] = "0,1"
os.environ["ORVELO_SIM_TRACE"] = str(TRACE)
os.environ.pop("ORVELO_SIM_FAULTS", None)


def trace_lines():
    return TRACE.read_text().splitlines() if TRACE.exists() else []


def exchanges(lines, board):
    """The command names of a board's exchanges in the trace (the probes of an open left out)."""
    out = []
    for line in lines:
        parts = line.split()
        if parts[1:3] == ["board", str(board)] and parts[3].startswith("Cmd_") and parts[3] != "Cmd_Get_Board_Id":
            out.append(parts[3] + (" failed" if "failed" in line else ""))
    return out


class BoardTest(unittest.TestCase):
    def test_the_library_is_32_bit_and_the_native_one(self):
        self.assertEqual(ctypes.sizeof(ctypes.c_void_p), 4)
        self.assertEqual(orvelo.Library().functions.dll._name, os.path.abspath(LIBRARY))

    def test_settings_show_in_the_status_word_and_the_port_reads_back(self):
        with orvelo.open_board(0) as board:
            board.stop()
            board.set_pattern([3, 5, 7], word=9, nibble=2)
            board.set_range(2)
            status = board.status()
            self.assertIsInstance(status, int)
            self.assertEqual((status >> 8 & 15, status >> 4 & 3, status.bit(0)), (3, 2, False))
            board.start(1000, 1, 1, 0)
            status = board.status()
            self.assertTrue(status.bit(0))
            self.assertEqual(status.bits, (0, 5, 8, 9))
            self.assertEqual(repr(status), "Status(0x0321)")
            for value in (0, 0xA5, 255):
                board.port = value
                self.assertEqual(board.port, value)
            board.stop()
            self.assertFalse(board.status().bit(0))

    def test_single_samples_count_per_board(self):
        with orvelo.open_board(1) as board:
            board.set_range(1)
            first = board.sample(3)
            second = board.sample(3)
            # 0x1000 channel + 0x100 range + (n mod 256) + 64 for board 1.
            self.assertEqual(first & 0xFF00, 0x3100)
            self.assertEqual(second, first + 1)

    def test_a_closed_board_raises_not_open_and_the_block_closes_it(self):
        with orvelo.open_board(0) as board:
            pass
        self.assertFalse(board.is_open)
        with self.assertRaises(orvelo.NotOpen) as caught:
            board.status()
        self.assertEqual(str(caught.exception), "board 0: Orvelo_Get_Status gave 1: the board is not open")
        self.assertEqual((caught.exception.function, caught.exception.result), ("Orvelo_Get_Status", 1))
        board.close()  # a second close does nothing
        with self.assertRaises(RuntimeError):
            with orvelo.open_board(0) as board:
                board.start(1, 1, 1, 0)
                raise RuntimeError("the user's own failure")
        # Closed and stopped, however the block ended.
        with orvelo.open_board(0) as again:
            self.assertFalse(again.status().bit(0))

    def test_open_failures_raise_their_class_with_the_tools_line(self):
        with orvelo.open_board(0):
            with self.assertRaises(orvelo.AlreadyOpen) as caught:
                orvelo.open_board(0)
            self.assertEqual(str(caught.exception),
                             "board 0: Orvelo_Device_Open gave 3: this board ID is already open in this program")
        with self.assertRaises(orvelo.NotFound) as caught:
            orvelo.open_board(9)
        self.assertIsInstance(caught.exception, orvelo.OpenError)
        self.assertIsInstance(caught.exception, orvelo.BoardError)
        self.assertEqual(str(caught.exception),
                         "board 9: Orvelo_Device_Open gave 6: no attached board reports this board ID")

    def test_values_outside_the_table_raise_before_anything_is_sent(self):
        with orvelo.open_board(0) as board:
            board.status()
            sent = exchanges(trace_lines(), 0)
            cases = [
                (lambda: board.set_range(4), "Orvelo_Set_Range: range 4 is outside 0-3"),
                (lambda: board.set_range(-1), "Orvelo_Set_Range: range -1 is outside 0-3"),
                (lambda: board.set_pattern([]), "Orvelo_Set_Pattern: count 0 is outside 1-8"),
                (lambda: board.set_pattern(range(9)), "Orvelo_Set_Pattern: count 9 is outside 1-8"),
                (lambda: board.set_pattern([1], word=0), "Orvelo_Set_Pattern: wordValue 0 is outside 1-65536"),
                (lambda: board.set_pattern([1], nibble=9), "Orvelo_Set_Pattern: nibbleValue 9 is outside 0-8"),
                (lambda: board.start(0, 1, 1, 0), "Orvelo_Start_Adc: valueA 0 is outside 1-65536"),
                (lambda: board.start(1, 65537, 1, 0), "Orvelo_Start_Adc: valueB 65537 is outside 1-65536"),
                (lambda: board.start(1, 1, 1, 3), "Orvelo_Start_Adc: mode 3 is outside 0-2"),
                (lambda: board.fetch(0), "Orvelo_Get_Datas: count 0 is outside 1-65536"),
                (lambda: board.fetch(65537), "Orvelo_Get_Datas: count 65537 is outside 1-65536"),
                (lambda: board.sample(8), "Orvelo_Single_Sample: channel 8 is outside 0-7"),
                (lambda: setattr(board, "port", 256), "Orvelo_Pio_Write: value 256 is outside 0-255"),
                (lambda: board.blocks(block=0), "Orvelo_Get_Datas: count 0 is outside 1-65536"),
                (lambda: board.blocks(samples=0), "blocks: samples 0 is not 1 or more"),
                (lambda: board.blocks(duration=-1), "blocks: duration -1 is not above 0 seconds"),
                (lambda: orvelo.open_board(16), "Orvelo_Device_Open: boardId 16 is outside 0-15"),
                (lambda: orvelo.open_board(-1), "Orvelo_Device_Open: boardId -1 is outside 0-15"),
            ]
            for call, message in cases:
                with self.subTest(message), self.assertRaises(ValueError) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))
            with self.assertRaises(TypeError):
                board.set_range(1.5)
            self.assertEqual(exchanges(trace_lines(), 0), sent, "a refused value reached the board")

    def test_the_valid_values_are_the_tables(self):
        """The limits the checks use are the generated table's, so a change of
        the table moves them: the least and most of every range pass."""
        with orvelo.open_board(1) as board:
            least, most = raw.RANGES["Orvelo_Set_Range"]["range"]
            board.set_range(least)
            board.set_range(most)
            board.set_pattern(list(range(8)), word=65536, nibble=8)
            board.start(65536, 65536, 65536, 2)
            board.stop()


class BlocksTest(unittest.TestCase):
    def setUp(self):
        self.board = orvelo.open_board(0)
        self.addCleanup(self.board.close)
        self.board.set_pattern([0])

    def assert_stopped_and_open(self):
        self.assertTrue(self.board.is_open)
        self.assertFalse(self.board.status().bit(0), "sampling was left on")

    def test_samples_end_with_a_short_last_block_and_the_board_stopped(self):
        self.board.start(1000, 1, 1, 0)
        sizes = [len(b) for b in self.board.blocks(samples=150000)]
        self.assertEqual(sizes, [65536, 65536, 18928])
        self.assert_stopped_and_open()
        self.board.start(1000, 1, 1, 0)
        got = [b for b in self.board.blocks(samples=10, block=4)]
        self.assertEqual([len(b) for b in got], [4, 4, 2])
        self.assertTrue(all(b.dtype == np.uint16 for b in got))
        self.assert_stopped_and_open()

    def test_blocks_follow_on_as_fetches_do(self):
        """Blocks of 1000 are the same samples as one fetch of 3000 on the other board."""
        with orvelo.open_board(1) as other:
            other.set_pattern([0])
            self.board.start(1000, 1, 1, 0)
            ours = np.concatenate(list(self.board.blocks(samples=3000, block=1000)))
            np.testing.assert_array_equal(ours.astype(np.int64) + 64, other.fetch(3000))

    def test_break_an_exception_and_ctrl_c_stop_sampling(self):
        self.board.start(1000, 1, 1, 0)
        for count, block in enumerate(self.board.blocks(), 1):
            if count == 3:
                break
        self.assert_stopped_and_open()

        self.board.start(1000, 1, 1, 0)
        with self.assertRaises(ZeroDivisionError):
            for block in self.board.blocks(block=512):
                1 / 0
        self.assert_stopped_and_open()

        # A real Ctrl+C: SIGINT arrives while the loop runs.
        self.board.start(1000, 1, 1, 0)
        with self.assertRaises(KeyboardInterrupt):
            for count, block in enumerate(self.board.blocks(block=512)):
                if count == 2:
                    os.kill(os.getpid(), signal.SIGINT)
                    time.sleep(5)  # the handler interrupts this
                self.assertLess(count, 3, "SIGINT did not end the loop")
        self.assert_stopped_and_open()

    def test_duration_ends_the_loop(self):
        self.board.start(1000, 1, 1, 0)
        begun = time.monotonic()
        count = sum(1 for _ in self.board.blocks(duration=0.3, block=1024))
        self.assertGreaterEqual(time.monotonic() - begun, 0.3)
        self.assertGreater(count, 0)
        self.assert_stopped_and_open()

    def test_blocks_of_a_closed_board_raise_not_open_at_once(self):
        self.board.close()
        with self.assertRaises(orvelo.NotOpen):
            self.board.blocks()


def opens_and_closes(lines, board):
    """A board's opens and closes in the trace, in order, an open's probe of its ID left out."""
    marks = " ".join(line.split()[3] for line in lines if line.split()[1:3] == ["board", str(board)]
                     and line.split()[3] in ("open", "close", "Cmd_Get_Board_Id"))
    return marks.replace("open Cmd_Get_Board_Id close", "").split()


class DroppedBoardTest(unittest.TestCase):
    """A Board let go without close() or with: warned about, as an unclosed
    file is, then stopped and closed; never a board another Board holds."""

    def setUp(self):
        self.unraisable = []
        hook, sys.unraisablehook = sys.unraisablehook, self.unraisable.append
        self.addCleanup(setattr, sys, "unraisablehook", hook)

    def dropped(self, make):
        """Warnings while what make() returns is let go and collected."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            made = make()
            del made
            gc.collect()
        self.assertEqual(self.unraisable, [], "a failure in __del__")
        return [str(w.message) for w in caught if issubclass(w.category, ResourceWarning)]

    def test_a_dropped_board_is_stopped_and_closed_with_a_warning(self):
        def sampling():
            board = orvelo.open_board(0)
            board.start(1000, 1, 1, 0)
            return board

        def in_a_cycle():
            board = sampling()
            board.cycle = [board]
            return None  # collected by the cycle collector only

        for make in (sampling, in_a_cycle):
            with self.subTest(make.__name__):
                before = len(trace_lines())
                self.assertEqual(self.dropped(make),
                                 ["board 0 was never closed: closing it now (use close() or with)"])
                after = trace_lines()[before:]
                self.assertEqual(exchanges(after, 0), ["Cmd_Start_Adc", "Cmd_Stop_Adc"])
                self.assertEqual(opens_and_closes(after, 0), ["open", "close"])
                with orvelo.open_board(0) as again:  # free again
                    self.assertFalse(again.status().bit(0))

    def test_what_is_not_open_or_is_another_boards_is_left_alone(self):
        holder = orvelo.open_board(0)
        self.addCleanup(holder.close)
        cases = [
            ("an open refused as already open", lambda: orvelo.Library().board(0)),
            ("an ID outside the table", lambda: orvelo.open_board(16)),
            ("a Board closed", lambda: orvelo.open_board(1).close()),
        ]
        for what, make in cases:
            with self.subTest(what):
                def attempt():
                    try:
                        return make()
                    except (orvelo.AlreadyOpen, ValueError) as e:
                        return e  # holds the half-made Board in its traceback
                before = len(trace_lines())
                self.assertEqual(self.dropped(attempt), [])
                self.assertEqual(opens_and_closes(trace_lines()[before:], 0), [])
                self.assertTrue(holder.is_open)
                holder.status()

    def test_a_board_closed_under_its_board_and_opened_again_closes_nothing(self):
        """The first Board's board closed through the raw layer (as when the
        64-bit helper ends, every board closes) and opened by a second Board,
        through another Library object of the same library: neither the
        first's close() nor its drop closes the second's."""
        for ends in ("close", "drop"):
            with self.subTest(ends):
                first = orvelo.open_board(0)
                first.library.functions.Orvelo_Device_Close(0)
                second = orvelo.Library().board(0)
                self.addCleanup(second.close)
                self.assertFalse(first.is_open)
                before = len(trace_lines())
                if ends == "close":
                    first.close()
                    self.assertEqual(self.unraisable, [])
                else:
                    only = [first]
                    del first
                    self.assertEqual(self.dropped(only.pop), [])
                self.assertEqual(opens_and_closes(trace_lines()[before:], 0), [])
                second.status()  # still open
                second.close()
                self.assertEqual(opens_and_closes(trace_lines()[before:], 0), ["close"])


class Scenario(unittest.TestCase):
    """One Python per library load, for the faults and the loading path."""

    def folder(self):
        made = tempfile.TemporaryDirectory(prefix="orvelo-py-")
        self.addCleanup(made.cleanup)
        return made.name

    def run_python(self, code, options=(), stderr_too=False, **env):
        folder = self.folder()
        variables = {k: v for k, v in os.environ.items() if not k.startswith("ORVELO_SIM_")}
        variables.update({"ORVELO_SIM_TRACE": os.path.join(folder, "trace.txt"), **env})
        variables = {k: v for k, v in variables.items() if v is not None}
        program = "import orvelo, numpy\n" + textwrap.dedent(code)
        done = subprocess.run([sys.executable, *options, "-c", program], env=variables, capture_output=True,
                              text=True, timeout=60, cwd=folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        trace = pathlib.Path(folder, "trace.txt")
        out = (done.stdout, done.stderr) if stderr_too else done.stdout
        return out, trace.read_text().splitlines() if trace.exists() else []

    def test_fetch_gives_the_samples_the_library_gives_as_uint16(self):
        """The same fetch through Board and through the raw layer, on two fresh
        boards: equal values (board 1 runs 64 above board 0)."""
        out, _ = self.run_python("""
            with orvelo.open_board(0) as a, orvelo.open_board(1) as b:
                for board in (a, b):
                    board.set_pattern([0, 1])
                    board.set_range(0)
                raw_block = numpy.zeros(50000, dtype=numpy.int32)
                ours = a.fetch(50000)
                print(a.library.functions.get_datas(1, raw_block))
                print(ours.dtype, ours.shape, ours[:3].tolist())
                print(numpy.array_equal(ours.astype(numpy.int64) + 64, raw_block))
                print(a.fetch(1).shape, a.fetch(65536).shape)
            """)
        self.assertEqual(out.splitlines(), ["0", "uint16 (50000,) [4095, 9556, 4258]", "True",
                                            "(1,) (65536,)"])

    def test_a_refused_start_raises_refused_and_does_not_start(self):
        out, _ = self.run_python("""
            with orvelo.open_board(0) as board:
                try:
                    board.start(1000, 1, 1, 0)
                except orvelo.Refused as e:
                    print(e); print(e.function, e.result, e.board)
                print(board.status().bit(0))
            """, ORVELO_SIM_BOARDS="0", ORVELO_SIM_FAULTS="0:refuse=start")
        self.assertEqual(out.splitlines(), ["board 0: Orvelo_Start_Adc gave 3: the board refused the command",
                                            "Orvelo_Start_Adc 3 0", "False"])

    def test_an_unplug_during_blocks_raises_after_the_stop_is_tried(self):
        # Exchanges after the open: 1 start, 2 and 3 fetches, 4 the fetch that fails.
        out, trace = self.run_python("""
            board = orvelo.open_board(0)
            board.start(1000, 1, 1, 0)
            got = 0
            try:
                for block in board.blocks(block=1000):
                    got += 1
            except orvelo.Failed as e:
                print(got); print(e)
            board.close()
            try:
                orvelo.open_board(0)
            except orvelo.NotFound as e:
                print(type(e).__name__)
            """, ORVELO_SIM_BOARDS="0", ORVELO_SIM_FAULTS="0:unplug@4")
        self.assertEqual(out.splitlines(), [
            "2", "board 0: Orvelo_Get_Datas gave 2: the request could not be sent, or the response could "
                 "not be read or came back short", "NotFound"])
        self.assertEqual(exchanges(trace, 0), ["Cmd_Start_Adc", "Cmd_Get_Datas", "Cmd_Get_Datas",
                                               "Cmd_Get_Datas failed", "Cmd_Stop_Adc failed"])

    def test_a_short_fetch_raises_and_leaves_the_board_stopped_and_open(self):
        out, trace = self.run_python("""
            with orvelo.open_board(0) as board:
                board.start(1000, 1, 1, 0)
                try:
                    for block in board.blocks(block=1000):
                        pass
                except orvelo.Failed as e:
                    print(e.function, e.result)
                print(board.is_open, board.status().bit(0))
            """, ORVELO_SIM_BOARDS="0", ORVELO_SIM_FAULTS="0:short@3")
        self.assertEqual(out.splitlines(), ["Orvelo_Get_Datas 2", "True False"])
        self.assertEqual(exchanges(trace, 0)[:4],
                         ["Cmd_Start_Adc", "Cmd_Get_Datas", "Cmd_Get_Datas", "Cmd_Stop_Adc"])

    def test_driver_faults_raise_their_open_classes(self):
        for faults, name, result in [("nodriver", "NoDriver", 2), ("toomany", "TooManyDevices", 4)]:
            with self.subTest(faults):
                out, _ = self.run_python(f"""
                    try:
                        orvelo.open_board(0)
                    except orvelo.{name} as e:
                        print(e.result); print(e)
                    """, ORVELO_SIM_FAULTS=faults)
                lines = out.splitlines()
                self.assertEqual(lines[0], str(result))
                self.assertEqual(lines[1], f"board 0: Orvelo_Device_Open gave {result}: {errors.OPEN_MEANINGS[result]}")

    def test_paced_fetches_last_as_long_as_their_bytes_at_the_rate(self):
        """ORVELO_SIM_PACE on the native boards: at 1 MB/s a block of 65,536
        samples (131,072 bytes) takes at least 0.131 s, so a duration of 0.2 s
        ends after the second block."""
        out, _ = self.run_python("""
            import time
            with orvelo.open_board(0) as board:
                board.start(1000, 1, 1, 0)
                begun = time.monotonic()
                count = sum(1 for _ in board.blocks(duration=0.2))
                print(count, time.monotonic() - begun >= 2 * 0.131072)
            """, ORVELO_SIM_BOARDS="0", ORVELO_SIM_PACE="1")
        self.assertEqual(out.split(), ["2", "True"])

    def test_ctrl_c_during_a_fetch_stops_sampling_once_the_fetch_returns(self):
        """SIGINT while the library is inside a paced fetch: the fetch ends, the
        KeyboardInterrupt comes out of blocks() after the stop."""
        out, trace = self.run_python("""
            import os, signal, threading
            with orvelo.open_board(0) as board:
                board.start(1000, 1, 1, 0)
                threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
                got = 0
                try:
                    for block in board.blocks():
                        got += 1
                except KeyboardInterrupt:
                    print("interrupted", got, board.status().bit(0))
            """, ORVELO_SIM_BOARDS="0", ORVELO_SIM_PACE="1")
        self.assertEqual(out.split(), ["interrupted", "0", "False"])
        # One stop: closing the board does not send a second.
        self.assertEqual(exchanges(trace, 0), ["Cmd_Start_Adc", "Cmd_Get_Datas", "Cmd_Stop_Adc",
                                               "Cmd_Get_Status"])

    def test_boards_left_open_at_the_exit_are_stopped_and_closed_without_a_fault(self):
        """At the interpreter's exit, when module globals are being cleared:
        a sampling Board held by a global, or only by a cycle, is stopped and
        closed; one that a daemon thread is still using is left alone (closing
        it under that thread's call is not allowed). Exit status 0 and, in
        development mode, the warning and nothing else."""
        warning = "ResourceWarning: board 0 was never closed: closing it now (use close() or with)"
        cases = [  # what, program, board 0's exchanges, its opens and closes, warned
            ("a global", """
                board = orvelo.open_board(0)
                board.start(1000, 1, 1, 0)
                board.fetch(100)
                """, ["Cmd_Start_Adc", "Cmd_Get_Datas", "Cmd_Stop_Adc"], ["open", "close"], True),
            ("a cycle", """
                class Rig:
                    pass
                rig = Rig()
                rig.board = orvelo.open_board(0)
                rig.board.start(1000, 1, 1, 0)
                rig.board.rig = rig
                del rig
                """, ["Cmd_Start_Adc", "Cmd_Stop_Adc"], ["open", "close"], True),
            ("a daemon thread's", """
                import threading
                started = threading.Event()
                def loop():
                    board = orvelo.open_board(0)
                    board.start(1000, 1, 1, 0)
                    for block in board.blocks(block=64):
                        started.set()
                threading.Thread(target=loop, daemon=True).start()
                started.wait(30)
                """, None, ["open"], False),
        ]
        for what, code, sent, marks, warned in cases:
            with self.subTest(what):
                done_code = textwrap.dedent(code) + "print('ended')\n"
                out, trace = self.run_python(done_code, options=("-X", "dev"), ORVELO_SIM_BOARDS="0",
                                             stderr_too=True)
                stdout, stderr = out
                self.assertEqual(stdout, "ended\n")
                self.assertEqual(stderr.count("ResourceWarning: board"), 1 if warned else 0, stderr)
                self.assertEqual(warning in stderr, warned, stderr)
                for fault in ("Traceback", "Exception ignored", "Fatal", "Error"):
                    self.assertNotIn(fault, stderr)
                if sent is not None:
                    self.assertEqual(exchanges(trace, 0), sent)
                self.assertEqual(opens_and_closes(trace, 0), marks)

    def test_a_setting_that_cannot_be_read_is_named_and_no_board_opens(self):
        folder = self.folder()
        done = subprocess.run([sys.executable, "-c", "import orvelo\ntry:\n    orvelo.open_board(0)\n"
                               "except orvelo.NotFound as e:\n    print(e.result)"],
                              env={**os.environ, "ORVELO_SIM_BOARDS": "0,x"}, capture_output=True, text=True,
                              timeout=60, cwd=folder)
        self.assertEqual(done.stdout.strip(), "6")
        self.assertRegex(done.stderr, r"^ORVELO_SIM_BOARDS: at 3: expected ")

    def test_without_the_override_no_dll_is_loaded_outside_windows(self):
        out, _ = self.run_python("""
            try:
                orvelo.open_board(0)
            except OSError as e:
                print(e)
            """, ORVELO_LIBRARY=None)
        self.assertEqual(out.strip(), "ORVELO.dll loads on Windows only; set ORVELO_LIBRARY to load a native "
                                      "build of the library")
        out, _ = self.run_python("""
            try:
                orvelo.Library()
            except FileNotFoundError as e:
                print(e)
            """, ORVELO_LIBRARY="/nowhere/libORVELO.so")
        self.assertIn("/nowhere/libORVELO.so: no such file", out)


class ErrorsTest(unittest.TestCase):
    def test_every_result_has_its_class_and_the_tools_words(self):
        cases = [  # function, result, class, meaning
            ("Orvelo_Device_Open", 1, orvelo.BadBoardId, "the board ID is outside 0-15"),
            ("Orvelo_Device_Open", 5, orvelo.DeviceFailed, "the board was found but opening it failed"),
            ("Orvelo_Device_Open", 9, orvelo.OpenError, "a result ORVELO.dll does not document"),
            ("Orvelo_Set_Range", 2, orvelo.Failed,
             "the request could not be sent, or the response could not be read"),
            ("Orvelo_Get_Status", 2, orvelo.Failed,
             "the request could not be sent, or the response could not be read or came back short"),
            ("Orvelo_Single_Sample", 3, orvelo.Refused, "the board refused the command"),
            ("Orvelo_Pio_Read", 7, orvelo.BoardError, "a result ORVELO.dll does not document"),
        ]
        for function, result, cls, meaning in cases:
            with self.subTest(function=function, result=result):
                error = errors.error_for(4, function, result)
                self.assertIs(type(error), cls)
                self.assertEqual(str(error), f"board 4: {function} gave {result}: {meaning}")
        self.assertIsNone(errors.error_for(0, "Orvelo_Stop_Adc", 0))
        exported = {n for n in dir(errors) if isinstance(getattr(errors, n), type)
                    and issubclass(getattr(errors, n), orvelo.BoardError)}
        self.assertEqual({n for n in exported if getattr(orvelo, n, None) is getattr(errors, n)}, exported,
                         "an exception class is not exported by the package")


if __name__ == "__main__":
    unittest.main(verbosity=2)
