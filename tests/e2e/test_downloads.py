"""Downloads of dependency archives: streamed to a temporary file that goes afterwards, SHA-256
pins, transfers that end early, the progress line on a terminal only, and Ctrl+C."""

import hashlib
import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import tomllib
import unittest

from tarno_e2e import WINE, ProgramFolder, error, info, native, strace_command
from test_deps import (DONE, REBUILT, DependencyTestCase, deps, detected, downloaded, failed,
                       installing, missing_block, mod_zip, q)

# A drawing of the progress line, or its erasure: back to the line's start, clear to its end,
# then the line's text (sizes, never a colour sequence).
PROGRESS = re.compile(r"\r\x1b\[K(  [0-9][^\r\n\x1b]*)?")
DRAWN = re.compile(r"\r\x1b\[K  [0-9.]+ (bytes|KiB|MiB) / [0-9.]+ (bytes|KiB|MiB)  [0-9]+ %")


def slowly(body, pieces=10, pause=0.08):
    """A route handler that sends the body with its length in pieces, pausing between them."""
    def handler(request):
        request.send_response(200)
        request.send_header("Content-Length", str(len(body)))
        request.end_headers()
        step = max(1, len(body) // pieces)
        for start in range(0, len(body), step):
            request.wfile.write(body[start:start + step])
            request.wfile.flush()
            time.sleep(pause)
    return handler


def cut_short(body, reset=False):
    """A route handler that announces the body's length, sends half of it and closes the
    connection, cleanly or with a reset."""
    def handler(request):
        request.send_response(200)
        request.send_header("Content-Length", str(len(body)))
        request.end_headers()
        request.wfile.write(body[:len(body) // 2])
        request.wfile.flush()
        request.close_connection = True
        if reset:
            request.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          struct.pack("ii", 1, 0))
            request.connection.close()
    return handler


def stalled(started, release):
    """A handler that sends the start of a large archive, sets started and then holds the
    connection until release is set."""
    def stall(request):
        request.send_response(200)
        request.send_header("Content-Length", str(8 << 20))
        request.end_headers()
        request.wfile.write(b"PK" + bytes(64 * 1024))
        request.wfile.flush()
        started.set()
        release.wait(30)
        request.close_connection = True
    return stall


class PinnedDependencies(DependencyTestCase):
    def pinned(self, pin, body=None, allow=True):
        self.link = self.server.url("/lib.zip")
        self.reset(allowlist=[self.link] if allow else [])
        self.archive = body or mod_zip("Lib", "Lib", [("Lib/data.txt", "lib data")])
        self.server.route("/lib.zip", self.archive)
        return self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(self.link),
                                                      "sha256": pin}))

    def test_a_matching_pin_installs_whatever_its_letter_case(self):
        digest = hashlib.sha256(mod_zip("Lib", "Lib", [("Lib/data.txt", "lib data")])).hexdigest()
        for pin in (digest, digest.upper()):
            with self.subTest(pin=pin):
                self.pinned(q(pin))
                self.assertEndsWith(self.install(), [
                    detected("Lib"), missing_block("Base", ["Lib"]), installing("Lib", "Base"),
                    downloaded("Lib", self.link, "Lib"), REBUILT, DONE])
                self.assertEqual(self.folder.tree(self.content / "Lib"), ["data.txt", "mod.toml"])
                self.assertEqual(self.folder.listdir(self.folder.temp), [])

    def test_a_mismatch_installs_nothing(self):
        expected = hashlib.sha256(b"another archive").hexdigest().upper()
        self.pinned(q(expected))
        actual = hashlib.sha256(self.archive).hexdigest()
        self.assertEndsWith(self.install(), [
            installing("Lib", "Base"), info("Downloading mod from " + self.link + "..."),
            error("Checksum mismatch for 'Lib': expected " + expected + ", got " + actual),
            failed("Lib", self.link), REBUILT, DONE])
        self.assertEqual(self.folder.listdir(self.content), ["Base"])
        self.assertEqual(self.folder.listdir(self.folder.temp), [])

    def test_a_malformed_pin_is_refused_before_any_question_or_download(self):
        digest = hashlib.sha256(b"x").hexdigest()
        for pin in (q(digest[:63]), q(digest + "0"), q(digest[:63] + "g"), q(""), q("sha256:" + digest),
                    "5", "[" + q(digest) + "]"):
            with self.subTest(pin=pin):
                path = self.pinned(pin, allow=False)
                self.assertEndsWith(self.install(), [
                    missing_block("Base", ["Lib"]), installing("Lib", "Base"),
                    error("Invalid sha256 for 'Lib' in " + native(path)), REBUILT, DONE])
                self.assertEqual(self.requests(), [])
                self.assertEqual(self.stored()["DependencyAllowList"], [])
                self.assertEqual(self.folder.listdir(self.content), ["Base"])


class EarlyEnds(DependencyTestCase):
    def test_a_download_that_ends_early_is_reported_and_its_file_removed(self):
        body = mod_zip("Lib", "Lib", [("Lib/data.bin", os.urandom(256 * 1024))])
        for reset in (False, True):
            with self.subTest(reset=reset):
                link = self.server.url("/lib.zip")
                self.reset(allowlist=[link])
                self.server.route("/lib.zip", handler=cut_short(body, reset))
                self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
                lines = self.install()
                self.assertEqual(lines[-6:-3], [installing("Lib", "Base")[-1],
                                                info("Downloading mod from " + link + "..."),
                                                lines[-4]], "\n" + self.last.describe())
                self.assertEndsWith(lines, [failed("Lib", link), REBUILT, DONE])
                prefix = error("Failed to install mod from " + link + ": ")[:-4]
                self.assertTrue(lines[-4].startswith(prefix), lines[-4])
                # Schannel (Windows) reports even the clean close as a failure to receive.
                if not reset and not WINE:
                    remaining = len(body) - len(body) // 2
                    self.assertEqual(lines[-4], error("Failed to install mod from " + link
                                                      + ": transfer closed with " + str(remaining)
                                                      + " bytes remaining to read"))
                self.assertEqual(self.folder.listdir(self.content), ["Base"])
                self.assertEqual(self.folder.listdir(self.folder.temp), [])


@unittest.skipIf(WINE, "a pseudo-terminal is no Windows console; under Wine every run is a pipe, "
                       "which the other tests compare exactly")
class ProgressLine(DependencyTestCase):
    def run_on_terminal(self, answers):
        """Standard output on a pseudo-terminal, answers through a pipe; what it showed, with
        the terminal's CR LF line ends turned back into LF."""
        master, slave = pty.openpty()
        process = subprocess.Popen([str(self.folder.exe)], stdin=subprocess.PIPE, stdout=slave,
                                   stderr=subprocess.PIPE, env=self.folder.environment(),
                                   cwd=str(self.folder.work))
        os.close(slave)
        process.stdin.write(("\n".join(answers) + "\n").encode())
        process.stdin.close()
        shown = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the program has closed its side
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(process.wait(timeout=60), 0, process.stderr.read())
        process.stderr.close()
        return shown.decode().replace("\r\n", "\n")

    def test_the_line_is_drawn_on_a_terminal_and_nowhere_in_a_pipe(self):
        link = self.server.url("/lib.zip")
        body = mod_zip("Lib", "Lib", [("Lib/data.bin", os.urandom(512 * 1024))])
        self.server.route("/lib.zip", handler=slowly(body))

        self.reset(allowlist=[link])
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        piped = self.run_tarno(["2", "q"]).stdout
        self.assertNotIn("\r", piped)
        self.assertNotIn("\x1b[K", piped)

        self.reset(allowlist=[link])
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        shown = self.run_on_terminal(["2", "q"])
        self.assertRegex(shown, DRAWN)
        # Erased before the next line: without its drawings the session reads as in the pipe.
        self.assertEqual(PROGRESS.sub("", shown), piped)
        self.assertEqual(self.folder.listdir(self.folder.temp), [])


class Leftovers(DependencyTestCase):
    def test_start_up_removes_the_download_files_of_killed_runs_only(self):
        started, release = threading.Event(), threading.Event()

        link = self.server.url("/lib.zip")
        self.reset(allowlist=[link])
        self.server.route("/lib.zip", handler=stalled(started, release))
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        # A TARNO whose download stalls, holding its file in the temporary folder.
        downloading = threading.Thread(target=self.run_tarno, args=(["2", "q"],))
        downloading.start()
        self.addCleanup(downloading.join)
        self.addCleanup(release.set)
        self.assertTrue(started.wait(30), "the download never started")
        held = self.folder.listdir(self.folder.temp)
        self.assertEqual(len(held), 1)

        left = ["tarno-download-0123456789abcdef.zip", "tarno-download-.zip"]
        others = ["tarno-download-notes.txt", "other.zip", "brel_update.zip"]
        for name in left + others:
            self.folder.write(self.folder.temp / name, "PK")
        self.folder.write(self.folder.temp / "tarno-download-folder.zip/inside.txt", "kept")
        # Another TARNO, with the same temporary folder, starts.
        other = ProgramFolder()
        self.addCleanup(other.remove)
        result = other.run(["q"], env={"TMPDIR": self.folder.temp})
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(self.folder.listdir(self.folder.temp),
                         sorted(held + others + ["tarno-download-folder.zip"]))


@unittest.skipIf(WINE, "Wine gives a test no way to send Ctrl+C to a console program")
class Interruption(DependencyTestCase):
    def test_ctrl_c_removes_the_downloads_file(self):
        started, release = threading.Event(), threading.Event()

        self.addCleanup(release.set)
        link = self.server.url("/lib.zip")
        self.reset(allowlist=[link])
        self.server.route("/lib.zip", handler=stalled(started, release))
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        answers = self.folder.write("work/answers.txt", "2\nq\n")
        with open(answers, "rb") as stdin:
            process = subprocess.Popen([str(self.folder.exe)], stdin=stdin,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=self.folder.environment(), cwd=str(self.folder.work))
        self.assertTrue(started.wait(30), "the download never started")
        deadline = time.monotonic() + 10
        while not self.folder.listdir(self.folder.temp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.folder.listdir(self.folder.temp)), 1)
        process.send_signal(signal.SIGINT)
        try:
            out, _ = process.communicate(timeout=10)
        finally:
            process.kill()
        self.assertEqual(process.returncode, -signal.SIGINT, out.decode())
        self.assertIn(info("Downloading mod from " + link + "..."), out.decode())
        self.assertEqual(self.folder.listdir(self.folder.temp), [])
        self.assertEqual(self.folder.listdir(self.content), ["Base"])

    @unittest.skipUnless(shutil.which("strace"), "strace sends the signal at a system call")
    def test_ctrl_c_while_a_download_is_installed_ends_the_process_once_the_action_is_done(self):
        link = self.server.url("/lib.zip")
        self.reset(allowlist=[link])
        self.server.route("/lib.zip", mod_zip("Lib", "Lib"))
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        (self.folder.program / "ModSetup").mkdir()
        # Ctrl+C when the installation makes its first folder (its work folder in Content).
        command = strace_command([self.folder.exe], 1, ("mkdir", "mkdirat"), "INT")
        done = subprocess.run(command, input=b"2\nq\n", capture_output=True, timeout=60,
                              env=self.folder.environment(), cwd=str(self.folder.work))
        lines = done.stdout.decode().split("\n")
        self.assertEqual(done.returncode, -signal.SIGINT, done)
        # The installation, the closing rebuild and its line, then the end: no menu again.
        self.assertEqual(lines[-3:], [REBUILT, DONE, ""], done.stdout.decode())
        self.assertEqual(self.folder.listdir(self.content), ["Base", "Lib"])
        with open(self.game / "manifest.toml", "rb") as manifest:
            self.assertIn({"id": "Lib", "enabled": True}, tomllib.load(manifest)["mods"])
        self.assertEqual(self.folder.listdir(self.folder.temp), [])


if __name__ == "__main__":
    unittest.main()
