"""orvelo panel's server against what a hostile program on the same machine
sends: every kind of byte in every place of a request while a recording
runs, ambiguous framing, endless parts, clients that trickle bytes; and the
addresses a person types: ::1, localhost, a port in use.

    /usr/bin/python3 server_test.py WORK BUILD_DIR SOURCE_DIR WINE_RUN...

The panels run as in panel_test.py, whose harness this uses."""

import concurrent.futures
import json
import os
import socket
import struct
import threading
import unittest

from panel_test import WORK, Panel, main, page_wait, reference, run_tool


def exchange(port, data, seconds=10, address="127.0.0.1"):
    """Sends `data` on a connection of its own; (what came back, whether the
    server closed the connection)."""
    s = socket.create_connection((address, port), timeout=seconds)
    try:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionError:
                return got, True
            except socket.timeout:
                return got, False
            if not chunk:
                return got, True
            got += chunk
    finally:
        s.close()


def status_of(answer):
    parts = answer.split(b" ", 2)
    return int(parts[1]) if answer.startswith(b"HTTP/1.1 ") and len(parts) > 1 else None


class Hostile(unittest.TestCase):
    """Board 0 records throughout; board 3 is there to be asked about."""

    @classmethod
    def setUpClass(cls):
        cls.panel = Panel("hostile", os.path.join(WORK, "hostile-records"),
                          ORVELO_SIM_BOARDS="0,3", ORVELO_SIM_PACE="3")
        cls.samples = 6000000
        cls.expected = reference("hostile-reference.raw16", 0, cls.samples, "raw16")
        cls.panel.acquire(samples=cls.samples, file="run.raw16", format="raw16")

    @classmethod
    def tearDownClass(cls):
        p = cls.panel
        try:
            run = p.finished_run(0, 300)
            with open(os.path.join(p.records, "run.raw16"), "rb") as f:
                assert f.read() == cls.expected, "the recording differs from acquire's"
            with open(os.path.join(p.records, "run.raw16.json")) as f:
                meta = json.load(f)
            assert meta["ended"] == "done" and meta["samples"] == cls.samples, meta
            assert run["last_run"]["status"] == 0, run
        finally:
            status = p.stop()
        lines = p.board_lines(0)
        assert any(l.startswith("Cmd_Stop_Adc") for l in lines), lines[-5:]
        # 97 with "never had 1 bytes": the launcher's limit ran out, not a crash.
        p.check_ended(status)
        # Nothing the requests carried reached a board's port or settings.
        calls = {l.split()[0] for l in p.board_lines(3) if l.startswith("Cmd_")}
        assert calls <= {"Cmd_Get_Board_Id", "Cmd_Get_Status", "Cmd_Pio_Read"}, calls

    def request_with(self, place, byte):
        """A request with `byte` in `place`; the rest as the page sends it."""
        p = self.panel
        b = bytes([byte])
        host, token = p.host.encode(), p.token.encode()
        fields = {b"Host": host, b"X-Orvelo-Token": token, b"Connection": b"close"}
        method, target, body = b"GET", b"/api/board/3", b""
        if place == "method":
            method = b"G" + b + b"T"
        elif place == "path":
            target = b"/api/board/3" + b
        elif place == "file path":
            target = b"/pa" + b + b"nel.js"
        elif place == "query":
            target = b"/api/board/3?x=" + b
        elif place == "board":
            target = b"/api/board/" + b
        elif place == "version":
            return (method + b" " + target + b" HTTP/1." + b + b"\r\nHost: " + host +
                    b"\r\nX-Orvelo-Token: " + token + b"\r\nConnection: close\r\n\r\n")
        elif place in ("Host", "Origin", "X-Orvelo-Token", "Content-Type", "Cookie", "Accept"):
            fields[place.encode()] = fields.get(place.encode(), b"x") + b
        elif place == "field name":
            fields[b"X-A" + b + b"B"] = b"1"
        elif place in ("body", "file"):
            method, target = b"POST", b"/api/board/3/range" if place == "body" else \
                b"/api/board/3/acquire"
            fields[b"Content-Type"] = b"application/json"
            # Refused whatever the byte: a range over 3, a format there is not.
            body = (b'{"range": 9' + b + b'}' if place == "body" else
                    b'{"start": [1, 1, 1, 0], "samples": 10, "format": "none", "file": "a' + b +
                    b'b.csv"}')
        elif place == "live Origin":
            target = b"/live?board=3"
            fields.update({b"Upgrade": b"websocket", b"Connection": b"Upgrade",
                           b"Sec-WebSocket-Key": b"dGhlIHNhbXBsZSBub25jZQ==",
                           b"Sec-WebSocket-Version": b"13",
                           b"Sec-WebSocket-Protocol": b"orvelo, " + token,
                           b"Origin": b"http://" + host + b})
        elif place == "live protocol":
            target = b"/live?board=" + b
            fields.update({b"Upgrade": b"websocket", b"Connection": b"Upgrade",
                           b"Sec-WebSocket-Key": b"dGhlIHNhbXBsZSBub25jZQ==",
                           b"Sec-WebSocket-Version": b"13",
                           b"Sec-WebSocket-Protocol": b"orvelo, " + token + b,
                           b"Origin": b"http://" + host})
        if body:
            fields[b"Content-Length"] = str(len(body)).encode()
        head = method + b" " + target + b" HTTP/1.1\r\n"
        head += b"".join(k + b": " + v + b"\r\n" for k, v in fields.items())
        return head + b"\r\n" + body

    def test_a_live_frame_whole_and_only_when_asked(self):
        # First: the recording it needs lasts a few seconds.
        p = self.panel
        s = socket.create_connection(("127.0.0.1", p.port), timeout=30)
        got = b""

        def take(n):
            nonlocal got
            while len(got) < n:
                chunk = s.recv(65536)
                self.assertTrue(chunk, "the server closed the live view")
                got += chunk
            part, got = got[:n], got[n:]
            return part

        def frame():
            first, size = take(2)
            # FIN and binary, unmasked: the whole message in one frame. Cut
            # into 4 KiB fragments, each waited for the one before to be
            # written: milliseconds a frame under Wine.
            self.assertEqual(first, 0x82)
            size = {126: lambda: struct.unpack(">H", take(2))[0],
                    127: lambda: struct.unpack(">Q", take(8))[0]}.get(size, lambda: size)()
            data = take(size)
            magic, _, board, traces, points = struct.unpack("<5I", data[:20])
            self.assertEqual((magic, board, traces), (0x4C56524F, 0, 4))
            self.assertGreater(size, 4 * traces * points)
            self.assertGreater(size, 16384)

        def send(text):
            mask = os.urandom(4)
            data = text.encode()
            s.sendall(bytes([0x81, 0x80 | len(data)]) + mask +
                      bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

        try:
            s.sendall((f"GET /live?board=0 HTTP/1.1\r\nHost: {p.host}\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: orvelo, {p.token}"
                       f"\r\nOrigin: http://{p.host}\r\n\r\n").encode())
            while b"\r\n\r\n" not in got:
                got += s.recv(65536)
            self.assertEqual(status_of(got), 101, got)
            got = got.split(b"\r\n\r\n", 1)[1]
            frame()
            # Not asked for the next: none comes, however many blocks do
            # (one each 44 ms here), whatever else the page says.
            for text in ('{"buckets": 1000}', '{"next": false}', '{"next": "yes"}', "next"):
                send(text)
            s.settimeout(1)
            self.assertRaises(socket.timeout, take, 1)
            s.settimeout(30)
            for _ in range(3):
                send('{"next": true}')
                frame()
        finally:
            s.close()

    def test_every_byte_in_every_place_during_a_recording(self):
        places = ["method", "path", "file path", "query", "board", "version", "Host", "Origin",
                  "X-Orvelo-Token", "Content-Type", "Cookie", "Accept", "field name", "body",
                  "file", "live Origin", "live protocol"]
        cases = [(place, byte) for place in places for byte in range(256)]
        port = self.panel.port

        def one(case):
            answer, ended = exchange(port, self.request_with(*case), seconds=15)
            return case, status_of(answer), ended

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            results = list(pool.map(one, cases))
        for (place, byte), status, ended in results:
            with self.subTest(place=place, byte=byte):
                # Answered, or closed unanswered when the byte broke the
                # request line; never a failure of the server's own.
                self.assertTrue(status is None or 100 <= status < 500, status)
                if status != 101:
                    self.assertTrue(ended, "the connection was left open")
        by_place = {}
        for (place, byte), status, _ in results:
            by_place.setdefault(place, {})[byte] = status
        self.assertEqual(by_place["Host"][0xff], 421)
        self.assertEqual(by_place["board"][0xff], 404)
        self.assertEqual(by_place["live Origin"][0xff], 403)
        self.assertEqual(by_place["X-Orvelo-Token"][ord("0")], 403)
        # The panel and its recording went on.
        self.assertTrue(self.panel.board(0)["sampling"] or "last_run" in self.panel.board(0))
        self.assertEqual(self.panel.request("GET", "/api/boards")[0], 200)

    def test_ambiguous_framing_is_refused_and_closed(self):
        p = self.panel
        host, token = p.host.encode(), p.token.encode()
        smuggled = (b"POST /api/board/3/port HTTP/1.1\r\nHost: " + host + b"\r\nX-Orvelo-Token: " +
                    token + b"\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"
                    b'{"value": 9}')
        cases = {
            "two Hosts": b"Host: " + host + b"\r\nContent-Length: 0\r\n",
            "xchunked and a length": b"Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n",
            "a length and chunked": b"Content-Length: 0\r\nTransfer-Encoding: chunked\r\n",
            "two lengths": b"Content-Length: 0\r\nContent-Length: " +
                           str(len(smuggled)).encode() + b"\r\n",
            "chunked, then gzip": b"Transfer-Encoding: chunked, gzip\r\n",
        }
        for name, fields in cases.items():
            with self.subTest(name):
                request = (b"POST /api/board/3/range HTTP/1.1\r\nHost: " + host +
                           b"\r\nX-Orvelo-Token: " + token +
                           b"\r\nContent-Type: application/json\r\n" + fields + b"\r\n" + smuggled)
                answer, ended = exchange(p.port, request)
                self.assertEqual(status_of(answer), 400, answer[:200])
                # One answer; what followed the fault never ran as a request.
                self.assertEqual(answer.count(b"\r\nServer: orvelo panel\r\n"), 1, answer)
                self.assertTrue(ended)
        self.assertFalse([l for l in p.board_lines(3) if l.startswith("Cmd_Pio_Write")])

    def test_refused_upgrades_end_their_connection(self):
        # A client refused its WebSocket sends nothing more: a connection
        # kept open holds it until the server's request timeout, and the
        # slots fill. Whatever follows the upgrade on the same connection
        # is never run either.
        p = self.panel
        host, token = p.host.encode(), p.token.encode()
        own = b"http://" + host
        following = (b"POST /api/board/3/port HTTP/1.1\r\nHost: " + host + b"\r\nX-Orvelo-Token: " +
                     token + b"\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"
                     b'{"value": 9}')
        for name, target, origin, protocols, want in [
                ("other origin", b"/live?board=3", b"http://evil.example", b"orvelo, " + token,
                 403),
                ("no token", b"/live?board=3", own, b"orvelo", 403),
                ("other path", b"/ws?board=3", own, b"orvelo, " + token, 404),
                ("board not listed", b"/live?board=7", own, b"orvelo, " + token, 404),
                ("board not a number", b"/live?board=x", own, b"orvelo, " + token, 404)]:
            for then in (b"", following):
                with self.subTest(name, pipelined=bool(then)):
                    request = (b"GET " + target + b" HTTP/1.1\r\nHost: " + host +
                               b"\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
                               protocols + b"\r\nOrigin: " + origin + b"\r\n\r\n" + then)
                    # Well within the server's own wait for a next request.
                    answer, ended = exchange(p.port, request, seconds=4)
                    self.assertEqual(status_of(answer), want, answer[:200])
                    self.assertEqual(answer.count(b"\r\nServer: orvelo panel\r\n"), 1, answer)
                    self.assertTrue(ended, "the connection was left open")
        self.assertFalse([l for l in p.board_lines(3) if l.startswith("Cmd_Pio_Write")])

    def test_endless_parts_are_cut_off(self):
        p = self.panel
        head = (b"POST /api/scan HTTP/1.1\r\nHost: " + p.host.encode() + b"\r\nX-Orvelo-Token: " +
                p.token.encode() + b"\r\nContent-Type: application/json\r\n")
        for name, start, want in [
                ("chunk extension", head + b"Transfer-Encoding: chunked\r\n\r\n1;", 413),
                ("trailers", head + b"Transfer-Encoding: chunked\r\n\r\n0\r\nX-A: ", 413),
                ("header", head + b"X-A: ", 431)]:
            with self.subTest(name):
                s = socket.create_connection(("127.0.0.1", p.port), timeout=30)
                s.sendall(start)
                sent, answer = 0, b""
                try:
                    # Far past any limit: the server answers and closes first.
                    while sent < 64 << 20:
                        s.sendall(b"a" * 65536)
                        sent += 65536
                except ConnectionError:
                    pass
                try:
                    answer = s.recv(4096)
                except ConnectionError:
                    pass
                s.close()
                self.assertLess(sent, 64 << 20)
                self.assertIn(status_of(answer), (want, None), answer[:100])
        self.assertEqual(p.request("GET", "/api/boards")[0], 200)

    def test_tricklers_leave_room_for_a_user(self):
        p = self.panel
        stop = threading.Event()

        def trickle():
            while not stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", p.port), timeout=5)
                    for b in b"GET /api/boards HTTP/1.1\r\nHost: " * 4:
                        s.sendall(bytes([b]))
                        if stop.wait(2):
                            break
                    s.close()
                except OSError:
                    pass  # dropped: again

        threads = [threading.Thread(target=trickle, daemon=True) for _ in range(40)]
        for t in threads:
            t.start()
        try:
            stop.wait(3)  # every trickler connected
            for _ in range(15):
                self.assertEqual(p.request("GET", "/api/boards")[0], 200)
                stop.wait(0.3)
        finally:
            stop.set()
            for t in threads:
                t.join(timeout=30)


class Addresses(unittest.TestCase):
    def test_ipv6_loopback_in_a_browser(self):
        with Panel("ipv6", os.path.join(WORK, "ipv6-records"), listen="::1",
                   ORVELO_SIM_BOARDS="0") as panel, panel.page(None) as driver:
            self.assertTrue(panel.url.startswith("http://[::1]:"), panel.url)
            page_wait(driver, "the board list", """
                return document.querySelectorAll('#boards tbody tr').length === 1;""")
            # The address bar lost the token; the tab keeps it.
            self.assertEqual(driver.execute_script("return location.hash"), "")
            self.assertEqual(driver.execute_script("return sessionStorage.getItem('orvelo-token')"),
                             panel.token)
            self.assertEqual(panel.request("GET", "/api/boards",
                                           host=f"localhost:{panel.port}")[0], 200)
            self.assertEqual(panel.request("GET", "/api/boards", host=f"::1:{panel.port}")[0], 421)

    def test_localhost_and_refusals_in_words(self):
        with Panel("names", os.path.join(WORK, "names-records"),
                   ORVELO_SIM_BOARDS="0") as panel, panel.page(
                       None, f"http://localhost:{panel.port}/#token={panel.token}") as driver:
            page_wait(driver, "the board list over localhost", """
                return document.querySelectorAll('#boards tbody tr').length === 1;""")
            # What a person meets: a page in words, not JSON.
            for url in (f"http://localhost:{panel.port}/nothing",
                        f"http://127.0.0.1.nip.invalid:{panel.port}/"):
                status, response, body = panel.request("GET", url.split(str(panel.port), 1)[1],
                                                       host=url.split("/")[2], token=False)
                self.assertIn(status, (404, 421))
                self.assertTrue(response.getheader("Content-Type").startswith("text/html"))
                self.assertIn("<p>", body)
            status, response, answer = panel.request("GET", "/api/nothing")
            self.assertEqual(status, 404)
            self.assertIn("error", answer)
            # The port is ours; another panel asked for it hears why not.
            self.assertEqual(run_tool("in-use", "panel", "--no-browser", "--port",
                                      str(panel.port)), 3)
            with open(os.path.join(WORK, "in-use.err")) as f:
                self.assertEqual(f.read().strip(), f"orvelo: cannot listen on 127.0.0.1:"
                                 f"{panel.port}: the port is in use by another program")
            self.assertEqual(run_tool("not-ours", "panel", "--no-browser", "--listen",
                                      "10.1.2.3"), 3)
            with open(os.path.join(WORK, "not-ours.err")) as f:
                self.assertEqual(f.read().strip(),
                                 "orvelo: --listen 10.1.2.3: not an address of this computer")


if __name__ == "__main__":
    main()
