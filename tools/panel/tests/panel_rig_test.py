"""Recordings of several boards from the panel, as `orvelo acquire 0,1,5`
records them: the page's one Record action for the boards ticked, one Stop
for all from any tab, the refusals before any board is called, and a board
that fails alone or, asked, with the others.

    PYTHON panel_rig_test.py WORK BUILD_DIR SOURCE_DIR WINE_RUN...   (the build's Python3_EXECUTABLE)"""

import hashlib
import json
import os
import sys
import unittest

from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_test  # noqa: E402  (reads WORK, BUILD, SOURCE and WINE_RUN from argv)
from panel_test import (ACQUIRE_ARGS, ACQUIRE_BODY, SOURCE, WORK, Panel, clean_env, main,  # noqa: E402
                        page_wait, run_tool, wait_for)

BOARDS = (0, 1, 5)
# 0.5 MB/s: a fetch of 65536 samples lasts about 0.26 s, so a Stop comes
# mid-run and the files stay small.
PACE = "0.5"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sent(panel, board):
    """The commands of the board's trace after its scan, by name."""
    return [l.split()[0] for l in panel.board_lines(board) if l.startswith("Cmd_")]


def rig_text(driver):
    return driver.execute_script("""return [document.getElementById('rig-text').textContent,
        ...[...document.querySelectorAll('#rig-boards li')].map(li => li.textContent)];""")


class Record_From_The_Page(unittest.TestCase):
    def test_ticked_boards_record_together_and_stop_from_another_tab(self):
        with Panel("rig-page", os.path.join(WORK, "rig-page-records"), ORVELO_SIM_BOARDS="0,1,5",
                   ORVELO_SIM_PACE=PACE) as panel, panel.page() as d:
            # The form as ACQUIRE_BODY, until stopped.
            for field, value in (("pattern", "0,1,2,3"), ("start", "1000,1,1"), ("columns", "4"),
                                 ("record-file", "run")):
                d.find_element("id", field).clear()
                d.find_element("id", field).send_keys(value)
            Select(d.find_element("id", "range")).select_by_visible_text("1")
            d.find_element("css selector", 'input[name="record-limit"][value="none"]').click()
            for board in BOARDS:
                d.find_element("css selector", f'#boards .rig-tick[data-board="{board}"]').click()
            # A tick is not a choice of the board in view.
            self.assertEqual(d.find_element("id", "board-id").text, "0")
            d.find_element("id", "record-rig-button").click()
            page_wait(d, "the rig recording", """return document.getElementById('rig-text')
                .textContent === 'recording run.json: boards 0, 1, 5'""")

            # Another tab shows it, its boards ticked, and stops it.
            first = d.current_window_handle
            d.switch_to.new_window("tab")
            d.get(panel.url)
            page_wait(d, "every board's blocks in the second tab", """
                const items = [...document.querySelectorAll('#rig-boards li')];
                return items.length === 3 && items.every(li => {
                    const n = Number(li.textContent.split(', ')[1].split(' ')[0]);
                    return n >= 131072; });""", 60)
            ticked = d.execute_script("""return [...document.querySelectorAll('.rig-tick')]
                .filter(t => t.checked).map(t => Number(t.dataset.board));""")
            self.assertEqual(ticked, list(BOARDS))
            self.assertTrue(all(panel.board(b)["sampling"] for b in BOARDS))
            d.find_element("id", "rig-stop").click()
            ended = "run.json: boards 0, 1, 5, ended; run.json lists the 3 boards"
            for tab in (d.current_window_handle, first):
                d.switch_to.window(tab)
                page_wait(d, "every board stopped", f"""
                    const items = [...document.querySelectorAll('#rig-boards li')];
                    return document.getElementById('rig-text').textContent === {ended!r} &&
                        items.length === 3 && items.every(li =>
                            li.textContent.endsWith('samples, stopped from the panel'));""", 60)
            d.save_screenshot(os.path.join(WORK, "rig-record.png"))
            self.assertNotRegex(d.find_element("tag name", "body").text, r"[A-Za-z]:\\")
            shown = rig_text(d)
            # The guide says it as the page does.
            with open(os.path.join(SOURCE, "docs", "user-guide.md"), encoding="utf-8") as f:
                guide = " ".join(f.read().split("## The test panel", 1)[1].split("\n## ", 1)[0]
                                 .split())
            for text in ("recording run.json: boards 0, 1, 5", ended,
                         "board 0: run-b0.csv, 524288 samples`",
                         "board 0: run-b0.csv, 524288 samples, stopped from the panel"):
                self.assertIn(text, guide)
            self.assertRegex(shown[1], r"^board 0: run-b0\.csv, \d+ samples, stopped from the panel$")
            # A reload shows the same.
            d.refresh()
            page_wait(d, "the rig after a reload",
                      f"return document.getElementById('rig-text').textContent === {ended!r}")
            self.assertEqual(rig_text(d), shown)

        records = panel.records
        with open(os.path.join(records, "run.json")) as f:
            run = json.load(f)
        self.assertEqual(run["orvelo_run"], 1)
        self.assertEqual([b["board"] for b in run["boards"]], list(BOARDS))
        names = {"run.json"}
        for entry, line in zip(run["boards"], shown[1:]):
            board = entry["board"]
            with self.subTest(board=board):
                path = os.path.join(records, f"run-b{board}.csv")
                self.assertEqual((entry["file"], entry["metadata"], entry["ended"]),
                                 (f"run-b{board}.csv", f"run-b{board}.csv.json", "stopped"))
                self.assertEqual(entry["sha256"], sha256(path))
                with open(path + ".json") as f:
                    meta = json.load(f)
                self.assertEqual((meta["ended"], meta["message"]),
                                 ("stopped", "stopped from the panel"))
                self.assertEqual(meta["sha256"], entry["sha256"])
                self.assertEqual(line, f"board {board}: run-b{board}.csv, {meta['samples']} "
                                 "samples, stopped from the panel")
                # Value for value what one board's acquire writes.
                single = os.path.join(WORK, f"single-b{board}.csv")
                self.assertEqual(run_tool(f"single-b{board}", "acquire", str(board),
                                          *ACQUIRE_ARGS, "--samples", str(meta["samples"]),
                                          "--output", single,
                                          env=clean_env(ORVELO_SIM_BOARDS="0,1,5")), 0)
                with open(path, "rb") as f, open(single, "rb") as g:
                    self.assertEqual(f.read(), g.read())
                names |= {f"run-b{board}.csv", f"run-b{board}.csv.json",
                          f"run-b{board}.csv.blocks.csv"}
                self.assertEqual(sent(panel, board).count("Cmd_Start_Adc"), 1)
        self.assertEqual(set(os.listdir(records)), names)


class Refusals(unittest.TestCase):
    """Plain HTTP: nothing of a refused record reaches a board or the folder."""

    @classmethod
    def setUpClass(cls):
        cls.panel = Panel("rig-refusals", os.path.join(WORK, "rig-refusals-records"),
                          ORVELO_SIM_BOARDS="0,1,5", ORVELO_SIM_PACE=PACE)
        for name in ("exists-b1.csv", "taken.json", "blocks-b5.csv.blocks.csv"):
            with open(os.path.join(cls.panel.records, name), "w") as f:
                f.write("kept\n")
        wait_for("every board open", lambda: all(
            b["open"] for b in cls.panel.request("GET", "/api/boards")[2]["boards"]), 30)

    @classmethod
    def tearDownClass(cls):
        cls.panel.check_ended(cls.panel.stop())

    def record(self, body):
        return self.panel.post("/api/record", body)

    def test_1_refused_before_any_board_is_called(self):
        good = dict(ACQUIRE_BODY, samples=4096, file="run.csv")
        huge = "[" + ",".join(["0"] * 1500) + "]"
        cases = [
            ("duplicate boards", dict(good, boards=[0, 1, 0]), 422),
            ("17 boards", dict(good, boards=list(range(16)) + [1]), 400),
            ("huge array", '{"boards": %s, "start": [1,1,1,0], "file": "r"}' % huge, 400),
            ("board 16", dict(good, boards=[0, 16]), 422),
            ("board -1", dict(good, boards=[-1]), 422),
            ("board as text", dict(good, boards=["0"]), 400),
            ("boards as a number", dict(good, boards=0), 400),
            ("no boards", dict(good, boards=[]), 400),
            ("no file", dict(ACQUIRE_BODY, boards=[0, 1]), 400),
            ("all_or_nothing as text", dict(good, boards=[0], all_or_nothing="yes"), 400),
            ("unknown field", dict(good, boards=[0], extra=1), 400),
            ("board not listed", dict(good, boards=[0, 7]), 404),
            ("a path", dict(good, boards=[0, 1], file="../run.csv"), 422),
            ("a device", dict(good, boards=[0, 1], file="CON"), 422),
            ("a board's name too long", dict(good, boards=[0, 15], file="a" * 194 + ".csv"),
             422),
            ("another format's name", dict(good, boards=[0, 1], file="run.npy"), 422),
            ("a board's file exists", dict(good, boards=[0, 1], file="exists.csv"), 409),
            ("a board's block times exist", dict(good, boards=[0, 5], file="blocks.csv"), 409),
            ("the run file exists", dict(good, boards=[0, 1], file="taken.csv"), 409),
            ("bad settings", dict(good, boards=[0, 1], block=0), 422),
        ]
        for what, body, want in cases:
            with self.subTest(what):
                status, _, answer = self.record(body)
                self.assertEqual(status, want, answer)
                self.assertIn("error", answer)
        status, _, answer = self.record(dict(good, boards=[0, 1], file="exists.csv"))
        self.assertEqual(answer["error"],
                         "exists-b1.csv exists in the records folder; tick overwrite to replace it")
        status, _, answer = self.record(dict(good, boards=[0, 1], file="taken.csv"))
        self.assertEqual(answer["error"],
                         "taken.json exists in the records folder; tick overwrite to replace it")
        self.assertEqual(sorted(os.listdir(self.panel.records)),
                         ["blocks-b5.csv.blocks.csv", "exists-b1.csv", "taken.json"])
        for board in BOARDS:
            self.assertEqual(set(sent(self.panel, board)) - {"Cmd_Get_Status", "Cmd_Pio_Read"},
                             {"Cmd_Get_Board_Id"}, board)

    def test_2_a_board_that_samples_or_a_rig_that_runs(self):
        p = self.panel
        status, _, answer = p.post("/api/board/5/acquire", dict(ACQUIRE_BODY))
        self.assertEqual(status, 200, answer)
        status, _, answer = self.record(dict(ACQUIRE_BODY, boards=[0, 5], file="busy.csv"))
        self.assertEqual((status, answer.get("error")), (409, "board 5 is sampling: stop it first"))
        self.assertNotIn("Cmd_Start_Adc", sent(p, 0))
        p.post("/api/board/5/stop", {})
        p.finished_run(5, 60)
        status, _, answer = self.record(dict(ACQUIRE_BODY, boards=[0, 1], file="first.csv"))
        self.assertEqual(status, 200, answer)
        self.assertTrue(answer["rig"]["running"], answer)
        for body in (dict(ACQUIRE_BODY, boards=[5], file="second.csv"),
                     dict(ACQUIRE_BODY, boards=[1], file="second.csv")):
            status, _, answer = self.record(body)
            self.assertEqual(status, 409, answer)
        self.assertEqual(answer["error"],
                         "a recording of several boards runs (first.json): stop it first")
        # One board's Stop is the whole rig's.
        self.assertEqual(p.post("/api/board/1/stop", {})[0], 200)
        rig = wait_for("the rig's end", lambda: (lambda r: not r["running"] and r)(
            p.request("GET", "/api/boards")[2]["rig"]), 60)
        self.assertEqual([b["ended"] for b in rig["boards"]], ["stopped", "stopped"], rig)
        self.assertNotIn("second.csv", os.listdir(p.records))
        self.assertEqual(sent(p, 5).count("Cmd_Start_Adc"), 1)


class A_Board_That_Fails(unittest.TestCase):
    def test_ends_its_own_file_or_every_board_when_asked(self):
        # Board 1 is pulled out after a few fetches; 8 blocks of 4096 a board.
        body = dict(ACQUIRE_BODY, samples=8 * 4096, block=4096, file="run.csv", boards=[0, 1, 5])
        for all_or_nothing in (False, True):
            with self.subTest(all_or_nothing=all_or_nothing):
                name = f"rig-fails-{int(all_or_nothing)}"
                # Board 1 pulled out cannot be opened again: the others are
                # checked closed at the end.
                panel = Panel(name, os.path.join(WORK, name + "-records"),
                              ORVELO_SIM_BOARDS="0,1,5", ORVELO_SIM_PACE="0.05",
                              ORVELO_SIM_FAULTS="1:unplug@7")
                panel.boards = [0, 5]
                with panel:
                    # Each board's thread opens it after the scan.
                    wait_for("every board open", lambda: all(
                        b["open"] for b in panel.request("GET", "/api/boards")[2]["boards"]), 30)
                    status, _, answer = panel.post("/api/record",
                                                   dict(body, all_or_nothing=all_or_nothing))
                    self.assertEqual(status, 200, answer)
                    rig = wait_for("the rig's end", lambda: (lambda r: not r["running"] and r)(
                        panel.request("GET", "/api/boards")[2]["rig"]), 120)
                    endings = {b["board"]: b["ended"] for b in rig["boards"]}
                    self.assertEqual(endings[1], "board failed", rig)
                    with open(os.path.join(panel.records, "run.json")) as f:
                        run = json.load(f)
                    for entry in run["boards"]:
                        board = entry["board"]
                        self.assertEqual(entry["ended"], endings[board])
                        if entry["file"]:
                            self.assertEqual(entry["sha256"],
                                             sha256(os.path.join(panel.records, entry["file"])))
                    samples = {b["board"]: b["fetched"] for b in rig["boards"]}
                    self.assertLess(samples[1], 8 * 4096)
                    for board in (0, 5):
                        if all_or_nothing:
                            # Stopped with the failed one, short of the count.
                            self.assertLess(samples[board], 8 * 4096, rig)
                            self.assertNotEqual(endings[board], "done", rig)
                        else:
                            self.assertEqual((endings[board], samples[board]),
                                             ("done", 8 * 4096), rig)
                    self.assertTrue(panel.board(1)["failed"])
                    # A board that is not open is refused in words, and the
                    # others are not called.
                    starts = sent(panel, 0).count("Cmd_Start_Adc")
                    status, _, answer = panel.post("/api/record", dict(body, file="again.csv"))
                    self.assertEqual((status, answer.get("error")), (409, "board 1 is closed"))
                    self.assertEqual(sent(panel, 0).count("Cmd_Start_Adc"), starts)


if __name__ == "__main__":
    main()
