"""The panel's stops and refusals against what the simulated board shows in
its trace: a recording stopped once or twice during a fetch keeps every block
the board delivered; a change to a board that records is refused and never
sent, and so is a single conversion, while a port write goes between two
fetches; each port switch is set and cleared through the page.

    PYTHON panel_stops_test.py WORK BUILD_DIR SOURCE_DIR WINE_RUN...   (the build's Python3_EXECUTABLE)"""

import contextlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

import delivered  # noqa: E402  (tools/tests)
from panel_test import WORK, Panel, main, page_wait, wait_for  # noqa: E402

BLOCK = 16384
# 0.02 MB/s: a fetch of BLOCK samples lasts 1.6 s, long enough to stop in.
SLOW = "0.02"


def fetches(panel, board=0):
    return [l for l in panel.board_lines(board) if l.startswith("Cmd_Get_Datas")]


@contextlib.contextmanager
def slow_recording(name):
    """A panel of its own, board 0 recording slowly to run.csv."""
    with Panel(name, os.path.join(WORK, name + "-records"), ORVELO_SIM_BOARDS="0",
               ORVELO_SIM_PACE=SLOW) as panel:
        panel.acquire(samples=100 * BLOCK, block=BLOCK, file="run.csv")
        yield panel


class Stops(unittest.TestCase):
    def test_stop_during_a_fetch_keeps_its_block(self):
        # PRESSES: a second Stop, as the first, lets the fetch under way end.
        for presses in (1, 2):
            with self.subTest(presses=presses), slow_recording(f"stop-x{presses}") as panel:
                # Stopped while the second fetch is under way.
                wait_for("the first block", lambda: fetches(panel), 60)
                for _ in range(presses):
                    self.assertEqual(panel.post("/api/board/0/stop", {})[0], 200)
                run = panel.finished_run(0, 60)["last_run"]
                # The user's Stop: a success, said so.
                self.assertEqual((run["ended"], run["status"]), ("stopped", 0), run)
                path = os.path.join(panel.records, "run.csv")
                count, problem = delivered.check(panel.trace, 0, path, "csv")
                self.assertIsNone(problem)
                self.assertGreaterEqual(count, 2 * BLOCK, "the block under way was lost")
                with open(path + ".json") as f:
                    self.assertEqual(json.load(f)["samples"], count)
                # Stopped and closed once the fetch returned.
                lines = panel.board_lines(0)
                last = max(i for i, l in enumerate(lines) if l.startswith("Cmd_Get_Datas"))
                self.assertEqual([l.split()[0] for l in lines[last + 1:last + 3]],
                                 ["Cmd_Stop_Adc", "close"], lines[last:])
                self.assertEqual(sorted(os.listdir(panel.records)),
                                 ["run.csv", "run.csv.blocks.csv", "run.csv.json"])


class Changes_While_Recording(unittest.TestCase):
    def test_each_change_refused_and_not_sent(self):
        with slow_recording("changes") as panel:
            busy = "board 0 is sampling: stop it first"
            changes = [
                ("range", "/api/board/0/range", {"range": 2}, busy),
                ("pattern", "/api/board/0/pattern", {"entries": [5, 6]}, busy),
                ("start values and a file", "/api/board/0/acquire",
                 {"start": [7, 1, 1, 0], "samples": 100, "file": "other.csv"}, busy),
                ("start values for the live view", "/api/board/0/acquire", {"start": [7, 1, 1, 0]},
                 busy),
                ("a single conversion", "/api/board/0/sample", {"channel": 1},
                 "board 0 is sampling: a single conversion would come between the pattern's; "
                 "stop it first"),
            ]
            for what, path, body, why in changes:
                with self.subTest(what):
                    status, _, answer = panel.post(path, body)
                    self.assertEqual(status, 409, answer)
                    self.assertEqual(answer.get("error"), why)
            # The port is apart from the conversions: written between two
            # fetches, and read back.
            status, _, answer = panel.post("/api/board/0/port", {"value": 0x5A})
            self.assertEqual((status, answer.get("state", {}).get("port")), (200, 0x5A), answer)
            self.assertTrue(panel.board(0)["sampling"], "the recording ended meanwhile")
            panel.post("/api/board/0/stop", {})
            panel.finished_run(0, 60)
            lines = panel.board_lines(0)
            start = next(i for i, l in enumerate(lines) if l.startswith("Cmd_Start_Adc"))
            stop = next(i for i, l in enumerate(lines) if l.startswith("Cmd_Stop_Adc"))
            # The range and pattern the run was started with, and nothing after.
            sent = [l.split()[0] for l in lines[:stop]
                    if l.startswith(("Cmd_Set_Range", "Cmd_Set_Pattern", "Cmd_Start_Adc"))]
            self.assertEqual(sent, ["Cmd_Set_Pattern", "Cmd_Set_Range", "Cmd_Start_Adc"], lines)
            self.assertTrue(lines[start].startswith("Cmd_Start_Adc 30 03 e8 "), lines[start])
            self.assertFalse([l for l in lines if l.startswith("Cmd_Single_Sample")], lines)
            writes = [i for i, l in enumerate(lines) if l.startswith("Cmd_Pio_Write 20 5a")]
            self.assertEqual(len(writes), 1, lines)
            self.assertTrue(start < writes[0] < stop, lines)
            # Every block the board delivered is in the file, the write between them.
            count, problem = delivered.check(panel.trace, 0, os.path.join(panel.records, "run.csv"),
                                             "csv")
            self.assertIsNone(problem)
            self.assertEqual(sorted(os.listdir(panel.records)),
                             ["run.csv", "run.csv.blocks.csv", "run.csv.json"])


class Port_Switches(unittest.TestCase):
    def test_each_bit_set_and_cleared_through_the_page(self):
        with Panel("switches", os.path.join(WORK, "switches-records"),
                   ORVELO_SIM_BOARDS="0") as panel, panel.page() as driver:
            page_wait(driver, "board 0's port",
                      "return !document.querySelector('#port input[data-bit=\"0\"]').disabled")
            # The first wrong read-back ends the test: the ones after would
            # only wait on a port left wrong.
            for bit in range(8):
                for value in (1 << bit, 0):
                    what = f"D{bit} {'set' if value else 'cleared'}"
                    writes = len([l for l in panel.board_lines(0) if l.startswith("Cmd_Pio_Write")])
                    driver.find_element("css selector", f'#port input[data-bit="{bit}"]').click()
                    page_wait(driver, f"{what}: read back as {value}", f"""
                        return document.getElementById('port-value').textContent ===
                            '0x{value:02X} = {value}' && document.querySelector(
                            '#port input[data-bit="{bit}"]').checked === {str(bool(value)).lower()};""",
                              10)
                    sent = [l for l in panel.board_lines(0) if l.startswith("Cmd_Pio_Write")]
                    self.assertEqual(len(sent), writes + 1, f"{what}: {sent}")
                    self.assertTrue(sent[-1].startswith(f"Cmd_Pio_Write 20 {value:02x} "),
                                    f"{what}: {sent[-1]}")
                    self.assertEqual(panel.board(0)["port"], value, what)


if __name__ == "__main__":
    main()
