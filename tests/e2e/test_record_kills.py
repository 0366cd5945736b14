"""Kills at random points of an installation that replaces files (the game's among them) and
leaves stale files, and of a removal that restores: the next run finds Content as it was before
or as it is after, and the install record agreeing with it."""

import hashlib
import os
import random
import re
import shutil
import sqlite3
import time
import unittest

from tarno_e2e import TarnoTestCase, make_zip, paths_config, snapshot


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def mod(folder, name, *files):
    """Entries of an archive with a mod's descriptor and the given (path, text) files."""
    return [(folder + "/mod.toml", 'name = "' + name + '"')] + list(files)


class Kills(TarnoTestCase):
    RUNS = 42

    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.folder.write("program/config.toml",
                          paths_config(self.game / "manifest.toml", self.game))

    def prepare(self):
        """Content with a game file and an installed mod, and an update of it staged that
        replaces, adds and leaves stale files, and overwrites the game's; made by TARNO once,
        then copied back."""
        saved = self.folder.root / "saved"
        for name, place in (("Content", self.content),
                            ("ModSetup", self.folder.path("program/ModSetup"))):
            shutil.rmtree(place, ignore_errors=True)
            if saved.exists():
                shutil.copytree(saved / name, place, symlinks=True)
        if saved.exists():
            return
        self.folder.write("game/Content/core/mod.toml", 'name = "Base"')
        for n in range(40):
            self.folder.write("game/Content/core/data/%d.txt" % n, "game %d" % n)
        first = mod("Mod", "Mod", *[("Mod/f%d.txt" % n, "one %d" % n) for n in range(150)])
        self.folder.write("program/ModSetup/mod-1.zip", make_zip(first))
        self.assertEqual(self.folder.run(["2", "q"]).returncode, 0)
        second = mod("Mod", "Mod", *[("Mod/f%d.txt" % n, "two %d" % n) for n in range(75)],
                     *[("Mod/g%d.txt" % n, "new %d" % n) for n in range(75)],
                     *[("core/data/%d.txt" % n, "mod %d" % n) for n in range(40)])
        self.folder.write("program/ModSetup/mod-2.zip", make_zip(second))
        shutil.copytree(self.content, saved / "Content", symlinks=True)
        shutil.copytree(self.folder.path("program/ModSetup"), saved / "ModSetup")

    def content_state(self):
        """Content without TARNO's folders, which hold nothing of the player's."""
        return {path: data for path, data in snapshot(self.content).items()
                if not re.match(r"\.tarno-work-", path)}

    def record_agrees(self):
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        try:
            for path, size, digest in db.execute("SELECT path, size, sha256 FROM files"):
                data = (self.content / path).read_bytes()
                self.assertEqual((len(data), sha256(data)), (size, digest), path)
            for installation, path in db.execute("SELECT installation, path FROM backups"):
                self.assertTrue((self.content / ".tarno" / "backup" / str(installation) / path)
                                .exists(), path)
            self.assertEqual(db.execute("SELECT count(*) FROM installations WHERE pending = 1")
                             .fetchone(), (0,))
            self.assertEqual(db.execute("SELECT count(*) FROM steps").fetchone(), (0,))
        finally:
            db.close()

    def unfinished(self):
        """Whether the record holds an installation or a removal that has not ended."""
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        try:
            return db.execute("SELECT (SELECT count(*) FROM installations WHERE pending = 1) + "
                              "(SELECT count(*) FROM steps)").fetchone()[0] > 0
        finally:
            db.close()

    def reference(self, answers):
        """The states before and after an undisturbed run, and how long it took."""
        self.prepare_for(answers)
        before = self.content_state()
        began = time.monotonic()
        self.assertEqual(self.folder.run(answers).returncode, 0)
        took = time.monotonic() - began
        return before, self.content_state(), took

    def killed_at_call(self, answers, n):
        """Runs with the process ended as its n-th file operation begins; whether it was."""
        return self.folder.run(answers, env={"TARNO_TEST_KILL_AT": str(n)}).returncode == 137

    def file_operations(self, answers):
        """How many file operations the run makes: the last call at which a kill ends it."""
        low, high = 0, 1
        while True:
            self.prepare_for(answers)
            if not self.killed_at_call(answers, high):
                break
            low, high = high, high * 2
        while high - low > 1:
            middle = (low + high) // 2
            self.prepare_for(answers)
            if self.killed_at_call(answers, middle):
                low = middle
            else:
                high = middle
        return low

    def prepare_for(self, answers):
        """prepare(), and for a removal the update installed too."""
        self.prepare()
        if answers[0] == "3":
            self.assertEqual(self.folder.run(["2", "q"]).returncode, 0)

    def kill_at_random_points(self, answers):
        """Half the runs are killed at a random moment, half at a random file operation (the
        same on every platform, however slow it starts)."""
        before, after, took = self.reference(answers)
        self.assertNotEqual(before, after)
        calls = self.file_operations(answers)
        chance = random.Random(os.environ.get("TARNO_KILL_SEED", "kills"))
        outcomes = {"before": 0, "after": 0}
        cut_short = 0
        for run in range(self.RUNS):
            self.prepare_for(answers)
            if run % 2:
                call = chance.randint(1, calls)
                point = "at file operation %d of %d" % (call, calls)
                self.assertTrue(self.killed_at_call(answers, call))
            else:
                delay = chance.uniform(0.0, took)
                point = "after %.3f s" % delay
                try:
                    self.folder.run(answers, timeout=delay)
                except AssertionError:
                    pass  # killed, as intended
            cut_short += self.unfinished()
            # The next run that touches Content puts right what the kill left.
            result = self.folder.run(["3", "q", "q"])
            state = self.content_state()
            which = "before" if state == before else "after" if state == after else None
            if which is None:
                differs = sorted(path for path in set(state) | set(before) | set(after)
                                 if state.get(path) != before.get(path)
                                 and state.get(path) != after.get(path))
                self.fail("run %d, killed %s: Content is neither as before nor as after: %s\n%s"
                          % (run, point, [(p, state.get(p)) for p in differs[:5]],
                             result.describe()))
            outcomes[which] += 1
            self.record_agrees()
        # Kills met the installation or removal half done, and the next run ended it. (How many
        # end before or after depends on how slow the build is: an installation's last steps
        # after the record has ended it are few.)
        self.assertGreater(cut_short, 0, outcomes)

    def test_kills_during_an_installation(self):
        self.kill_at_random_points(["2", "q"])

    def test_kills_during_a_removal(self):
        self.kill_at_random_points(["3", "1", "q", "q"])


if __name__ == "__main__":
    unittest.main()
