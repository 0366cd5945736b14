"""Replies that must neither hang nor crash the program: servers that go silent or trickle,
documents nested without end, and control characters in what a server sends."""

import socket
import threading
import time
import unittest

from tarno_e2e import (WINE, HttpsServer, TarnoTestCase, error, heading, info, make_zip, native,
                       ok)

BANNER_END = ok("Initialization complete.")
MENU_TOP = "\x1b[96m" + "\u2500" * 60
# The shipped limits are 30 s to connect and 60 s of stall; the tests shorten both.
LIMIT = 3
TOO_SLOW = "Operation too slow. Less than 1 bytes/sec transferred the last %d seconds" % LIMIT


class HostileCase(TarnoTestCase):
    def setUp(self):
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        # Set first by the clean-ups (they run last in, first out): handlers waiting on it let
        # go of their connections before the server stops.
        self.done = threading.Event()
        self.addCleanup(self.done.set)

    def env(self, own="/own", loader="/loader"):
        return {"TARNO_GITHUB_RELEASES_API": self.server.url(own),
                "TARNO_SKELDER_DOWNLOAD": self.server.url(loader),
                "TARNO_QUAYHOLD_DOWNLOAD": "https://downloads.example/tarno.zip",
                "TARNO_TEST_TRANSFER_LIMIT_SECONDS": str(LIMIT)}

    def start_up_lines(self, result):
        """The lines between the start-up banner's end and the first menu."""
        start = result.lines.index(BANNER_END) + 1
        return result.lines[start:result.lines.index(MENU_TOP, start)]

    def store_loader(self, version="v1"):
        self.loader = self.folder.path("work/Loader")
        self.folder.write("work/Loader/Skelder.exe", "old")
        self.folder.write("program/config.toml",
                          '[paths]\nGamePath = "g"\nModLoaderPath = "' +
                          native(self.loader).replace("\\", "\\\\") +
                          '"\nModLoaderVersion = "' + version + '"\n')

    def mute(self, handler):
        """Takes the request and answers nothing until the test ends."""
        self.done.wait(60)

    def trickle(self, body, pieces, pause):
        """A handler that sends the headers at once and then `body` in `pieces` parts, `pause`
        seconds apart."""
        def handler(request):
            request.send_response(200)
            request.send_header("Content-Type", "application/octet-stream")
            request.send_header("Content-Length", str(len(body)))
            request.end_headers()
            size = -(-len(body) // pieces)
            for start in range(0, len(body), size):
                if start and self.done.wait(pause):
                    return
                request.wfile.write(body[start:start + size])
                request.wfile.flush()
        return handler


class StalledTransfers(HostileCase):
    def test_a_server_that_never_completes_the_handshake_is_given_up(self):
        # The connection is taken by the system, but nothing ever reads or answers it.
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        host = "localhost" if WINE else "127.0.0.1"
        url = "https://%s:%d/own" % (host, listener.getsockname()[1])
        begun = time.monotonic()
        result = self.run_tarno(["q"], env=dict(self.env(), TARNO_GITHUB_RELEASES_API=url),
                                timeout=40)
        self.assertLess(time.monotonic() - begun, 30, result.describe())
        self.assertEqual(result.returncode, 0, result.describe())
        lines = self.start_up_lines(result)
        self.assertEqual(len(lines), 1, result.describe())
        self.assertRegex(lines[0], r"^\x1b\[91m  ERROR : (SSL(/TLS)? connection timeout|"
                                   r"Connection timed out after \d+ milliseconds)\x1b\[0m$")

    def test_a_server_that_takes_the_request_and_never_answers_is_given_up(self):
        self.server.route("/own", handler=self.mute)
        result = self.run_tarno(["4", "q"], env=self.env(), timeout=40)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(self.start_up_lines(result), [error(TOO_SLOW)])
        self.assertLinesInOrder(result, ["Choose an option: " + info("Checking for TARNO updates..."),
                                         error("Update check failed: " + TOO_SLOW)], contiguous=True)

    def test_a_download_that_trickles_below_a_byte_a_second_is_given_up(self):
        self.store_loader()
        self.server.route_json("/own", {"tag_name": "v0.1.7"})
        self.server.route_json("/loader", {"tag_name": "v2", "assets": [
            {"name": "Skelder.zip", "browser_download_url": self.server.url("/Skelder.zip")}]})
        archive = make_zip([("Skelder.exe", "new")])
        self.server.route("/Skelder.zip", handler=self.trickle(archive, len(archive), 4))
        result = self.run_tarno(["4", "y", "q"], env=self.env(), timeout=60)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertLinesInOrder(result, [info("Downloading Skelder.zip..."),
                                         error("Error updating Skelder: " + TOO_SLOW),
                                         ok("Paths saved!")], contiguous=True)
        self.assertEqual(self.folder.read_text(self.loader / "Skelder.exe"), "old")

    def test_a_slow_transfer_that_keeps_moving_finishes(self):
        # About three times the stall limit, at a few hundred bytes a second.
        body = (b'{"tag_name": "v0.2.0"}').ljust(1800, b" ")
        self.server.route("/own", handler=self.trickle(body, 36, 0.25))
        begun = time.monotonic()
        result = self.run_tarno(["q"], env=self.env(), timeout=60)
        self.assertGreater(time.monotonic() - begun, 2 * LIMIT)
        self.assertEqual(self.start_up_lines(result), heading("New TARNO Version Available: 0.2.0"))


class HostileDocuments(HostileCase):
    def test_a_release_nested_without_end_is_refused_at_every_look_up(self):
        deep = b'{"tag_name": ' + b"[" * 100000 + b"]" * 100000 + b"}"
        refused = "JSON document nested deeper than 256 levels"
        self.store_loader()
        self.server.route("/own", deep, headers={"Content-Type": "application/json"})
        self.server.route("/loader", deep, headers={"Content-Type": "application/json"})
        result = self.run_tarno(["4", "q"], env=self.env())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(self.start_up_lines(result), [error(refused)])
        self.assertLinesInOrder(result, [
            "Choose an option: " + info("Checking for Skelder updates..."),
            error("Update check failed: " + refused), info("Checking for TARNO updates..."),
            error("Update check failed: " + refused)], contiguous=True)

    def test_a_response_header_beyond_curls_limit_is_named_as_such(self):
        self.server.route("/own", b"{}", headers={"X-Padding": "a" * 200000})
        result = self.run_tarno(["q"], env=self.env())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(self.start_up_lines(result), [error(
            "a response header from " + self.server.url("/own") + " is larger than the 100 KiB "
            "that libcurl accepts (or memory ran out)")])

    def test_control_characters_in_a_tag_name_never_reach_the_terminal(self):
        raw = "v0.2.0\x1b[2J\x1b]0;owned\x07\x00\u009b31m\r\n"
        shown = "0.2.0\\x1b[2J\\x1b]0;owned\\x07\\x00\\u009b31m\\x0d\\x0a"
        self.store_loader()
        self.server.route_json("/own", {"tag_name": raw})
        self.server.route_json("/loader", {"tag_name": raw, "assets": []})
        result = self.run_tarno(["4", "n", "n", "q"], env=self.env())
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(self.start_up_lines(result), heading("New TARNO Version Available: " + shown))
        self.assertLinesInOrder(result, [
            info("New version available: " + shown),
            info("GitHub URL: " + self.server.url("/loader")),
            "New Skelder version, " + shown + ", install now? (y/n)" +
            info("Checking for TARNO updates..."),
            info("New version available: " + shown),
            info("Quayhold URL: https://downloads.example/tarno.zip")], contiguous=True)
        for sequence in ("\x1b[2J", "\x1b]", "\x07", "\x00", "\u009b", "\r"):
            self.assertNotIn(sequence, result.stdout)


if __name__ == "__main__":
    unittest.main()
