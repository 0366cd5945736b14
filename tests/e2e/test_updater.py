"""The updater "UpdateHelper.exe" at the end of a self-update: it waits for TARNO to end, puts the
new build in place of the old one, all or nothing, keeps the player's files and starts the new
TARNO; and `tarno --version`, which the updater asks the new build."""

import fcntl
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unittest

from test_file_safety import FileSafety, unprivileged_runs
from tarno_e2e import (ESC, WINE, HttpsServer, TarnoTestCase, error, header, info,
                       killing_wrapper, make_zip, native, ok, short_name, test_ca, wait_for_record,
                       write_file)

SUFFIX = ".exe" if WINE else ""
TARNO = "tarno" + SUFFIX
UPDATER = "UpdateHelper.exe"
CONFIG = b'ManifestPath = "C:\\\\Games\\\\Orvandel\\\\manifest.toml"\n# the player\'s own\n'
STAGED_MOD = make_zip([("my-mod/mod.toml", 'name = "Mine"\n')])
USAGE = "Usage: UpdateHelper.exe <extract folder> <program folder>"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC  ")


BUILD = pathlib.Path(__file__).resolve().parents[2] / "build"


def built(variable, default):
    """The bytes of a program of the build: the one `variable` names (ctest sets it), else the
    Linux build folder's."""
    return pathlib.Path(os.environ.get(variable) or BUILD / default).read_bytes()


def snapshot(folder):
    """Every file and folder below `folder` with its bytes (None for folders)."""
    found = {}
    for base, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(base, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder)] = pathlib.Path(path).read_bytes()
    return found


class Updater(TarnoTestCase):
    def setUp(self):
        self.next_tarno = built("TARNO_NEXT_EXE", "tests/tarno_test_next")
        self.updater = built("TARNO_UPDATER", "UpdateHelper.exe")
        # The build's updater differs from the running one, so that its replacement shows.
        self.next_updater = self.updater + b"\0next build"
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.server.route_json("/latest", {"tag_name": "v9.9.9"})
        self.extract = self.folder.temp / "brel_update_extract"
        self.log = self.folder.program / "update.log"
        self.folder.write(self.folder.program / UPDATER, self.updater)
        (self.folder.program / UPDATER).chmod(0o755)
        self.folder.write(self.folder.config, CONFIG)
        self.folder.write(self.folder.program / "ModSetup/mine.zip", STAGED_MOD)
        self.folder.write(self.folder.program / "ModSetup/notes/keep.txt", "mine")

    def build(self, entries=None, top=""):
        """Serve a build archive: by default a TARNO of version 9.9.9, its updater, the CA bundle,
        a new file in a folder, and files named like the player's (which must stay the player's)."""
        if entries is None:
            entries = [(TARNO, self.next_tarno), (UPDATER, self.next_updater),
                       ("cacert.pem", test_ca().ca_pem), ("docs/", b""),
                       ("docs/changes.txt", "what is new"), ("CONFIG.TOML", "the build's"),
                       ("ModSetup/", b""), ("ModSetup/mine.zip", "the build's"),
                       ("update.log", "the build's")]
        self.server.route("/build.zip", make_zip([(top + name, data) for name, data in entries]))
        return {name: data.encode() if isinstance(data, str) else data
                for name, data in entries if not name.endswith("/")}

    def update(self):
        env = {"TARNO_GITHUB_RELEASES_API": self.server.url("/latest"),
               "TARNO_QUAYHOLD_DOWNLOAD": self.server.url("/build.zip")}
        return self.run_tarno(["4", "y"], env=env)

    def wait_for_log(self, last, timeout=60):
        """The updater's log lines without their time stamps, once a line starts with `last`.
        Under Wine the updater outlives the run of TARNO that started it."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            if self.log.exists():
                raw = self.log.read_bytes().decode("utf-8")
                lines = [STAMP.sub("", line) for line in raw.splitlines()]
                for line in raw.splitlines():
                    self.assertRegex(line, STAMP)
            # The updater's last act is to remove its lock file.
            if any(line.startswith(last) for line in lines) and \
                    not (self.folder.program / "update.lock").exists():
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertTrue(any(line.startswith(last) for line in lines),
                        "no log line starting with " + repr(last) + " in " + repr(lines))
        return [re.sub(r"\(process \d+\)", "(process N)", line) for line in lines]

    def wait_for_requests(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len(self.server.requests_to("/latest")) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return len(self.server.requests_to("/latest"))

    def head(self, build=None):
        """The log lines up to the installation itself."""
        return ["Updating " + native(self.folder.program) + " from " + native(self.extract) + ".",
                "Waiting for TARNO (process N) to end...", "TARNO has ended.",
                "New build: " + native(build or self.extract) + "."]

    def test_the_served_build_replaces_the_program_and_the_new_tarno_starts(self):
        files = self.build()
        before = snapshot(self.folder.program)
        result = self.update()
        program = self.folder.program
        self.assertEqual(self.wait_for_log("Starting "), self.head() + [
            "Kept the program folder's config.toml; the build's is not installed.",
            "Kept the program folder's ModSetup; the build's is not installed.",
            "Kept the program folder's update.log; the build's is not installed.",
            "Copied 4 new files beside their targets.",
            "Replaced " + UPDATER, "Replaced cacert.pem", "Added " + native("docs/changes.txt"),
            "Replaced " + TARNO, "Update installed: 9.9.9",
            "Starting " + native(program / TARNO) + "..."])
        # The new TARNO starts and asks for its latest release, as TARNO 0.1.7 did twice before.
        self.assertEqual(self.wait_for_requests(3), 3, result.describe())

        after = snapshot(program)
        expected = dict(before, **{name: files[name] for name in
                                   (TARNO, UPDATER, "cacert.pem", "docs/changes.txt")})
        expected["docs/"] = None
        expected["update.log"] = after.get("update.log")
        self.assertEqual(sorted(after), sorted(expected))
        self.assertEqual(after, expected)
        if not WINE:
            self.assertEqual((program / TARNO).stat().st_mode & 0o777, 0o755)
            self.assertEqual((program / UPDATER).stat().st_mode & 0o777, 0o755)
            # Here the updater's and the new TARNO's lines reach the console too.
            self.assertLinesInOrder(result, ["Update installed: 9.9.9",
                                             header("Orvandel Mod Manager 9.9.9")])

    def test_the_new_tarno_starts_in_the_program_folder_from_a_build_in_one_folder(self):
        self.build([(TARNO, built("TARNO_RECORDER", "tests/tarno_test_recorder"))], top="tarno-9.9.9/")
        self.update()
        build = self.extract / "tarno-9.9.9"
        # The stand-in tells no version: the build's folder stands for it.
        lines = self.wait_for_log("Starting ")
        self.assertEqual(lines[:4], self.head(build))
        self.assertIn("Update installed: " + native(build), lines)
        started = wait_for_record(self.folder.program / (TARNO + ".record"), count=2)
        self.assertEqual([i.args for i in started], [["--version"], []])
        self.assertEqual(started[1].cwd, native(self.folder.program))

    def folder_in_the_way(self):
        """A folder of the player's where the build has a file: met after the updater and the
        CA bundle have been replaced, which must then come back."""
        self.folder.write(self.folder.program / "docs/changes.txt/mine.txt", "mine")
        self.addCleanup(shutil.rmtree, self.folder.program / "docs", True)
        return (["Replaced " + UPDATER, "Replaced cacert.pem"], "Cannot replace the folder "
                + native(self.folder.program / "docs/changes.txt") + " with a file")

    def file_that_cannot_be_moved(self):
        """An old file that the system refuses to have replaced, met after the updater has been
        replaced: an immutable file, where we are root on Linux."""
        if WINE or os.geteuid() != 0:
            self.skipTest("an immutable file needs root on Linux")
        cacert = self.folder.program / "cacert.pem"
        done = subprocess.run(["chattr", "+i", str(cacert)], capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot make a file immutable here: " + done.stderr.decode())
        self.addCleanup(subprocess.run, ["chattr", "-i", str(cacert)])
        return (["Replaced " + UPDATER],
                "Cannot replace " + native(cacert) + ": Operation not permitted")

    def test_a_target_that_cannot_be_replaced_keeps_every_old_file(self):
        for make in (self.folder_in_the_way, self.file_that_cannot_be_moved):
            with self.subTest(make.__name__):
                self.log.unlink(missing_ok=True)
                self.build()
                replaced, cause = make()
                before = snapshot(self.folder.program)
                requests = len(self.server.requests_to("/latest"))
                self.update()
                lines = self.wait_for_log("Update failed: ")
                self.assertEqual(lines[-len(replaced) - 1:], replaced + [
                    "Update failed: " + cause + ". Your previous version was kept."])
                after = snapshot(self.folder.program)
                self.assertIsNotNone(after.pop("update.log", None))
                self.assertEqual(after, before)
                self.assertEqual(len(self.server.requests_to("/latest")), requests + 2,
                                 "TARNO 0.1.7 asked twice, and nothing was started")

    def short_name(self, path):
        """The 8.3 alias that Wine gives the file (GetShortPathNameW)."""
        name = short_name(path)
        self.assertNotEqual(name.lower(), path.name.lower())
        return name

    def test_a_build_file_that_is_the_same_file_as_a_kept_one_is_not_installed(self):
        program = self.folder.program
        os.link(self.folder.config, program / "settings.toml")
        # (the build's name, the kept file it reaches)
        cases = [("settings.toml", "config.toml")]
        if WINE:
            cases += [(self.short_name(self.folder.config), "config.toml"),
                      (self.short_name(program / UPDATER), UPDATER)]
        self.build([(TARNO, self.next_tarno)] + [(name, "the build's") for name, _ in cases])
        before = snapshot(program)
        self.update()
        lines = self.wait_for_log("Starting ")
        for name, kept in cases:
            top = name.split("/")[0]
            self.assertIn("Kept the program folder's " + kept + "; the build's " + top
                          + " is not installed.", lines)
        self.assertIn("Copied 1 new file beside its target.", lines)
        after = snapshot(program)
        self.assertEqual({name: after.get(name) for name in before if name != TARNO},
                         {name: data for name, data in before.items() if name != TARNO})

    @unittest.skipUnless(unprivileged_runs(), "permissions do not bind the program here")
    def test_a_file_that_cannot_be_staged_is_named_as_the_player_knows_it(self):
        self.build()
        docs = self.folder.program / "docs"
        docs.mkdir()
        docs.chmod(0o555)
        self.addCleanup(docs.chmod, 0o755)
        before = snapshot(self.folder.program)
        env = {"TARNO_GITHUB_RELEASES_API": self.server.url("/latest"),
               "TARNO_QUAYHOLD_DOWNLOAD": self.server.url("/build.zip")}
        FileSafety.run_unprivileged(self, ["4", "y"], env=env)
        lines = self.wait_for_log("Update failed: ")
        self.assertEqual(lines[-1], "Update failed: Cannot write " + native(docs / "changes.txt")
                         + ": the folder " + native(docs) + " is not writable (Permission denied)"
                         + ". Your previous version was kept.")
        after = snapshot(self.folder.program)
        after.pop("update.log")
        self.assertEqual(after, before)

    def test_a_build_without_tarno_changes_nothing(self):
        self.build([("readme.txt", "no program here"), ("docs/", b""), ("docs/a.txt", "a")])
        before = snapshot(self.folder.program)
        self.update()
        lines = self.wait_for_log("Update failed: ")
        self.assertEqual(lines, self.head()[:3] + [
            "Update failed: No " + TARNO + " in " + native(self.extract)
            + ". Your previous version was kept."])
        after = snapshot(self.folder.program)
        after.pop("update.log")
        self.assertEqual(after, before)
        self.assertEqual(len(self.server.requests_to("/latest")), 2, "nothing is started")

    def test_other_arguments_give_the_usage_line_and_change_nothing(self):
        updater = self.folder.program / UPDATER
        before = snapshot(self.folder.program)
        for args in ([], [native(self.extract)],
                     [native(self.extract), native(self.folder.program), "more"]):
            with self.subTest(args=args):
                result = self.folder.run(exe=updater, args=args)
                self.assertEqual((result.returncode, result.lines), (2, [USAGE, ""]))
        self.assertEqual(snapshot(self.folder.program), before)


class KilledUpdater(TarnoTestCase):
    """The updater killed at every rename of an update (strace on Linux; under Wine after every
    step of the swap, through the test switch), then TARNO started again: the program folder
    holds one build whole and nothing of the update, and one line says which."""

    def setUp(self):
        updater = built("TARNO_UPDATER", "UpdateHelper.exe")
        self.old = {TARNO: self.folder.exe.read_bytes(), "cacert.pem": test_ca().ca_pem,
                    "docs/changes.txt": b"what was new"}
        self.new = {TARNO: built("TARNO_NEXT_EXE", "tests/tarno_test_next"),
                    UPDATER: updater + b"\0next build", "cacert.pem": test_ca().ca_pem + b"\n",
                    "docs/changes.txt": b"what is new", "extras/readme.txt": b"added"}
        self.real_updater = self.folder.path("bin") / UPDATER
        write_file(self.real_updater, updater).chmod(0o755)
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.server.route_json("/latest", {"tag_name": "v9.9.9"})
        self.server.route("/build.zip", make_zip(list(self.new.items())))
        self.env = {"TARNO_GITHUB_RELEASES_API": self.server.url("/latest"),
                    "TARNO_QUAYHOLD_DOWNLOAD": self.server.url("/build.zip")}

    def reset(self, kill, by_switch=WINE):
        """The old build in a fresh program folder, its updater killed at the `kill`-th
        rename (by the test switch: after the `kill`-th step of the swap)."""
        for folder in (self.folder.program, self.folder.temp):
            shutil.rmtree(folder)
            folder.mkdir()
        for name, data in self.old.items():
            write_file(self.folder.program / name, data)
        (self.folder.program / TARNO).chmod(0o755)
        updater = self.folder.program / UPDATER
        if by_switch:
            shutil.copyfile(self.real_updater, updater)
            updater.chmod(0o755)
            self.env["TARNO_TEST_UPDATER_KILL_AFTER"] = str(kill)
        else:
            killing_wrapper(updater, self.real_updater, kill)
        self.old[UPDATER] = updater.read_bytes()
        self.folder.write(self.folder.config, CONFIG)
        self.folder.write(self.folder.program / "ModSetup/mine.zip", STAGED_MOD)

    def wait_until_ended(self, timeout=60):
        """Under Wine the updater outlives the run of TARNO that started it: wait for its last
        line, that of the test switch, or the new TARNO's start and then its lock file's
        removal."""
        log = self.folder.program / "update.log"
        deadline = time.monotonic() + timeout
        while WINE and time.monotonic() < deadline:
            text = log.read_text() if log.exists() else ""
            if "Ended by the test switch" in text or "Starting " in text and \
                    not (self.folder.program / "update.lock").exists():
                break
            time.sleep(0.05)

    def state(self):
        """"old", "new" or "mixed", and what is there beyond a build and the player's files."""
        found = snapshot(self.folder.program)
        files = {name: data for name, data in found.items() if data is not None}
        theirs = {"config.toml": CONFIG, "ModSetup/mine.zip": STAGED_MOD}
        self.assertEqual({name: files.pop(name, None) for name in theirs}, theirs)
        files.pop("update.log", None)
        builds = [name for name, build in (("old", self.old), ("new", self.new))
                  if {n: files.get(n) for n in build} == build]
        names = set(self.old) | set(self.new)
        folders = {"ModSetup/", "docs/", "extras/"}
        extra = sorted(n for n in found
                       if n not in names and n not in theirs and n not in folders
                       and n != "update.log" and found[n] is not None
                       or n.startswith("update-backup") or n.endswith(".update-new"))
        if builds == ["old"] and "extras/" in found:
            extra.append("extras/")
        return (builds[0] if builds else "mixed"), extra

    @unittest.skipUnless(WINE or shutil.which("strace"), "strace kills at a system call here")
    def test_every_kill_is_rolled_back_or_forward_by_the_next_start(self):
        after, before, kill = [], [], 1
        while True:
            with self.subTest(kill=kill):
                self.reset(kill)
                self.run_tarno(["4", "y"], env=self.env)
                self.wait_until_ended()
                outcome = self.state()
                log = self.folder.program / "update.log"
                if log.exists() and "Starting " + native(self.folder.program / TARNO) \
                        in log.read_text():
                    self.assertEqual(outcome, ("new", []))
                    break
                before.append(outcome)
                journal = (self.folder.program / "update-journal.txt").exists()
                result = self.run_tarno(["q"], env={"TARNO_TEST_UPDATER_KILL_AFTER": None})
                outcome = self.state()
                after.append(outcome)
                self.assertIn(outcome, [("old", []), ("new", [])], result.describe())
                line = info("An interrupted update was rolled back: the previous version is in "
                            "place." if outcome[0] == "old" else
                            "An interrupted update was completed: the new version is in place.")
                # One line where a journal was found, on the console and in the log.
                self.assertEqual(result.lines[4:6] == [line, ok("Initialization complete.")],
                                 journal, result.describe())
                if journal:
                    self.assertEqual(log.read_text().splitlines()[-1][25:],
                                     line[len(info("")) - 4:-4])
            kill += 1
            self.assertLess(kill, 200, "the updater was never let finish")
        counts = {}
        for stage, outcomes in (("killed", before), ("next start", after)):
            for build, extra in outcomes:
                key = stage + ": " + build + (" with leftovers" if extra else "")
                counts[key] = counts.get(key, 0) + 1
        print("\n" + str(len(before)) + " kills: " + ", ".join(
            key + " " + str(n) for key, n in sorted(counts.items())), file=sys.stderr)


    def test_a_damaged_journal_is_reported_and_kept(self):
        journal = self.folder.write(self.folder.program / "update-journal.txt",
                                    "TARNO update journal 1\nrename\teverything\n")
        result = self.run_tarno(["q"])
        self.assertEqual(result.lines[4:6], [
            error("Could not finish an interrupted update: The update journal "
                  + native(journal) + " is damaged"),
            ESC + "[93m  WARN  : Initialization finished with errors: an interrupted update is "
            "not finished." + ESC + "[0m"])
        self.assertEqual(journal.read_bytes(), b"TARNO update journal 1\nrename\teverything\n")

    @unittest.skipIf(WINE, "a Linux lock here is no lock for a Windows program")
    def test_a_start_while_the_update_lock_is_held_leaves_the_swap_alone(self):
        self.reset(3, by_switch=True)
        self.run_tarno(["4", "y"], env=self.env)
        killed = snapshot(self.folder.program)
        self.assertIn("update-journal.txt", killed)
        with open(self.folder.program / "update.lock", "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = self.run_tarno(["q"])
            self.assertEqual(result.lines[4], ok("Initialization complete."), result.describe())
            self.assertEqual(snapshot(self.folder.program), killed)
        result = self.run_tarno(["q"])
        self.assertEqual(result.lines[4], info("An interrupted update was rolled back: the "
                                               "previous version is in place."))
        self.assertEqual(self.state(), ("old", []))

    @unittest.skipIf(WINE, "the updater's parent would be the batch file's cmd, which waits")
    def test_the_next_update_first_rolls_back_the_one_that_was_killed(self):
        self.reset(3, by_switch=True)
        self.run_tarno(["4", "y"], env=self.env)
        self.assertEqual(self.state()[0], "mixed")
        log = self.folder.program / "update.log"
        killed = len(log.read_text().splitlines())
        # Started by a shell that ends at once, as TARNO ends after starting it.
        subprocess.run(["sh", "-c", '"$0" "$@" &', str(self.folder.program / UPDATER),
                        str(self.folder.temp / "brel_update_extract"), str(self.folder.program)],
                       env=self.folder.environment(), check=True, timeout=60)
        deadline = time.monotonic() + 60
        # Its last line, then its lock goes as it ends.
        while ("Starting " not in log.read_text() or (self.folder.program / "update.lock")
               .exists()) and time.monotonic() < deadline:
            time.sleep(0.05)
        lines = [STAMP.sub("", line) for line in log.read_text().splitlines()[killed:]]
        self.assertEqual(lines[2:4], [
            "An interrupted update was rolled back: the previous version is in place.",
            "New build: " + native(self.folder.temp / "brel_update_extract") + "."], lines)
        self.assertEqual(lines[-2:], ["Update installed: 9.9.9",
                                      "Starting " + native(self.folder.program / TARNO) + "..."])
        self.assertEqual(self.state(), ("new", []))


class Version(TarnoTestCase):
    def test_the_version_is_told_and_other_arguments_are_refused(self):
        cases = [(["--version"], 0, "TARNO 0.1.7"), (["-V"], 0, "TARNO 0.1.7")]
        for args, status, line in cases:
            with self.subTest(args=args):
                result = self.run_tarno(args=args)
                self.assertEqual((result.returncode, result.lines), (status, [line, ""]))
        # The version flag stands alone; with anything else the command line's usage applies.
        result = self.run_tarno(args=["-V", "-V"])
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("Run with --help for more information.", result.stderr)
        # Neither the configuration template nor the staging folder is made.
        self.assertEqual(self.folder.listdir("program"), ["cacert.pem", TARNO])


if __name__ == "__main__":
    unittest.main()
