"""Menu entry "5": starting the mod loader or the game, and what is said when neither is there."""

import json
import os
import pathlib
import signal
import subprocess
import time
import unittest

from tarno_e2e import (WINE, TarnoTestCase, after_prompt, error, header, info, native,
                       read_record, wait_for_record, write_file, write_recorder_script)

PROMPT = "Choose an option: "
MENU_BACK = header("TARNO Main Menu")


def config(game, loader=None):
    text = "[paths]\nGamePath = " + json.dumps(native(game)) + "\n"
    if loader is not None:
        text += "ModLoaderPath = " + json.dumps(native(loader)) + "\n"
    return text


def executable_script(path, body):
    write_file(path, "#!/bin/sh\n" + body)
    path.chmod(0o755)


def children_of(pid):
    """The processes whose parent is `pid`, zombies included, as (pid, state) pairs."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks; the fields after it are fixed.
        state, parent = stat.rpartition(")")[2].split()[:2]
        if int(parent) == pid:
            found.append((int(entry.name), state))
    return found


class Launch(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("Games/Orvandel Game")
        self.loader = self.folder.path("Games/Loader Folder")
        self.game.mkdir(parents=True)
        self.loader.mkdir(parents=True)
        self.records = {}

    def stand_in(self, folder, name):
        self.records[name] = write_recorder_script(folder / name)

    def test_the_loader_or_the_game_starts_in_its_own_folder(self):
        # (loader files, stored loader folder, started program, its folder)
        cases = [(["Skelder.exe", "Orvloader.exe"], "loader", "Skelder.exe"),
                 (["Orvloader.exe"], "loader", "Orvloader.exe"),
                 ([], "loader", "ORV.exe"),
                 (["Skelder.exe"], "", "ORV.exe"),
                 (["Skelder.exe"], None, "ORV.exe")]
        for loader_files, stored, expected in cases:
            with self.subTest(loader_files=loader_files, stored=stored):
                for folder in (self.game, self.loader):
                    for entry in folder.iterdir():
                        entry.unlink()
                self.stand_in(self.game, "ORV.exe")
                for name in loader_files:
                    self.stand_in(self.loader, name)
                loader = self.loader if stored == "loader" else stored
                self.folder.write("program/config.toml", config(self.game, loader))

                result = self.run_tarno(["5", "q"])

                folder = self.game if expected == "ORV.exe" else self.loader
                line = (info("Launching game directly: " + native(self.game / "ORV.exe"))
                        if expected == "ORV.exe" else
                        info("Launching game via Mod Loader: " + native(self.loader / expected)))
                self.assertEqual(result.returncode, 0)
                self.assertLinesInOrder(result, after_prompt(PROMPT, [line, MENU_BACK]),
                                        contiguous=True)
                started = wait_for_record(self.records[expected])
                self.assertEqual([(i.cwd, i.args) for i in started], [(native(folder), [])])
                for name, record in self.records.items():
                    if name != expected:
                        self.assertEqual(read_record(record), [], name + " was started too")

    def test_the_loader_starts_even_without_the_game(self):
        self.stand_in(self.loader, "Orvloader.exe")
        self.folder.write("program/config.toml", config(self.game, self.loader))
        result = self.run_tarno(["5", "q"])
        self.assertLine(result, PROMPT + info("Launching game via Mod Loader: "
                                              + native(self.loader / "Orvloader.exe")))
        self.assertEqual(len(wait_for_record(self.records["Orvloader.exe"])), 1)

    def test_neither_program_prints_what_was_tried(self):
        for stored in (None, "", str(self.loader)):
            with self.subTest(stored=stored):
                self.folder.write("program/config.toml", config(self.game, stored))
                result = self.run_tarno(["5", "q"])
                self.assertEqual(result.returncode, 0)
                self.assertLinesInOrder(result, after_prompt(PROMPT, [
                    error("Could not find game executable or mod loader."),
                    "\x1b[96m  Tried:",
                    "  Mod Loader: [mod loader disabled]",
                    "  Game EXE: " + native(self.game / "ORV.exe") + "\x1b[0m",
                    MENU_BACK]), contiguous=True)

    def test_a_program_that_cannot_be_started_is_reported_and_the_menu_comes_back(self):
        write_file(self.game / "ORV.exe", "not a program")  # no execute permission
        self.folder.write("program/config.toml", config(self.game))
        # The system's reason: Wine's text of ERROR_BAD_EXE_FORMAT there.
        cause = ("Bad EXE format for " + native(self.game / "ORV.exe") + "." if WINE
                 else "Permission denied")
        result = self.run_tarno(["5", "q"])
        self.assertEqual(result.returncode, 0)
        self.assertLinesInOrder(result, after_prompt(PROMPT, [
            info("Launching game directly: " + native(self.game / "ORV.exe")),
            error("Failed to launch game: " + cause), MENU_BACK]), contiguous=True)

    @unittest.skipIf(WINE, "needs a stand-in that prints and keeps running: a /bin/sh script")
    def test_the_menu_comes_back_while_the_program_runs_on_with_the_same_output(self):
        pid_file = self.folder.path("game.pid")
        executable_script(self.game / "ORV.exe",
                          "echo 'hello from the game'\n"
                          "echo $$ > " + str(pid_file) + "\n"
                          "exec sleep 60 >/dev/null 2>&1 </dev/null\n")
        self.folder.write("program/config.toml", config(self.game))
        started = time.monotonic()
        result = self.run_tarno(["5", "q"], timeout=30)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(result.returncode, 0)
        pid = int(pid_file.read_text())
        self.addCleanup(os.kill, pid, signal.SIGKILL)
        os.kill(pid, 0)  # still running after TARNO has ended
        # Standard output is inherited: the game's line reaches the same stream as the menu's
        # (wherever it falls between them).
        self.assertIn("hello from the game\n", result.stdout)

    @unittest.skipIf(WINE, "zombies are POSIX processes; under Wine /proc shows Wine's own")
    def test_a_program_that_has_ended_leaves_no_zombie_behind(self):
        self.stand_in(self.game, "ORV.exe")
        self.folder.write("program/config.toml", config(self.game))
        tarno = subprocess.Popen([str(self.folder.exe)], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=self.folder.environment(), cwd=str(self.folder.work))
        try:
            tarno.stdin.write(b"5\n")
            tarno.stdin.flush()
            wait_for_record(self.records["ORV.exe"])
            time.sleep(0.3)  # the stand-in exits right after writing its record
            self.assertEqual(children_of(tarno.pid), [])
            out, _ = tarno.communicate(b"q\n", timeout=30)
        finally:
            if tarno.poll() is None:
                tarno.kill()
                tarno.communicate()
        self.assertEqual(tarno.returncode, 0)
        self.assertIn(PROMPT + info("Launching game directly: " + native(self.game / "ORV.exe")),
                      out.decode().split("\n"))


if __name__ == "__main__":
    unittest.main()
