"""Checks of the end-to-end support library itself; none of them needs the tarno executable."""

import contextlib
import http.client
import io
import json
import os
import pathlib
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile
from unittest import mock

import tarno_e2e as e2e
from tarno_e2e import ESC


def https_get(server, path, ca=None, hostname="127.0.0.1", headers=None):
    """(status, headers, body) of one GET, verified against `ca` (default: the test CA)."""
    context = ssl.create_default_context(cafile=str((ca or e2e.test_ca()).ca_cert))
    connection = http.client.HTTPSConnection(hostname, server.port, context=context, timeout=10)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


class LocalServerTest(unittest.TestCase):
    def test_route_serves_its_response_and_every_request_is_recorded(self):
        with e2e.HttpsServer() as server:
            server.route("/releases", "[]", headers={"X-RateLimit-Remaining": "59"})
            status, headers, body = https_get(server, "/releases?per_page=5",
                                              headers={"User-Agent": "TARNO-Updater"})
            https_get(server, "/elsewhere")
            self.assertEqual((status, body), (200, b"[]"))
            self.assertEqual(headers["x-ratelimit-remaining"], "59")
            self.assertEqual(headers["Content-Type"], "application/octet-stream")
            host = "localhost" if e2e.WINE else "127.0.0.1"  # Wine verifies no address names
            self.assertEqual(server.url("/releases"),
                             "https://" + host + ":" + str(server.port) + "/releases")
            first, second = server.requests
            self.assertEqual((first.method, first.path), ("GET", "/releases?per_page=5"))
            self.assertEqual(first.headers["user-agent"], "TARNO-Updater")
            self.assertEqual(second.path, "/elsewhere")
            self.assertEqual(server.requests_to("/releases"), [first])

    def test_redirect_json_handler_and_unknown_paths(self):
        def busy(handler):
            handler.send_response(503)
            handler.send_header("Retry-After", "7")
            handler.send_header("Content-Length", "4")
            handler.end_headers()
            handler.wfile.write(b"busy")

        with e2e.HttpsServer() as server:
            server.redirect("/latest", server.url("/v1.2.0"))
            server.route_json("/v1.2.0", {"tag_name": "v1.2.0", "assets": []})
            server.route("/busy", handler=busy)
            status, headers, _ = https_get(server, "/latest")
            self.assertEqual((status, headers["Location"]), (302, server.url("/v1.2.0")))
            status, headers, body = https_get(server, "/v1.2.0")
            self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
            self.assertEqual(json.loads(body), {"tag_name": "v1.2.0", "assets": []})
            status, headers, body = https_get(server, "/busy")
            self.assertEqual((status, headers["Retry-After"], body), (503, "7", b"busy"))
            self.assertEqual(https_get(server, "/missing")[0], 404)
            self.assertEqual(server.errors, [])

    def test_every_framing_delivers_the_whole_body(self):
        context = ssl.create_default_context(cafile=str(e2e.test_ca().ca_cert))
        with e2e.HttpsServer() as server:
            for framing in ("length", "chunked", "close"):
                for size in (0, 1, 4096, 10001):
                    with self.subTest(framing=framing, size=size):
                        body = bytes(range(256)) * (size // 256) + b"z" * (size % 256)
                        server.route("/file", body, framing=framing)
                        connection = http.client.HTTPSConnection("127.0.0.1", server.port,
                                                                 context=context, timeout=10)
                        # Two requests on one connection unless the body is close-delimited.
                        for _ in range(1 if framing == "close" else 2):
                            connection.request("GET", "/file")
                            response = connection.getresponse()
                            self.assertEqual(response.read(), body)
                        connection.close()
                        self.assertEqual(response.headers["Content-Length"] is not None,
                                         framing == "length")
                        self.assertEqual(response.headers["Transfer-Encoding"] == "chunked",
                                         framing == "chunked")

    def test_certificates_verify_only_against_their_own_authority(self):
        cases = [  # server's authority, trusted authority, host name, verifies
            (e2e.test_ca(), e2e.test_ca(), "127.0.0.1", True),
            (e2e.test_ca(), e2e.test_ca(), "localhost", True),
            (e2e.foreign_ca(), e2e.foreign_ca(), "127.0.0.1", True),
            (e2e.foreign_ca(), e2e.test_ca(), "127.0.0.1", False),
            (e2e.test_ca(), e2e.foreign_ca(), "localhost", False),
        ]
        self.assertNotEqual(e2e.test_ca().ca_pem, e2e.foreign_ca().ca_pem)
        for authority, trusted, hostname, verifies in cases:
            with self.subTest(server=authority.ca_cert.parent.name,
                              trusted=trusted.ca_cert.parent.name, hostname=hostname):
                server = e2e.HttpsServer(authority)
                server.route("/", "hi")
                with server:
                    if verifies:
                        self.assertEqual(https_get(server, "/", trusted, hostname)[2], b"hi")
                    else:
                        with self.assertRaises(ssl.SSLCertVerificationError):
                            https_get(server, "/", trusted, hostname)
                self.assertEqual(len(server.requests), 1 if verifies else 0)

    def test_plain_http_server(self):
        with e2e.HttpServer() as server:
            server.route("/mod.zip", b"PK")
            host = "localhost" if e2e.WINE else "127.0.0.1"
            self.assertTrue(server.url("/mod.zip").startswith("http://" + host + ":"))
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            connection.request("GET", "/mod.zip")
            self.assertEqual(connection.getresponse().read(), b"PK")
            connection.close()


class ZipTest(unittest.TestCase):
    def test_entries_round_trip_as_given(self):
        entries = [
            ("mods/", b""),
            ("mods/Flora.pak", bytes(range(256)) * 40),
            ("../evil.txt", b"up"),
            ("C:\\x.txt", "drive"),
            ("/abs/y.txt", b"root"),
            ("dir\\inner/Ärger ü.txt", "non-ASCII name"),
            ("same.txt", b"first"),
            ("same.txt", b"second"),
            e2e.symlink("link", "../../etc/passwd"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = e2e.write_zip(pathlib.Path(folder) / "deep" / "mod.zip", entries)
            with zipfile.ZipFile(path) as archive:
                stored = archive.infolist()
                self.assertEqual([entry.filename for entry in stored],
                                 [name if isinstance(name, str) else name.filename
                                  for name, _ in entries])
                for entry, (_, data) in zip(stored, entries):
                    with self.subTest(name=entry.filename):
                        expected = data.encode() if isinstance(data, str) else data
                        self.assertEqual(archive.read(entry), expected)
                        mode = entry.external_attr >> 16
                        if entry.filename == "link":
                            self.assertTrue(stat.S_ISLNK(mode))
                        else:
                            self.assertEqual(stat.S_ISDIR(mode), entry.filename.endswith("/"))
                            self.assertEqual(entry.is_dir(), entry.filename.endswith("/"))
                self.assertTrue(stored[5].flag_bits & 0x800)  # names are flagged as UTF-8


class LinesTest(e2e.TarnoTestCase):
    def test_block(self):
        cases = [
            ([], ["  (none)"]),
            ([("Größe", "1"), ("GamePath", "/g")], ["  Größe    : 1", "  GamePath : /g"]),
            ({"Mods": ["a b", "c"], "Empty": []}, ["  Mods  : ['a b', 'c']", "  Empty : []"]),
        ]
        for pairs, expected in cases:
            with self.subTest(pairs=pairs):
                self.assertEqual(e2e.block(pairs), expected)

    def test_strip_ansi_leaves_the_plain_text(self):
        lines = e2e.flatten(e2e.header("TARNO"), e2e.heading("Paths"), e2e.ok("Saved"))
        self.assertEqual([e2e.strip_ansi(line) for line in lines],
                         ["─" * 60, "  TARNO", "─" * 60, "", "Paths", "  OK    : Saved"])

    def test_lines_in_order(self):
        result = e2e.Result(0, b"Choose: a\nb\nc\nb\n", b"")
        cases = [  # expected, contiguous, found
            ([e2e.after_prompt("Choose: ", "a"), "c"], False, True),
            (["b", "c", "b"], True, True),
            (["c", "b", ""], True, True),
            (["a"], False, False),  # the prompt opens that line
            (["c", "b", "c"], False, False),
            (["b", "b"], True, False),
            (["b", "b"], False, True),
        ]
        for expected, contiguous, found in cases:
            with self.subTest(expected=expected, contiguous=contiguous):
                if found:
                    self.assertLinesInOrder(result, expected, contiguous)
                else:
                    with self.assertRaises(AssertionError):
                        self.assertLinesInOrder(result, expected, contiguous)

    def test_failure_messages_show_escapes_and_the_closest_line(self):
        result = e2e.Result(3, (e2e.error("Saving failed: disk full") + "\n").encode(), b"oops")
        with self.assertRaises(AssertionError) as caught:
            self.assertLinesInOrder(result, [e2e.error("Saving failed: disk ful")])
        message = str(caught.exception)
        self.assertIn("expected line 1 of 1 not found after output line 0", message)
        self.assertIn("closest \\e[91m  ERROR : Saving failed: disk full\\e[0m", message)
        self.assertIn("exit code 3", message)
        self.assertIn("oops", message)
        with self.assertRaises(AssertionError) as caught:
            self.assertTranscript(result, [e2e.error("Saving failed: disk full")], False)
        self.assertIn("transcript differs", str(caught.exception))
        self.assertTranscript(result, [e2e.error("Saving failed: disk full")])


class RecorderTest(unittest.TestCase):
    def test_records_working_folder_and_each_argument(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(os.path.realpath(folder))
            (folder / "Game Folder").mkdir()
            record = e2e.write_recorder_script(folder / "Orvandel.exe", exit_code=4)
            self.assertEqual(record, folder / "Orvandel.exe.record")
            self.assertEqual(e2e.read_record(record), [])
            runs = [(["-skipintro", "two  blanks", "", " edge "], folder / "Game Folder"),
                    ([], folder)]
            for args, cwd in runs:
                # Started detached, as the program starts the game.
                subprocess.Popen(e2e.stand_in_command(folder / "Orvandel.exe", *args), cwd=cwd,
                                 start_new_session=True).wait()
            self.assertEqual(e2e.wait_for_record(record, count=2),
                             [e2e.Invocation(e2e.native(cwd), args) for args, cwd in runs])
            done = subprocess.run(e2e.stand_in_command(folder / "Orvandel.exe"))
            self.assertEqual(done.returncode, 4)
            with self.assertRaises(AssertionError):
                e2e.wait_for_record(record, count=4, timeout=0.2)


@unittest.skipUnless(e2e.WINE, "the Windows program's batch-file wrapper runs under Wine only")
class WineRunTest(unittest.TestCase):
    """The batch file that starts a Windows program: working folder, arguments, exit status and
    the folders it points at the test's. The recorder stands in for tarno.exe."""

    def setUp(self):
        stand_in = pathlib.Path(tempfile.mkdtemp(prefix="tarno-e2e-stand-in-"))
        self.addCleanup(shutil.rmtree, stand_in)
        shutil.copyfile(os.environ["TARNO_RECORDER"], stand_in / "tarno.exe")
        self.folder = e2e.ProgramFolder(stand_in / "tarno.exe")
        self.addCleanup(self.folder.remove)
        self.record = self.folder.exe.with_name("tarno.exe.record")

    def test_arguments_working_folder_and_exit_status_pass_through(self):
        args = ["-v", "two  blanks", "", ' "quoted" ', "100%", "a&b|c^d", "trailing\\", "Größe"]
        (self.folder.work / "sub dir").mkdir()
        result = self.folder.run(args=args, cwd=self.folder.work / "sub dir")
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertEqual(e2e.read_record(self.record),
                         [e2e.Invocation(e2e.native(self.folder.work / "sub dir"), args)])
        for status in (1, 5, 255):
            with self.subTest(status=status):
                e2e.write_file(self.folder.exe.with_name("tarno.exe.exitcode"), str(status))
                self.assertEqual(self.folder.run().returncode, status)

    def test_the_users_folders_are_the_tests(self):
        folder = self.folder
        env = folder.environment({"HOME": None, "TMPDIR": folder.path("work"),
                                  "TARNO_SKELDER_DOWNLOAD": "https://h/s"})
        self.assertNotIn("USERPROFILE", env)
        self.assertEqual((env["TEMP"], env["TMP"], env["ProgramFiles"], env["ProgramFiles(x86)"]),
                         (e2e.native(folder.work), e2e.native(folder.work),
                          e2e.native(folder.program_files), e2e.native(folder.program_files_x86)))
        self.assertEqual(folder.environment()["USERPROFILE"], e2e.native(folder.home))
        self.assertEqual(env["TARNO_SKELDER_DOWNLOAD"], "https://h/s")


# Stands in for tarno: reports what it was given as JSON on standard output.
STAND_IN = """#!{python}
import json, os, sys
print(json.dumps({{"cwd": os.getcwd(), "exe": sys.argv[0], "args": sys.argv[1:],
                  "stdin": sys.stdin.buffer.read().hex(), "env": dict(os.environ)}}))
print("to stderr", file=sys.stderr)
sys.exit(int(os.environ.get("EXIT_WITH", "0")))
"""


class ProgramFolderTest(e2e.TarnoTestCase):
    @classmethod
    def setUpClass(cls):
        cls.stand_in_folder = tempfile.mkdtemp(prefix="tarno-e2e-stand-in-")
        cls.exe = pathlib.Path(cls.stand_in_folder) / "tarno"
        e2e.write_file(cls.exe, STAND_IN.format(python=sys.executable))
        cls.exe.chmod(0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stand_in_folder)

    def report(self, *args, **options):
        result = self.run_tarno(*args, **options)
        return result, json.loads(result.lines[0])

    def test_layout_and_trusted_certificate(self):
        cases = [("default", e2e.test_ca().ca_pem), (e2e.foreign_ca(), e2e.foreign_ca().ca_pem),
                 (b"PEM", b"PEM"), (None, None)]
        for cacert, expected in cases:
            with self.subTest(cacert=cacert), contextlib.ExitStack() as stack:
                folder = (self.folder if cacert == "default"
                          else stack.enter_context(e2e.ProgramFolder(self.exe, cacert)))
                self.assertEqual(folder.listdir(folder.root),
                                 sorted(["ProgramFiles", "ProgramFiles(x86)", "home", "program",
                                         "tmp", "work"]))
                self.assertEqual(folder.exe, folder.program / "tarno")
                self.assertTrue(os.access(folder.exe, os.X_OK))
                self.assertEqual(folder.cacert.read_bytes() if expected else None, expected)

    def test_environment_and_working_folder(self):
        hidden = {"TARNO_DEBUG": "1", "https_proxy": "http://proxy:3128", "ALL_PROXY": "x"}
        with mock.patch.dict(os.environ, hidden):
            result, seen = self.report(["1"], env={"TARNO_SKELDER_DOWNLOAD": "https://h/s",
                                                   "HOME": None, "EXIT_WITH": 5}, args=["-v"])
        env = seen["env"]
        for name in hidden:
            self.assertNotIn(name, env)
        self.assertNotIn("HOME", env)
        self.assertEqual(env["PATH"], os.environ["PATH"])
        self.assertEqual({name: env[name] for name in e2e.ENDPOINT_VARIABLES},
                         {"TARNO_GITHUB_RELEASES_API": e2e.UNREACHABLE,
                          "TARNO_QUAYHOLD_DOWNLOAD": e2e.UNREACHABLE,
                          "TARNO_SKELDER_DOWNLOAD": "https://h/s"})
        folder = self.folder
        self.assertEqual((env["TMPDIR"], env["ProgramFiles"], env["ProgramFiles(x86)"]),
                         (str(folder.temp), str(folder.program_files),
                          str(folder.program_files_x86)))
        self.assertEqual((seen["cwd"], seen["exe"], seen["args"]),
                         (str(folder.work), str(folder.exe), ["-v"]))
        self.assertEqual((result.returncode, result.stderr), (5, "to stderr\n"))
        _, seen = self.report(cwd=folder.home)
        self.assertEqual(seen["cwd"], str(folder.home))
        self.assertEqual(seen["env"]["HOME"], str(folder.home))

    def test_answers_become_standard_input(self):
        cases = [  # answers, final_newline, bytes read
            (["1", "two words", ""], True, b"1\ntwo words\n\n"),
            (["1", "y"], False, b"1\ny"),
            (["Größe"], True, "Größe\n".encode()),
            ([], True, b""),
            (b"1\r\n\xff", True, b"1\r\n\xff"),
        ]
        for answers, final_newline, expected in cases:
            with self.subTest(answers=answers, final_newline=final_newline):
                _, seen = self.report(answers, final_newline=final_newline)
                self.assertEqual(bytes.fromhex(seen["stdin"]), expected)
        with self.assertRaises(TypeError):
            self.run_tarno("1")

    def test_files(self):
        folder = self.folder
        written = folder.write("program/ModSetup/Quayhold/mod.txt", "a\r\nb")
        self.assertEqual(written, folder.program / "ModSetup" / "Quayhold" / "mod.txt")
        folder.write(folder.home / "x.bin", b"\0\1")
        self.assertEqual(folder.read_bytes(written), b"a\r\nb")
        self.assertEqual(folder.read_text("home/x.bin"), "\0\1")
        self.assertEqual(folder.tree("program/ModSetup"),
                         ["Quayhold/", "Quayhold/mod.txt"])
        self.assertTrue(folder.exists("home/x.bin"))
        self.assertFalse(folder.exists("home/y.bin"))

    def test_folder_is_kept_only_when_the_test_fails(self):
        roots = {}

        class Inner(e2e.TarnoTestCase):
            exe = self.exe

            def test_passes(self):
                roots["passes"] = self.folder.root

            def test_fails(self):
                roots["fails"] = self.folder.root
                self.assertLine(e2e.Result(0, b"", b""), "never printed")

            def test_fails_in_subtest(self):
                roots["fails_in_subtest"] = self.folder.root
                with self.subTest(case=1):
                    self.fail("no")

        stream, stderr = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(stderr):
            outcome = unittest.TextTestRunner(stream=stream).run(
                unittest.defaultTestLoader.loadTestsFromTestCase(Inner))
        try:
            self.assertEqual((outcome.testsRun, len(outcome.failures)), (3, 2))
            self.assertFalse(roots["passes"].exists())
            for name in ("fails", "fails_in_subtest"):
                self.assertTrue(roots[name].exists(), name)
                self.assertIn("kept test folder of " + Inner.__module__, stderr.getvalue())
                self.assertIn(str(roots[name]), stderr.getvalue())
            self.assertIn("(test folder kept: " + str(roots["fails"]) + ")", stream.getvalue())
        finally:
            for root in roots.values():
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
