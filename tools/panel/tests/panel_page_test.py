"""What the panel's page shows, in Chromium headless, against orvelo.exe
under Wine: each case keeps its screenshot in WORK.

    /usr/bin/python3 panel_page_test.py WORK BUILD_DIR SOURCE_DIR WINE_RUN...

ORVELO_PANEL_SCREENSHOT=1 in the environment also renews the guide's
picture from the several-boards case."""

import json
import os
import shutil
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# panel_test reads WORK, BUILD, SOURCE and WINE_RUN from argv.
from panel_test import (BUILD, SOURCE, WORK, Panel, clean_env, main, page_wait,  # noqa: E402
                        run_tool, select, wait_board, wait_message)

BIN = os.path.join(BUILD, "bin")
USUAL_PORT = 8470  # the panel's port when --port is not given and it is free


def shot(driver, name):
    driver.save_screenshot(os.path.join(WORK, name + ".png"))


def messages(driver):
    """The Messages list as shown: [(kind, board, text)]."""
    return driver.execute_script("""
        return [...document.querySelectorAll('#errors li')].map(li =>
            [li.dataset.kind, li.dataset.board ?? null, li.textContent]);""")


def fill(driver, **fields):
    for field, value in fields.items():
        element = driver.find_element("id", field.replace("_", "-"))
        element.clear()
        element.send_keys(value)


def set_pattern(driver, pattern, **fields):
    """Sets `pattern` (and fills `fields`) through the page, and waits for the board to have it."""
    fill(driver, pattern=pattern, **fields)
    driver.find_element("id", "set-pattern").click()
    n = len(pattern.split(","))
    page_wait(driver, f"the pattern of {n}", "return document.getElementById('status-meaning')"
                                             f".textContent.endsWith('pattern of {n}')")


def tool_lines(folder, name, *args, **settings):
    """What orvelo ARGS says on standard error, line by line, without the prefix."""
    run_tool(name, *args, env=clean_env(**settings), folder=folder)
    with open(os.path.join(WORK, name + ".err")) as f:
        return [l.strip()[len("orvelo: "):] for l in f if l.startswith("orvelo: ")]


def last_frame(driver):
    return driver.execute_script("""
        const f = window.orveloPanel.last;
        return f && {traces: f.traces, names: f.names, first: f.firstRow,
                     frames: window.orveloPanel.frames};""")


def chart_series(driver):
    """The chart's trace names, and its axis labels."""
    return driver.execute_script("""
        const c = window.orveloPanel.chart;
        return c ? c.series.slice(1).map(s => s.label) : [];""")


def settings_sent(panel, board):
    """The commands of `board` that set it up or start it: what a recording sends first."""
    return [l for l in panel.board_lines(board)
            if l.startswith(("Cmd_Set_Pattern", "Cmd_Set_Range", "Cmd_Start_Adc"))]


class No_Board(unittest.TestCase):
    """Every way no board opens: the page says what orvelo list says, and what to do."""

    CASES = [
        # (name, program folder, settings, result, what to do)
        ("real-dll-no-driver", BIN, {}, 2, "install the kernel driver"),
        ("no-board", os.path.join(BUILD, "sim"), {"ORVELO_SIM_BOARDS": "none"}, 6,
         "plug in a board"),
        ("too-many", os.path.join(BUILD, "sim"), {"ORVELO_SIM_FAULTS": "toomany"}, 4,
         "unplug boards until at most 16"),
    ]

    def test_the_page_names_the_cause(self):
        for name, folder, settings, result, remedy in self.CASES:
            with self.subTest(name):
                said = tool_lines(folder, name + "-list", "list", **settings)
                cause = [l for l in said if "Orvelo_Device_Open" in l]
                self.assertEqual(len(cause), 1, said)
                self.assertIn(f"gave {result}: ", cause[0])
                with Panel(name, os.path.join(WORK, name + "-records"), folder=folder,
                           **settings) as panel, panel.page(None) as driver:
                    shown = page_wait(driver, "the cause", """
                        const p = document.getElementById('problems');
                        return !p.hidden && p.textContent;""")
                    self.assertIn(cause[0], shown)
                    self.assertIn(remedy, shown)
                    # Scan says what it found, here nothing, and why.
                    driver.find_element("id", "scan").click()
                    wait_message(driver, "the scan's finding",
                                 "li.textContent === 'scan: no board opened'")
                    said = [m[2] for m in messages(driver)]
                    self.assertTrue(any(m.startswith(cause[0]) for m in said), said)
                    self.assertEqual(driver.find_elements("css selector", "#boards tbody tr"), [])
                    shot(driver, name)


class One_Board_View(unittest.TestCase):
    """Boards 0 and 5; board 5 is pulled out at its 40th exchange after an open."""

    @classmethod
    def setUpClass(cls):
        # Paced so that board 5 draws for a while before it goes.
        cls.panel = cls.enterClassContext(Panel(
            "view", os.path.join(WORK, "view-records"), ORVELO_SIM_BOARDS="0,5",
            ORVELO_SIM_PACE="2", ORVELO_SIM_FAULTS="5:unplug@40"))
        cls.driver = cls.enterClassContext(cls.panel.page())

    def test_1_stop_keeps_the_last_picture(self):
        d = self.driver
        select(d, 0)
        set_pattern(d, "3,5,0,1", block="4096", columns="")
        d.find_element("id", "start-button").click()
        # Whatever fails here, the next case finds the board stopped.
        self.addCleanup(self.panel.post, "/api/board/0/stop", {})
        names = ["col1_entry3", "col2_entry5", "col3_entry0", "col4_entry1"]
        page_wait(d, "frames of 4 traces", """
            const f = window.orveloPanel.last;
            return window.orveloPanel.frames >= 3 && f && f.traces === 4;""")
        self.assertEqual(last_frame(d)["names"], names)
        live_word = d.find_element("id", "live-state").text
        self.assertTrue(live_word.startswith("live view: sampling"), live_word)
        # The x labels stay short however far the rows count: from the view's start.
        ticks = d.execute_script("return window.orveloPanel.chart.axes[0]._values")
        self.assertTrue(ticks and all(len(t) <= 7 for t in ticks), ticks)
        # A drag zooms, and the zoom holds while frames come...
        # Paused between steps: the chart follows the pointer once a screen
        # refresh, which a loaded machine may delay.
        for _ in range(3):
            over = d.find_element("css selector", "#chart .u-over")
            ActionChains(d).move_to_element(over).move_by_offset(-200, 0).pause(0.2) \
                .click_and_hold().pause(0.2).move_by_offset(100, 0).pause(0.2) \
                .move_by_offset(50, 0).pause(0.2).release().perform()
            if d.execute_script("return !document.getElementById('follow').hidden"):
                break
        page_wait(d, "the follow button", "return !document.getElementById('follow').hidden")
        held = d.execute_script("const x = window.orveloPanel.chart.scales.x; return [x.min, x.max];")
        frames = d.execute_script("return window.orveloPanel.frames")
        page_wait(d, "more frames", f"return window.orveloPanel.frames > {frames} + 5")
        self.assertEqual(d.execute_script(
            "const x = window.orveloPanel.chart.scales.x; return [x.min, x.max];"), held)
        # ...until Follow newest.
        d.find_element("id", "follow").click()
        page_wait(d, "the view following again", f"""
            const x = window.orveloPanel.chart.scales.x;
            return document.getElementById('follow').hidden && x.max > {held[1]};""")
        # The Record box says nothing of a recording: none runs.
        self.assertFalse(d.find_element("id", "record-progress").is_displayed())
        self.assertEqual(d.find_element("id", "record-text").text, "")
        d.find_element("id", "stop-button").click()
        run = self.panel.finished_run(0, 60)
        self.assertEqual(run["last_run"]["ended"], "stopped", run)
        page_wait(d, "not sampling", "return document.getElementById('live-state')"
                                     ".textContent.startsWith('not sampling')")
        time.sleep(1)  # any frame still under way has come
        frame = last_frame(d)
        self.assertEqual((frame["traces"], frame["names"]), (4, names))
        self.assertEqual(chart_series(d), names)
        stats = d.execute_script("""return [...document.querySelectorAll(
            '#trace-stats tbody tr')].map(r => r.cells[0].textContent);""")
        self.assertEqual(stats, names)
        x_label, y_label = d.execute_script(
            "return window.orveloPanel.chart.axes.map(a => a.label);")
        self.assertEqual(y_label, "value (0–65535)")
        self.assertTrue(x_label.startswith("row, counted from "), x_label)
        # A normal Stop is a note, not an error.
        kinds = {m[0] for m in messages(d) if m[1] == "0"}
        self.assertNotIn("error", kinds, messages(d))
        shot(d, "stop-after-live-view")

    def test_2_raw16_recording_draws_four_traces_and_gets_its_extension(self):
        d = self.driver
        select(d, 0)
        set_pattern(d, "0,1,2,3", block="65536", columns="4", record_file="four",
                    record_samples="2000000")
        d.find_element("css selector", "#record-format").send_keys("raw16")
        before = d.execute_script("return window.orveloPanel.frames")
        d.find_element("id", "record-button").click()
        page_wait(d, "frames of the recording", f"""
            return window.orveloPanel.frames > {before} + 2 &&
                document.getElementById('record-text').textContent.startsWith('recording four.raw16');""")
        self.assertEqual(last_frame(d)["names"],
                         ["col1_entry0", "col2_entry1", "col3_entry2", "col4_entry3"])
        self.assertTrue(d.find_element("id", "record-progress").is_displayed())
        shot(d, "raw16-four-traces")
        page_wait(d, "the recording's end", "return document.getElementById('record-text')"
                                            ".textContent === 'four.raw16: 2000000 samples, complete'",
                  120)
        self.assertEqual(last_frame(d)["traces"], 4)
        self.assertIn("four.raw16", os.listdir(self.panel.records))
        self.assertNotIn("four", os.listdir(self.panel.records))

    def test_3_a_name_of_another_format_is_refused(self):
        d = self.driver
        select(d, 0)
        before = sorted(os.listdir(self.panel.records))
        calls = settings_sent(self.panel, 0)
        fill(d, record_file="x.npy")
        d.find_element("css selector", "#record-format").send_keys("csv")
        d.find_element("id", "record-button").click()
        refusal = "x.npy: a csv recording's name ends in .csv (or has no extension, and gets it)"
        wait_message(d, "the refusal", f"li.textContent === {json.dumps(refusal)}")
        shot(d, "npy-name-with-csv")
        self.assertEqual(sorted(os.listdir(self.panel.records)), before)
        self.assertEqual(settings_sent(self.panel, 0), calls, "the board was called")

    def test_4_switching_after_an_unplug_shows_nothing_of_the_other_board(self):
        d = self.driver
        select(d, 5)
        fill(d, pattern="0,1", block="65536", columns="", record_file="five.csv")
        d.find_element("css selector", 'input[name="record-limit"][value="none"]').click()
        d.find_element("id", "record-button").click()
        page_wait(d, "board 5's trace", """
            const f = window.orveloPanel.last;
            return f && f.board === 5 && f.traces === 2;""")
        page_wait(d, "board 5 failed", "return document.getElementById('board-open')"
                                       ".textContent === 'failed'", 60)
        wait_message(d, "the unplug's line",
                     "li.dataset.board === '5' && li.textContent.includes('gave 2: ')")
        for field, shown in (("status-hex", "—"), ("status-meaning", "")):
            self.assertEqual(d.find_element("id", field).text, shown, field)
        page_wait(d, "board 5's record line", "return document.getElementById('record-text')"
                                              ".textContent.startsWith('five.csv: ')")
        self.assertTrue(d.find_element("id", "record-text").text.startswith("five.csv: "))
        select(d, 0)
        time.sleep(1.5)  # a poll or frame of board 5 would have come by now
        self.assertIsNone(last_frame(d))
        self.assertEqual(chart_series(d), [])
        self.assertEqual([m for m in messages(d) if m[1] == "5"], [])
        # Board 0's own last recording, nothing of board 5's.
        self.assertNotIn("five", d.find_element("id", "record-text").text)
        self.assertTrue(d.find_element("id", "status-hex").text.startswith("0x"))
        shot(d, "switch-after-unplug")


class Repeated_Error(unittest.TestCase):
    def test_an_error_repeated_for_10_s_appears_once(self):
        # From its 30th exchange on, board 0's state cannot be read: the
        # page reads it twice a second.
        with Panel("repeated", os.path.join(WORK, "repeated-records"), ORVELO_SIM_BOARDS="0",
                   ORVELO_SIM_FAULTS="0:short@30+") as panel, panel.page(None) as driver:
            line = page_wait(driver, "the failed read", """
                const li = [...document.querySelectorAll('#errors li')].find(li =>
                    li.textContent.startsWith('board 0: Orvelo_Get_Status gave 2: '));
                return li && li.textContent;""", 60)
            time.sleep(10)
            said = [m for m in messages(driver) if m[2] == line]
            self.assertEqual(len(said), 1, messages(driver))
            self.assertEqual(said[0][0], "error")
            self.assertEqual(driver.find_element("id", "board-failed").text, line)
            self.assertEqual(driver.find_element("id", "status-hex").text, "—")
            shot(driver, "repeated-error")
            # Cleared on request, and not back after a reload.
            driver.find_element("id", "clear-messages").click()
            self.assertEqual(messages(driver), [])
            driver.refresh()
            wait_board(driver, 0)
            time.sleep(2)
            self.assertEqual([m for m in messages(driver) if m[2] == line], [])


class Two_Tabs(unittest.TestCase):
    def test_a_stop_in_one_tab_shows_in_both(self):
        with Panel("tabs", os.path.join(WORK, "tabs-records"), ORVELO_SIM_BOARDS="0",
                   ORVELO_SIM_PACE="10") as panel:
            # A second panel is on another port. A panel not on the usual
            # one says so: the second, or the first when another test's
            # panel had the usual port as it started.
            with Panel("tabs-second", os.path.join(WORK, "tabs-second-records"),
                       ORVELO_SIM_BOARDS="0") as second_panel:
                self.assertNotEqual(second_panel.port, panel.port)
            self.says_where_it_is(second_panel)
            # Two windows of one browser: two pages, each with its own socket.
            with panel.page() as d:
                fill(d, pattern="0,1,2,3", columns="4", block="65536", record_file="tabs.raw16")
                d.find_element("css selector", "#record-format").send_keys("raw16")
                d.find_element("css selector", 'input[name="record-limit"][value="none"]').click()
                d.find_element("id", "record-button").click()
                page_wait(d, "the recording", "return document.getElementById('record-text')"
                                              ".textContent.startsWith('recording tabs.raw16')")
                # A tab opened later shows what runs, with its settings.
                first = d.current_window_handle
                d.switch_to.new_window("window")
                second = d.current_window_handle
                d.get(panel.url)
                page_wait(d, "the recording in tab B", "return document.getElementById("
                          "'record-text').textContent.startsWith('recording tabs.raw16')")
                for field, value in (("record-file", "tabs.raw16"), ("record-format", "raw16"),
                                     ("pattern", "0,1,2,3")):
                    self.assertEqual(d.find_element("id", field).get_attribute("value"), value)
                d.find_element("id", "stop-button").click()
                for handle, tab in ((second, "b"), (first, "a")):
                    d.switch_to.window(handle)
                    wait_message(d, "stopped from the panel",
                                 "li.textContent.endsWith('stopped from the panel')", 60)
                    page_wait(d, "the record line", "return document.getElementById('record-text')"
                                                    ".textContent.endsWith('stopped from the panel')")
                    shot(d, "two-tabs-" + tab)
            with open(os.path.join(panel.records, "tabs.raw16.json")) as f:
                self.assertEqual(json.load(f)["ended"], "stopped")
        self.says_where_it_is(panel)

    def says_where_it_is(self, panel):
        moved = "in use (another orvelo panel?): this panel is on port "
        if panel.port == USUAL_PORT:
            self.assertNotIn(moved, panel.errors())
        else:
            self.assertIn(moved + str(panel.port), panel.errors())


class Several_Boards(unittest.TestCase):
    def test_a_strip_for_every_sampling_board(self):
        with Panel("strips", os.path.join(WORK, "strips-records"), ORVELO_SIM_BOARDS="0,3,5",
                   ORVELO_SIM_PACE="20") as panel, panel.page() as driver:
            for board, pattern in ((0, [0, 1]), (3, [0, 1, 2, 3]), (5, [2])):
                status, _, answer = panel.post(f"/api/board/{board}/acquire",
                                               {"start": [1000, 1, 1, 0], "pattern": pattern,
                                                "block": 4096})
                self.assertEqual(status, 200, answer)
            counts = page_wait(driver, "three strips drawing", """
                const s = window.orveloPanel.strips;
                if (!s || s.size !== 3) return false;
                const c = [...s.entries()].map(([b, v]) => [b, v.last && v.last.traces]);
                return c.every(x => x[1]) && c;""")
            self.assertEqual(sorted(counts), [[0, 2], [3, 4], [5, 1]])
            words = driver.execute_script("""return [...document.querySelectorAll('#strips .strip')]
                .map(s => s.querySelector('.strip-word').textContent);""")
            self.assertTrue(all(w.startswith("status 0x") for w in words), words)
            # The click-through: board 3 in full.
            driver.find_element("css selector", '#strips .strip[data-board="3"] .strip-open').click()
            page_wait(driver, "board 3 in full", """
                const f = window.orveloPanel.last;
                return document.getElementById('board-id').textContent === '3' && f &&
                    f.board === 3 && f.traces === 4;""")
            time.sleep(0.5)
            # The guide names every button as the page does.
            with open(os.path.join(SOURCE, "docs", "user-guide.md"), encoding="utf-8") as f:
                guide = f.read().split("## The test panel", 1)[1].split("\n## ", 1)[0]
            guide = " ".join(guide.split())  # as Markdown reads its lines
            buttons = driver.execute_script("""return [...new Set([...document.querySelectorAll(
                'button')].map(b => b.textContent.trim()))];""")
            for button in buttons:
                name = "board N" if button.startswith("board ") else button
                self.assertIn(f"**{name}**", guide, f"the page's button {button!r}")
            numbers = driver.execute_script("""return [...document.querySelectorAll(
                '#status-bit-numbers span')].map(s => s.textContent);""")
            self.assertEqual(numbers, [str(b) for b in range(15, -1, -1)])
            shot(driver, "several-boards")
            # No path of this machine in the picture.
            self.assertNotRegex(driver.find_element("tag name", "body").text, r"[A-Za-z]:\\")
            shots = os.path.join(SOURCE, "docs", "images")
            if os.environ.get("ORVELO_PANEL_SCREENSHOT") and os.path.isdir(shots):
                shutil.copy(os.path.join(WORK, "several-boards.png"),
                            os.path.join(shots, "panel.png"))
            for board in (0, 3, 5):
                panel.post(f"/api/board/{board}/stop", {})
            page_wait(driver, "the strips to go", "return window.orveloPanel.strips.size === 0", 60)


if __name__ == "__main__":
    main()
