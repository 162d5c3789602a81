"""orvelo panel as its users run it: orvelo.exe under Wine beside the
simulated-board DLL, driven by plain HTTP requests and by Debian's Chromium,
headless, through Selenium.

    PYTHON panel_test.py WORK BUILD_DIR SOURCE_DIR WINE_RUN...   (the build's Python3_EXECUTABLE)

Every server runs under orvelo_launch, which sends it Ctrl+C once a file has
grown to a size: that is how each test ends its server, and the panel must
then end with status 4, every board closed."""

import contextlib
import http.client
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

WORK, BUILD, SOURCE = sys.argv[1:4]
WINE_RUN = sys.argv[4:]
SIM = os.path.join(BUILD, "sim")
LAUNCH = os.path.join(BUILD, "bin", "orvelo_launch.exe")
START_UP = 60  # seconds for Wine and the server to answer
ENDING = 90  # seconds for a stopped server to end

# The recording every comparison uses, as acquire's command line and as the
# panel's request.
ACQUIRE_ARGS = ["--pattern", "0,1,2,3", "--range", "1", "--start", "1000,1,1,0", "--columns", "4"]
ACQUIRE_BODY = {"pattern": [0, 1, 2, 3], "range": 1, "start": [1000, 1, 1, 0], "columns": 4}


def wait_for(what, condition, seconds):
    """Polls `condition` (the page or a file is the event) until it holds."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(0.05)


def run_tool(name, *args, env=None, folder=None):
    """orvelo.exe ARGS in WORK (from `folder`, the simulated boards' by
    default); its status."""
    with open(os.path.join(WORK, name + ".err"), "wb") as err:
        return subprocess.run(WINE_RUN + [os.path.join(folder or SIM, "orvelo.exe"), *args], cwd=WORK,
                              env=env or clean_env(), stdout=subprocess.DEVNULL, stderr=err,
                              stdin=subprocess.DEVNULL, timeout=300).returncode


def clean_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVELO_SIM_")}
    env.update(settings)
    return env


class Panel:
    """One `orvelo panel --no-browser` under orvelo_launch; ended by Ctrl+C
    when `stop_file` reaches `stop_bytes`.

    As a context: stopped at the end, and, unless the body failed, it must
    have ended with status 4 and every board of ORVELO_SIM_BOARDS closed."""

    def __init__(self, name, records, stop_file=None, stop_bytes=1, listen=None,
                 wait_for_scan=True, folder=None, **settings):
        self.name = name
        self.records = records
        listed = settings.get("ORVELO_SIM_BOARDS", "none")
        self.boards = [] if listed == "none" else [int(b) for b in listed.split(",")]
        self.status = None
        os.makedirs(records, exist_ok=True)
        self.trace = os.path.join(WORK, name + ".trace")
        self.stop_file = stop_file or os.path.join(WORK, name + ".stop")
        for path in (self.trace, self.stop_file):
            if os.path.exists(path):
                os.remove(path)
        env = clean_env(ORVELO_SIM_TRACE=self.trace, **settings)
        self.err = open(os.path.join(WORK, name + ".err"), "wb")
        self.process = subprocess.Popen(
            WINE_RUN + [LAUNCH, "interrupt", self.stop_file, str(stop_bytes),
                        os.path.join(folder or SIM, "orvelo.exe"), "panel", "--no-browser", "--records",
                        records] + (["--listen", listen] if listen else []),
            cwd=WORK, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.err, start_new_session=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(
            target=lambda: [self.lines.put(l) for l in self.process.stdout], daemon=True)
        self.reader.start()
        line = self.next_line("address")
        self.address = listen or "127.0.0.1"
        url_host = f"[{self.address}]" if ":" in self.address else self.address
        match = re.fullmatch(r"panel at http://%s:(\d+)/#token=([0-9a-f]{48})" %
                             re.escape(url_host), line)
        assert match, f"{name}: first line {line!r}"
        self.port, self.token = int(match.group(1)), match.group(2)
        self.url = f"http://{url_host}:{self.port}/#token={self.token}"
        self.host = f"{url_host}:{self.port}"
        if wait_for_scan:
            self.next_line("boards line")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        status = self.stop()
        if kind is None:
            self.check_ended(status)
        return False

    def check_ended(self, status):
        assert status == 4, (self.name, status, self.errors())
        for board in self.boards:
            assert closed(self.board_lines(board)), f"{self.name}: board {board} left open"

    @contextlib.contextmanager
    def page(self, board=0, url=None):
        """Chromium on the page (at `url`), once it shows `board` (None: at once)."""
        driver = browser()
        try:
            driver.get(url or self.url)
            if board is not None:
                wait_board(driver, board)
            yield driver
        finally:
            driver.quit()

    def acquire(self, board=0, **fields):
        """Starts the comparison's recording (or live view) with `fields` on
        top; the answer."""
        status, _, answer = self.post(f"/api/board/{board}/acquire", dict(ACQUIRE_BODY, **fields))
        assert status == 200, (status, answer)
        return answer

    def next_line(self, what, seconds=START_UP):
        try:
            return self.lines.get(timeout=seconds).decode().strip()
        except queue.Empty:
            self.kill()
            raise AssertionError(f"{self.name}: the panel printed no {what}")

    def kill(self):
        try:
            os.killpg(self.process.pid, 9)
        except ProcessLookupError:
            pass
        self.ended()

    def ended(self):
        """The panel's status, once it has ended."""
        if self.status is None:
            self.status = self.process.wait()
            self.reader.join(timeout=10)  # the pipe's end follows the process's
            self.process.stdout.close()
            self.err.close()
        return self.status

    def errors(self):
        """What the panel and its launcher wrote to standard error."""
        with open(os.path.join(WORK, self.name + ".err"), errors="replace") as f:
            return f.read()

    def stop(self):
        """Ctrl+C through the launcher; the panel's status."""
        if self.status is not None:
            return self.status
        if not os.path.exists(self.stop_file):
            with open(self.stop_file, "w") as f:
                f.write("stop")
        try:
            self.process.wait(timeout=ENDING)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"{self.name}: the panel did not end after Ctrl+C")
        return self.ended()

    def request(self, method, path, body=None, headers=None, host=None, token=True):
        """A plain HTTP request; (status, headers, decoded JSON or text)."""
        connection = http.client.HTTPConnection(self.address, self.port, timeout=30)
        h = {"Host": host or self.host}
        if token:
            h["X-Orvelo-Token"] = self.token
        h.update(headers or {})
        connection.request(method, path, body=body, headers=h)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        try:
            data = json.loads(data)
        except ValueError:
            data = data.decode(errors="replace")
        return response.status, response, data

    def post(self, path, body, **kw):
        headers = {"Content-Type": "application/json"}
        headers.update(kw.pop("headers", {}))
        raw = body if isinstance(body, (bytes, str)) else json.dumps(body)
        return self.request("POST", path, raw, headers=headers, **kw)

    def board(self, board):
        return self.request("GET", f"/api/board/{board}")[2]

    def finished_run(self, board, seconds):
        return wait_for(f"board {board}'s run to end", lambda: (lambda s: not s["sampling"]
                        and "last_run" in s and s)(self.board(board)), seconds)

    def board_lines(self, board):
        """The trace's lines of `board` after its scan."""
        mark = f" board {board} "
        with open(self.trace) as f:
            return [l.split(mark, 1)[1].strip() for l in f if mark in l]


def reference(name, board, samples, fmt="csv", pace=None):
    """What orvelo acquire writes with the panel's settings, in a fresh load."""
    path = os.path.join(WORK, name)
    if not os.path.exists(path):
        settings = {"ORVELO_SIM_PACE": pace} if pace else {}
        args = ACQUIRE_ARGS if fmt == "csv" else ACQUIRE_ARGS[:-2]  # columns are CSV's
        status = run_tool(name, "acquire", str(board), *args, "--samples", str(samples),
                          "--format", fmt, "--output", path, env=clean_env(**settings))
        assert status == 0, f"orvelo acquire gave {status}"
    with open(path, "rb") as f:
        return f.read()


def closed(lines):
    opens = [l for l in lines if l in ("open", "close")]
    return bool(opens) and opens[-1] == "close"


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1400",
                 f"--user-data-dir={os.path.join(WORK, 'chromium-profile')}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                              "/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(60)
    return driver


# `script`'s body checked by the page itself, on a timer of its own: one
# WebDriver request for the whole wait instead of one per check. The answer
# comes as {value}, {error} or {timed_out}.
PAGE_WAIT = """
const seconds = arguments[0], done = arguments[arguments.length - 1];
function check() {
%s
}
const end = performance.now() + seconds * 1000;
(function poll() {
    let value;
    try {
        value = check();
    } catch (e) {
        done({error: String(e && e.stack || e)});
        return;
    }
    if (value)
        done({value: value});
    else if (performance.now() > end)
        done({timed_out: true});
    else
        setTimeout(poll, 50);
})();"""


def page_wait(driver, what, script, seconds=30):
    """Until `script` (a function body) gives a true value in the page; that
    value."""
    from selenium.common.exceptions import JavascriptException, TimeoutException

    end = time.monotonic() + seconds
    failure = AssertionError(f"timed out after {seconds} s waiting for {what}")
    # The driver's own limit is only a backstop behind the page's.
    driver.set_script_timeout(seconds + 30)
    try:
        while True:
            left = max(end - time.monotonic(), 0)
            try:
                answer = driver.execute_async_script(PAGE_WAIT % script, left)
            except TimeoutException:
                raise failure from None
            except JavascriptException as e:
                # A page loaded anew during the wait: go on checking in the new one.
                if "unloaded" in str(e) and time.monotonic() < end:
                    continue
                raise
            if "error" in answer:
                raise JavascriptException(f"javascript error: {answer['error']}")
            if "timed_out" in answer:
                raise failure
            return answer["value"]
    finally:
        driver.set_script_timeout(60)


def select(driver, board):
    """Clicks `board` in the list, and waits for the page to show it."""
    driver.find_element("css selector", f'#boards tr[data-board="{board}"]').click()
    wait_board(driver, board)


def wait_board(driver, board):
    page_wait(driver, f"board {board}",
              f"return document.getElementById('board-id').textContent === '{board}'")


def wait_message(driver, what, condition, seconds=30):
    """Until a line of Messages meets `condition`, JavaScript on `li`."""
    page_wait(driver, what, "return [...document.querySelectorAll('#errors li')].some(li => %s);"
              % condition, seconds)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    unittest.main(argv=[sys.argv[0], "-v"] + selected_classes())


def selected_classes():
    """ORVELO_PANEL_CASES: the script's test classes to run (none named: all);
    "-Name" runs every class but those, so that a class added later runs in
    one entry or the other. A name that is not a class fails the run."""
    named = os.environ.get("ORVELO_PANEL_CASES", "").split()
    left_out = {n[1:] for n in named if n.startswith("-")}
    if not left_out:
        return named
    if len(left_out) != len(named):
        raise SystemExit("ORVELO_PANEL_CASES names classes to run and classes to leave out: "
                         + " ".join(named))
    module = sys.modules["__main__"]
    classes = [n for n, v in vars(module).items() if isinstance(v, type)
               and issubclass(v, unittest.TestCase) and v.__module__ == "__main__"]
    missing = left_out - set(classes)
    if missing:
        raise SystemExit(f"ORVELO_PANEL_CASES names no class {' '.join(sorted(missing))}")
    return [n for n in classes if n not in left_out]


class Security(unittest.TestCase):
    """Plain HTTP: every refusal leaves the boards untouched."""

    @classmethod
    def setUpClass(cls):
        cls.panel = Panel("security", os.path.join(WORK, "security-records"),
                          ORVELO_SIM_BOARDS="0,3")
        with open(os.path.join(cls.panel.records, "exists.csv"), "w") as f:
            f.write("kept\n")

    @classmethod
    def tearDownClass(cls):
        status = cls.panel.stop()
        lines = cls.panel.board_lines(0)
        # Only the scan and state reads reached a board.
        calls = {l.split()[0] for l in lines if l.startswith("Cmd_")}
        assert calls <= {"Cmd_Get_Board_Id", "Cmd_Get_Status", "Cmd_Pio_Read"}, calls
        cls.panel.check_ended(status)

    def test_token(self):
        p = self.panel
        # The page's files hold no secret, need none and set no cookie.
        for path in ("/", "/panel.js", "/token.js", f"/?token={p.token}"):
            with self.subTest(path=path):
                status, response, body = p.request("GET", path, token=False)
                self.assertEqual(status, 200)
                self.assertIsNone(response.getheader("Set-Cookie"))
                self.assertNotIn(p.token, body)
        # Every API request needs the header, reads of a board included; a
        # cookie or query that holds the token is not it.
        cookie = {"Cookie": f"orvelo_panel_{p.port}={p.token}"}
        # Only the last character wrong: never the token's own last one.
        last_wrong = p.token[:-1] + ("1" if p.token[-1] == "0" else "0")
        for path, headers in [("/api/boards", {}), ("/api/board/0", {}),
                              ("/api/board/0", cookie), (f"/api/board/0?token={p.token}", {}),
                              ("/api/board/0", {"X-Orvelo-Token": p.token[:-1]}),
                              ("/api/board/0", {"X-Orvelo-Token": last_wrong}),
                              ("/api/board/0", {"X-Orvelo-Token": p.token + "0"})]:
            with self.subTest(path=path, headers=headers):
                status, _, answer = p.request("GET", path, headers=headers, token=False)
                self.assertEqual(status, 403, answer)
                self.assertIn("error", answer)
        self.assertEqual(p.request("GET", "/api/board/0")[0], 200)

    def test_wrong_host(self):
        for host in ("evil.example", "evil.example:%d" % self.panel.port, "localhost",
                     "localhost:%d" % (self.panel.port + 1), "127.0.0.1",
                     "127.0.0.1:%d.evil.example" % self.panel.port):
            with self.subTest(host=host):
                status, _, _ = self.panel.request("GET", "/api/boards", host=host)
                self.assertIn(status, (400, 403, 421))
                status, _, _ = self.panel.post("/api/board/0/port", {"value": 1}, host=host)
                self.assertIn(status, (400, 403, 421))

        # No Host at all (http.client always sends one).
        s = socket.create_connection(("127.0.0.1", self.panel.port), timeout=30)
        s.sendall(f"GET /api/boards HTTP/1.1\r\nX-Orvelo-Token: {self.panel.token}\r\n\r\n"
                  .encode())
        self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 400 "))
        s.close()

    def test_changes_need_header_json_and_valid_values(self):
        p = self.panel
        cases = [
            ("no token header", "/api/board/0/port", '{"value": 1}', {"X-Orvelo-Token": ""}, 403),
            ("wrong token header", "/api/board/0/port", '{"value": 1}',
             {"X-Orvelo-Token": "0" * 48}, 403),
            ("cross-site Origin", "/api/board/0/port", '{"value": 1}',
             {"Origin": "http://evil.example"}, 403),
            ("form body", "/api/board/0/port", "value=1",
             {"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ("text body", "/api/board/0/port", '{"value": 1}', {"Content-Type": "text/plain"}, 415),
            ("malformed JSON", "/api/board/0/port", '{"value": 1', {}, 400),
            ("not an object", "/api/board/0/port", "[1]", {}, 400),
            ("unknown field", "/api/board/0/port", '{"value": 1, "extra": 2}', {}, 400),
            ("missing field", "/api/board/0/port", "{}", {}, 400),
            ("port 256", "/api/board/0/port", '{"value": 256}', {}, 422),
            ("port -1", "/api/board/0/port", '{"value": -1}', {}, 422),
            ("port 1.5", "/api/board/0/port", '{"value": 1.5}', {}, 400),
            ("port as text", "/api/board/0/port", '{"value": "1"}', {}, 400),
            ("range 4", "/api/board/0/range", '{"range": 4}', {}, 422),
            ("channel 8", "/api/board/0/sample", '{"channel": 8}', {}, 422),
            ("nine entries", "/api/board/0/pattern", '{"entries": [0,1,2,3,4,5,6,7,0]}', {}, 400),
            ("word 0", "/api/board/0/pattern", '{"entries": [0], "word": 0}', {}, 422),
            ("nibble 9", "/api/board/0/pattern", '{"entries": [0], "nibble": 9}', {}, 422),
            ("start of three", "/api/board/0/acquire", '{"start": [1, 1, 1]}', {}, 400),
            ("start 0", "/api/board/0/acquire", '{"start": [0, 1, 1, 0]}', {}, 422),
            ("mode 3", "/api/board/0/acquire", '{"start": [1, 1, 1, 3]}', {}, 422),
            ("block 65537", "/api/board/0/acquire", '{"start": [1,1,1,0], "block": 65537}', {}, 422),
            ("samples 0", "/api/board/0/acquire", '{"start": [1,1,1,0], "samples": 0}', {}, 422),
            ("format", "/api/board/0/acquire", '{"start": [1,1,1,0], "file": "a", "format": "x"}',
             {}, 422),
            # An array of whole rows only: 1,000 samples in 3 columns once wrote 999.
            ("npy rows cut", "/api/board/0/acquire",
             '{"start": [1,1,1,0], "samples": 1000, "columns": 3, "file": "a.npy", "format": "npy"}',
             {}, 422),
            ("npy blocks cut", "/api/board/0/acquire",
             '{"start": [1,1,1,0], "columns": 3, "block": 1000, "file": "a.npy", "format": "npy"}',
             {}, 422),
            ("board 16", "/api/board/16/port", '{"value": 1}', {}, 404),
            ("board not listed", "/api/board/7/port", '{"value": 1}', {}, 404),
            ("board as text", "/api/board/x/port", '{"value": 1}', {}, 404),
            ("oversized body", "/api/board/0/port", '{"value": 1, "pad": "%s"}' % ("x" * 8000),
             {}, 413),
        ]
        for name, path, body, headers, want in cases:
            with self.subTest(name):
                status, response, answer = p.post(path, body, headers=headers)
                self.assertEqual(status, want, answer)
                self.assertIn("error", answer)
                self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def test_record_names(self):
        names = ["..", "../escape.csv", "..\\escape.csv", "sub/run.csv", "/tmp/escape.csv",
                 "C:\\escape.csv", "C:escape.csv", "Z:\\tmp\\escape.csv", "\\\\.\\NUL",
                 "\\\\?\\C:\\escape.csv", "CON", "nul", "NUL.csv", "com1.csv", "LPT1",
                 "CONOUT$", "run.csv:hidden", "run.csv::$DATA", "run.csv.", ""]
        for name in names:
            with self.subTest(name=name):
                status, _, answer = self.panel.post(
                    "/api/board/0/acquire", {"start": [1, 1, 1, 0], "samples": 10, "file": name})
                self.assertEqual(status, 422, answer)
        status, _, answer = self.panel.post(
            "/api/board/0/acquire", {"start": [1, 1, 1, 0], "samples": 10, "file": "exists.csv"})
        self.assertEqual(status, 409, answer)
        with open(os.path.join(self.panel.records, "exists.csv")) as f:
            self.assertEqual(f.read(), "kept\n")
        self.assertEqual(sorted(os.listdir(self.panel.records)), ["exists.csv"])

    def test_no_cors(self):
        status, response, _ = self.panel.request(
            "OPTIONS", "/api/board/0/port",
            headers={"Origin": "http://evil.example", "Access-Control-Request-Method": "POST"})
        self.assertGreaterEqual(status, 400)
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def websocket(self, origin, protocols, board=0):
        """The status line of a WebSocket handshake."""
        s = socket.create_connection(("127.0.0.1", self.panel.port), timeout=30)
        lines = [f"GET /live?board={board} HTTP/1.1", f"Host: {self.panel.host}",
                 "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        if protocols:
            lines.append(f"Sec-WebSocket-Protocol: {protocols}")
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = s.recv(4096).decode(errors="replace")
        s.close()
        return int(answer.split()[1])

    def test_websocket_origin_and_token(self):
        own, token = f"http://{self.panel.host}", self.panel.token
        good = f"orvelo, {token}"
        for origin, protocols, want in [("http://evil.example", good, 403), ("", good, 403),
                                        ("null", good, 403), (own, "", 403), (own, "orvelo", 403),
                                        (own, token, 403), (own, f"orvelo, {token[:-1]}", 403),
                                        (own, good, 101)]:
            with self.subTest(origin=origin, protocols=protocols):
                self.assertEqual(self.websocket(origin, protocols), want)

    def test_connection_flood(self):
        sockets = []
        try:
            for _ in range(60):
                sockets.append(socket.create_connection(("127.0.0.1", self.panel.port), timeout=30))
            # Connections that wait longest for their request give way to new
            # ones: a user is served while the flood holds its sockets open.
            self.assertEqual(self.panel.request("GET", "/api/boards")[0], 200)

            def dropped(s):
                try:
                    return s.recv(4096) == b""
                except ConnectionError:
                    return True
            self.assertTrue(all(dropped(s) for s in sockets[:40]))
        finally:
            for s in sockets:
                s.close()


class Listen(unittest.TestCase):
    def test_other_address_still_needs_the_token_and_records_for_a_time(self):
        with Panel("listen", os.path.join(WORK, "listen-records"), listen="127.0.0.2",
                   ORVELO_SIM_BOARDS="0", ORVELO_SIM_PACE="10",
                   ORVELO_SIM_FAULTS="0:refuse=single") as panel:
            self.assertEqual(panel.request("GET", "/api/boards")[0], 200)
            self.assertEqual(panel.request("GET", "/api/boards", token=False)[0], 403)
            self.assertEqual(panel.request("GET", "/api/boards",
                                           host=f"127.0.0.1:{panel.port}")[0], 421)
            # A failed call: the tool's own line.
            status, _, answer = panel.post("/api/board/0/sample", {"channel": 1})
            self.assertEqual(status, 200)
            run_tool("refused", "sample", "0", "1",
                     env=clean_env(ORVELO_SIM_BOARDS="0", ORVELO_SIM_FAULTS="0:refuse=single"))
            with open(os.path.join(WORK, "refused.err")) as f:
                line = f.read().strip()
            self.assertEqual("orvelo: " + answer["error"], line)
            # A recording for a time, here as any other.
            panel.acquire(duration_ms=300, block=4096, file="timed.csv")
            run = panel.finished_run(0, 60)
            self.assertEqual(run["last_run"]["ended"], "done", run)
            with open(os.path.join(panel.records, "timed.csv.json")) as f:
                meta = json.load(f)
            self.assertEqual(meta["settings"]["duration_s"], 0.3)
            self.assertEqual(meta["settings"]["samples"], "until stopped")
            self.assertTrue(meta["samples"] > 0 and meta["samples"] % 4096 == 0, meta["samples"])


class Browser(unittest.TestCase):
    """The page in Chromium against boards 0, 3 and 5."""

    @classmethod
    def setUpClass(cls):
        cls.panel = Panel("browser", os.path.join(WORK, "browser-records"),
                          ORVELO_SIM_BOARDS="0, 3,5")
        cls.driver = browser()
        cls.driver.get(cls.panel.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.panel.check_ended(cls.panel.stop())

    def select(self, board):
        select(self.driver, board)
        page_wait(self.driver, f"board {board}'s state",
                  "return document.getElementById('status-hex').textContent.startsWith('0x')")

    def test_1_boards_and_banner(self):
        ids = page_wait(self.driver, "the board list", """
            const rows = [...document.querySelectorAll('#boards tbody tr')];
            return rows.length && rows.map(r => r.dataset.board).join(',');""")
        self.assertEqual(ids, "0,3,5")
        banner = self.driver.find_element("id", "banner").text
        self.assertIn("SIMULATED", banner)
        self.assertIn("ORVELO.dll", banner)

    def test_2_port_switch_reads_back(self):
        self.select(5)
        for bit in (0, 7):
            self.driver.find_element("css selector", f'#port input[data-bit="{bit}"]').click()
            page_wait(self.driver, f"D{bit} read back", f"""
                return document.querySelector('#port input[data-bit="{bit}"]').checked;""")
        self.assertEqual(self.driver.find_element("id", "port-value").text, "0x81 = 129")
        writes = [l for l in self.panel.board_lines(5) if l.startswith("Cmd_Pio_Write")]
        self.assertEqual(len(writes), 2, writes)
        self.assertTrue(writes[0].startswith("Cmd_Pio_Write 20 01"), writes)
        self.assertTrue(writes[1].startswith("Cmd_Pio_Write 20 81"), writes)
        # What a second reader sees is the board's, not the page's.
        self.assertEqual(self.panel.board(5)["port"], 0x81)

    def test_2_meter(self):
        self.select(5)
        d = self.driver
        d.find_element("css selector", "#meter-channel").send_keys("2")
        d.find_element("id", "meter-interval").clear()
        d.find_element("id", "meter-interval").send_keys("20")
        d.find_element("id", "meter-button").click()
        # Single samples of the simulated board count: 0x1000 x channel +
        # 0x100 x range + n mod 256 + 64 x board ID.
        seen = set()
        wait_for("five conversions", lambda: seen.add(d.find_element("id", "meter-value").text)
                 or len(seen - {"—"}) >= 5, 30)
        d.find_element("id", "meter-button").click()
        for text in seen - {"—"}:
            value = int(text.split()[0])
            self.assertIn(value - 0x2000 - 64 * 5, range(256), text)
        samples = [l for l in self.panel.board_lines(5) if l.startswith("Cmd_Single_Sample")]
        self.assertTrue(all(l.startswith("Cmd_Single_Sample 90 02") for l in samples), samples)

    def test_3_start_plots_the_wave(self):
        self.select(3)
        for field, value in (("pattern", "0,1,2,3"), ("block", "1024"), ("columns", "4")):
            element = self.driver.find_element("id", field)
            element.clear()
            element.send_keys(value)
        self.driver.find_element("id", "set-pattern").click()
        page_wait(self.driver, "the pattern of 4",
                  "return document.getElementById('status-meaning').textContent"
                  ".endsWith('pattern of 4')")
        self.driver.find_element("id", "start-button").click()
        frame = page_wait(self.driver, "frames", """
            const f = window.orveloPanel.last;
            return window.orveloPanel.frames >= 3 && f && f.traces === 4 &&
                {first: f.firstRow, reduced: f.reduced, x: [...f.x], y: f.y.map(t => [...t])};""")
        # The state shown is read from the board while it samples.
        page_wait(self.driver, "the status word's sampling bit",
                  "return document.getElementById('status-meaning').textContent"
                  ".startsWith('sampling on') && window.orveloPanel.shownPerSecond > 0")
        self.driver.save_screenshot(os.path.join(WORK, "panel.png"))
        self.driver.find_element("id", "stop-button").click()
        run = self.panel.finished_run(3, 60)
        # A stop the user asked for is a success.
        self.assertEqual(run["last_run"]["status"], 0)
        self.assertEqual(run["last_run"]["ended"], "stopped")
        self.assertEqual(run["last_run"]["lines"][0], "stopped from the panel")
        self.assertFalse(frame["reduced"])
        rows = len(frame["x"])
        self.assertEqual(rows, 256)
        # The same samples as a plain program fetches after a fresh load.
        first = int(frame["first"])
        total = (first + rows) * 4
        out = subprocess.run(WINE_RUN + [os.path.join(SIM, "orvelo_direct_fetch.exe"), "3",
                                         str(total), "1024", "-1", "1000", "1", "1", "0", "1",
                                         "0", "0", "1", "2", "3"],
                             env=clean_env(ORVELO_SIM_BOARDS="3"), capture_output=True,
                             timeout=120, check=True).stdout.split()
        wave = [int(v) for v in out]
        for t in range(4):
            self.assertEqual(frame["y"][t], wave[first * 4 + t::4][:rows], f"trace {t}")
        self.assertEqual(frame["x"], list(range(first, first + rows)))

    def test_4_record_equals_acquire(self):
        self.select(0)
        expected = reference("reference.csv", 0, 1000000)
        d = self.driver
        for field, value in (("pattern", "0,1,2,3"), ("block", "65536"), ("columns", "4"),
                             ("start", "1000,1,1"), ("record-file", "run.csv"),
                             ("record-samples", "1000000")):
            d.find_element("id", field).clear()
            d.find_element("id", field).send_keys(value)
        d.find_element("id", "set-pattern").click()
        d.find_element("css selector", "#range").send_keys("1")
        d.find_element("id", "set-range").click()
        page_wait(d, "range 1", "return document.getElementById('status-meaning').textContent"
                                ".includes('range 1, pattern of 4')")
        d.find_element("id", "record-button").click()
        page_wait(d, "the recording to complete",
                  "return document.getElementById('record-text').textContent"
                  ".endsWith('1000000 samples, complete')", 120)
        with open(os.path.join(self.panel.records, "run.csv"), "rb") as f:
            self.assertTrue(f.read() == expected, "run.csv differs from orvelo acquire's")
        with open(os.path.join(self.panel.records, "run.csv.json")) as f:
            meta = json.load(f)
        with open(os.path.join(WORK, "reference.csv.json")) as f:
            want = json.load(f)
        self.assertTrue(meta["file"].endswith("\\run.csv"), meta["file"])
        # The same but for where and when.
        for key in ("file", "start_time", "end_time", "message", "delivered_rate_hz",
                    "largest_gap_s"):
            del meta[key], want[key]
        self.assertEqual(meta["block_times"]["blocks"], want["block_times"]["blocks"])
        del meta["block_times"], want["block_times"]
        self.assertEqual(meta, want)
        self.assertEqual(meta["samples"], 1000000)
        self.assertEqual(meta["settings"]["pattern"], [0, 1, 2, 3])
        self.assertEqual(sorted(os.listdir(self.panel.records)),
                         ["run.csv", "run.csv.blocks.csv", "run.csv.json"])


class Unplug(unittest.TestCase):
    def test_unplug_at_block_3(self):
        with Panel("unplug", os.path.join(WORK, "unplug-records"), ORVELO_SIM_BOARDS="0",
                   ORVELO_SIM_FAULTS="0:unplug@6") as panel, panel.page() as driver:
            # Exchanges 1-3 are pattern, range and start; 4 and 5 the first
            # two blocks; the third block's is where the board goes.
            panel.acquire(samples=1000000, file="cut.csv")
            wait_message(driver, "the error line",
                         "li.textContent.startsWith('board 0: Orvelo_Get_Datas gave 2: ')")
            page_wait(driver, "board 0 failed",
                      "return document.getElementById('board-open').textContent === 'failed'")
            run = panel.finished_run(0, 30)
            self.assertFalse(run["open"])
            # Shown as failed, with why, and nothing it said before as if it
            # still held.
            page_wait(driver, "the failure beside the board", """
                return document.getElementById('board-failed').textContent
                    .startsWith('board 0: Orvelo_Get_Datas gave 2: ');""")
            for field, shown in (("status-hex", "—"), ("status-meaning", ""), ("port-value", "—")):
                self.assertEqual(driver.find_element("id", field).text, shown, field)
            # Gone from the scan, as a pulled-out board is.
            driver.find_element("id", "reopen").click()
            wait_message(driver, "the open's error line",
                         "li.textContent.startsWith('board 0: Orvelo_Device_Open gave 6: ')")
            self.assertEqual(driver.find_element("id", "board-open").text, "failed")
            fetches = [l for l in panel.board_lines(0) if l.startswith("Cmd_Get_Datas")]
            # Two, unless a read of the page's state came between them.
            good = sum("fault" not in l for l in fetches)
            self.assertIn(good, (0, 1, 2), fetches)
            self.assertIn("fault unplug", fetches[-1])
            with open(os.path.join(panel.records, "cut.csv"), "rb") as f:
                cut = f.read()
            expected = reference("reference.csv", 0, 1000000)
            # The header and the blocks' rows, as acquire leaves them.
            rows = expected.split(b"\n")
            self.assertEqual(cut, b"\n".join(rows[:1 + good * 65536 // 4]) + b"\n")
            with open(os.path.join(panel.records, "cut.csv.json")) as f:
                meta = json.load(f)
            self.assertEqual(meta["samples"], good * 65536)
            self.assertEqual(meta["ended"], "board failed")
            self.assertTrue(meta["message"].startswith("board 0: Orvelo_Get_Datas gave 2"))


class Endings(unittest.TestCase):
    def test_browser_closed_during_recording(self):
        # Paced, so that the recording outlasts the browser.
        with Panel("closed-browser", os.path.join(WORK, "closed-browser-records"),
                   ORVELO_SIM_BOARDS="0", ORVELO_SIM_PACE="2") as panel, panel.page() as driver:
            driver.execute_script("""
                const b = arguments[0];
                return fetch('/api/board/0/acquire', {method: 'POST', body: JSON.stringify(b),
                    headers: {'Content-Type': 'application/json', 'X-Orvelo-Token':
                        sessionStorage.getItem('orvelo-token')}});""",
                                  dict(ACQUIRE_BODY, samples=2000000, file="run.raw16",
                                       format="raw16"))
            page_wait(driver, "frames", "return window.orveloPanel.frames >= 1")
            driver.quit()
            run = panel.finished_run(0, 120)
            self.assertEqual(run["last_run"]["status"], 0, run)
            with open(os.path.join(panel.records, "run.raw16"), "rb") as f:
                self.assertTrue(f.read() == reference("reference.raw16", 0, 2000000, "raw16"))

    def test_ctrl_c_during_recording(self):
        records = os.path.join(WORK, "ctrl-c-records")
        part = os.path.join(records, "run.csv.{pid}.partial")
        # Ctrl+C once a megabyte is written; paced, so that is mid-run.
        with Panel("ctrl-c", records, stop_file=part, stop_bytes=1000000,
                   ORVELO_SIM_BOARDS="0", ORVELO_SIM_PACE="4") as panel:
            panel.acquire(samples=10000000, file="run.csv")
            try:
                panel.process.wait(timeout=ENDING)
            except subprocess.TimeoutExpired:
                panel.kill()
                raise
            panel.check_ended(panel.ended())
        self.assertEqual(sorted(os.listdir(records)), ["run.csv", "run.csv.blocks.csv", "run.csv.json"])
        with open(os.path.join(records, "run.csv.json")) as f:
            meta = json.load(f)
        self.assertEqual(meta["ended"], "interrupted")
        samples = meta["samples"]
        self.assertTrue(0 < samples < 10000000 and samples % 65536 == 0, samples)
        with open(os.path.join(records, "run.csv"), "rb") as f:
            got = f.read()
        self.assertTrue(got == reference("reference-ctrl-c.csv", 0, samples),
                        "the file is not the samples fetched before Ctrl+C")


if __name__ == "__main__":
    main()
