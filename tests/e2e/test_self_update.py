"""Menu entry "4" with a newer release: the build is downloaded, extracted and handed to
"UpdateHelper.exe", and TARNO ends."""

import os
import shutil
import stat
import subprocess
import unittest

from tarno_e2e import (UNREACHABLE, WINE, HttpsServer, TarnoTestCase, after_prompt, error,
                       header, info, make_zip, native, ok, read_record, wait_for_record,
                       write_recorder_script)

QUESTION = "Install now? (y/n): "
MENU_BACK = header("TARNO Main Menu")
BUILD = [("tarno", "new build"), ("cacert.pem", "roots"), ("docs/", b""),
         ("docs/changes.txt", "what is new")]
BUILD_TREE = ["cacert.pem", "docs/", "docs/changes.txt", "tarno"]


class SelfUpdate(TarnoTestCase):
    def setUp(self):
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.server.route_json("/latest", {"tag_name": "v9.9.9"})
        self.server.route("/cdn/build.zip", make_zip(BUILD))
        self.server.redirect("/build.zip", self.server.url("/cdn/build.zip"))
        self.archive = self.folder.temp / "brel_update.zip"
        self.extract = self.folder.temp / "brel_update_extract"

    def env(self, download="/build.zip", **more):
        url = download if download.startswith("https:") else self.server.url(download)
        return dict({"TARNO_GITHUB_RELEASES_API": self.server.url("/latest"),
                     "TARNO_QUAYHOLD_DOWNLOAD": url}, **more)

    def updater(self, program_dir=None):
        return write_recorder_script((program_dir or self.folder.program) / "UpdateHelper.exe")

    def earlier_attempt(self):
        self.folder.write(self.archive, b"earlier archive")
        self.folder.write(self.extract / "old.txt", "old")
        self.folder.write(self.extract / "old/deep/file.txt", "old")
        # A read-only file (the read-only attribute under Wine) must not stop the clearing.
        (self.extract / "old/deep/file.txt").chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)

    def assert_hand_off(self, result):
        self.assertEqual(result.returncode, 0, result.describe())
        # Nothing follows the updater's start: the menu does not come back.
        self.assertEqual(result.lines[-5:], after_prompt(QUESTION, [
            info("Downloading update..."), info("Download complete. Extracting update..."),
            ok("Update extracted."), info("Starting updater..."), ""]), result.describe())

    def test_the_build_is_extracted_afresh_and_handed_to_the_updater(self):
        record = self.updater()
        self.earlier_attempt()
        result = self.run_tarno(["4", "y"], env=self.env())
        self.assert_hand_off(result)
        self.assertLinesInOrder(result, [info("New version available: 9.9.9"),
                                         info("Quayhold URL: " + self.server.url("/build.zip"))])
        self.assertEqual(len(self.server.requests_to("/cdn/build.zip")), 1)
        self.assertEqual(self.archive.read_bytes(), make_zip(BUILD))
        self.assertEqual(self.folder.tree(self.extract), BUILD_TREE)
        # The archive arrived in a file of its own, which became brel_update.zip.
        self.assertEqual(self.folder.listdir(self.folder.temp),
                         ["brel_update.zip", "brel_update_extract"])
        started = wait_for_record(record)
        self.assertEqual([(i.cwd, i.args) for i in started],
                         [(native(self.folder.work),
                           [native(self.extract), native(self.folder.program)])])

    def test_paths_with_blanks_reach_the_updater_as_two_whole_arguments(self):
        program = self.folder.path("Program Files/TARNO Mod Manager")
        temp = self.folder.path("temp dir/user one")
        program.mkdir(parents=True)
        temp.mkdir(parents=True)
        exe = program / self.folder.exe.name
        shutil.copy2(self.folder.exe, exe)
        shutil.copy2(self.folder.cacert, program / "cacert.pem")
        record = self.updater(program)
        self.assert_hand_off(self.folder.run(["4", "y"], env=self.env(TMPDIR=temp), exe=exe))
        self.assertEqual(wait_for_record(record)[0].args,
                         [native(temp / "brel_update_extract"), native(program)])
        self.assertEqual(self.folder.tree(temp / "brel_update_extract"), BUILD_TREE)

    def test_without_the_updater_the_files_stay_extracted_and_the_menu_comes_back(self):
        result = self.run_tarno(["4", "y", "q"], env=self.env())
        self.assertEqual(result.returncode, 0)
        self.assertLinesInOrder(result, after_prompt(QUESTION, [
            info("Downloading update..."), info("Download complete. Extracting update..."),
            ok("Update extracted."), error("UpdateHelper.exe not found."), MENU_BACK]),
            contiguous=True)
        self.assertEqual(self.folder.tree(self.extract), BUILD_TREE)

    def test_a_failed_download_leaves_the_earlier_attempt_alone(self):
        self.server.route("/gone", "no such build", status=404)
        self.server.route("/broken", "server error", status=500)
        self.server.redirect("/moved", self.server.url("/broken"))

        def cut_short(request):
            request.send_response(200)
            request.send_header("Content-Length", str(len(make_zip(BUILD)) * 2))
            request.end_headers()
            request.wfile.write(make_zip(BUILD))
            request.close_connection = True

        # A body that ends early leaves the earlier archive whole, not a partial or empty one.
        self.server.route("/short", handler=cut_short)
        cases = [("/gone", "HTTP status 404"), ("/moved", "HTTP status 500"),
                 (UNREACHABLE, None), ("/short", None)]
        record = self.updater()
        self.earlier_attempt()
        for download, cause in cases:
            with self.subTest(download=download):
                result = self.run_tarno(["4", "y", "q"], env=self.env(download))
                self.assertEqual(result.returncode, 0)
                failure = result.lines.index(QUESTION + info("Downloading update...")) + 1
                if cause is None:
                    self.assertTrue(result.lines[failure].startswith(
                        error("Failed to download update: ")[:-4]), result.describe())
                else:
                    self.assertEqual(result.lines[failure],
                                     error("Failed to download update: " + cause))
                self.assertEqual(result.lines[failure + 1:failure + 4], MENU_BACK)
                self.assertEqual(self.archive.read_bytes(), b"earlier archive")
                self.assertEqual(self.folder.listdir(self.folder.temp),
                                 ["brel_update.zip", "brel_update_extract"])
                self.assertEqual(self.folder.tree(self.extract),
                                 ["old.txt", "old/", "old/deep/", "old/deep/file.txt"])
        self.assertEqual(read_record(record), [])

    def lock(self, folder):
        """Make `folder` impossible to empty: read-only, or immutable where we are root."""
        if WINE:
            self.skipTest("a folder that cannot be emptied needs POSIX permissions or chattr, "
                          "which a Windows program does not meet")
        if os.geteuid() != 0:
            folder.chmod(0o555)
            self.addCleanup(folder.chmod, 0o755)
            return "Permission denied"
        done = subprocess.run(["chattr", "+i", str(folder)], capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot make a folder immutable here: " + done.stderr.decode())
        self.addCleanup(subprocess.run, ["chattr", "-i", str(folder)])
        return "Operation not permitted"

    def test_an_archive_or_extract_folder_that_fails_is_reported_and_the_menu_comes_back(self):
        record = self.updater()
        self.server.route("/not-a-zip", "this is no archive")
        result = self.run_tarno(["4", "y", "q"], env=self.env("/not-a-zip"))
        self.assertLinesInOrder(result, after_prompt(QUESTION, [
            info("Downloading update..."), info("Download complete. Extracting update..."),
            error("Failed to extract update: Not a zip archive"), MENU_BACK]), contiguous=True)
        self.assertEqual(self.archive.read_bytes(), b"this is no archive")

        self.folder.write(self.extract / "locked/file.txt", "stuck")
        cause = self.lock(self.extract / "locked")
        result = self.run_tarno(["4", "y", "q"], env=self.env())
        self.assertLinesInOrder(result, after_prompt(QUESTION, [
            info("Downloading update..."), info("Download complete. Extracting update..."),
            error("Failed to extract update: Cannot delete "
                  + native(self.extract / "locked" / "file.txt") + ": " + cause),
            MENU_BACK]), contiguous=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(read_record(record), [])

    def test_an_updater_that_cannot_be_started_is_reported_and_the_menu_comes_back(self):
        updater = self.folder.program / "UpdateHelper.exe"
        # (what is there, how it is made, the system's reason: Wine's texts of
        #  ERROR_BAD_EXE_FORMAT and ERROR_INVALID_HANDLE there)
        cases = [("not executable", lambda: self.folder.write(updater, "no program"),
                  "Bad EXE format for " + native(updater) + "." if WINE else "Permission denied"),
                 ("a folder", lambda: updater.mkdir(),
                  "Invalid handle." if WINE else "Permission denied")]
        for name, make, cause in cases:
            with self.subTest(name):
                if updater.is_dir():
                    updater.rmdir()
                elif updater.exists():
                    updater.unlink()
                make()
                result = self.run_tarno(["4", "y", "q"], env=self.env())
                self.assertEqual(result.returncode, 0)
                self.assertLinesInOrder(result, [
                    ok("Update extracted."), info("Starting updater..."),
                    error("Failed to start updater: " + cause), MENU_BACK],
                    contiguous=True)


if __name__ == "__main__":
    unittest.main()
