"""The install record in Content/.tarno: the owners of replaced files named at installation, the
stale files of a mod's previous version moved away, removal giving back what was replaced,
TARNO's own folder refused to archives, and a broken record set aside."""

import hashlib
import shutil
import sqlite3
import unittest

from tarno_e2e import (TarnoTestCase, error, info, listing_order, make_zip, paths_config, snapshot,
                       warning)

MENU_PROMPT = "Choose an option: "

# The lines that speak of the record, beside the ones every installation and removal prints.
RECORD_WORDS = ("Removed ", "Restored ", "Kept ", "Skipped ", "Deleted ", "Rolled back ",
                "Did not restore ")


def record_lines(result):
    """The warning lines, and the info lines about the record, in the order printed (a line may
    follow a prompt, which has no line end)."""
    found = []
    for line in result.stdout.split("\n"):
        for start in ("\x1b[93m  WARN  : ", "\x1b[96m  "):
            at = line.find(start)
            if at >= 0 and (start.startswith("\x1b[93m") or
                            line[at + len(start):].startswith(RECORD_WORDS)):
                found.append(line[at:])
                break
    return found


def mod(folder, name=None, *files):
    """Entries of an archive with a mod's descriptor and the given (path, text) files."""
    return [(folder + "/mod.toml", 'name = "' + (name or folder) + '"')] + list(files)


# Each case: its steps, then the files of Content it leaves (path to text; None: absent).
# A step is ("install", [(archive, entries)], record lines), ("remove", folder, record lines),
# ("write", path, text) or ("delete", path), as the player changes a file.
CASES = {
    "another archive's file, given back at removal": ([
        ("install", [("a.zip", mod("ModA", "A", ("shared/x.txt", "a")))], []),
        ("install", [("b.zip", mod("ModB", "B", ("shared/x.txt", "b"), ("shared/y.txt", "y")))],
         [warning("b.zip replaces 1 file(s) of a.zip: shared/x.txt")]),
        ("remove", "ModB", [info("Restored 1 file(s) that b.zip had replaced.")]),
    ], {"shared/x.txt": "a", "shared/y.txt": None, "ModB/mod.toml": None}),
    "the game's file, given back at removal": ([
        ("install", [("frigate.zip", mod("Frig", "Frig", ("core/ships/frigate.toml", "mod")))],
         [warning("frigate.zip replaces 1 file(s) of the game: core/ships/frigate.toml")]),
        ("remove", "Frig", [info("Restored 1 file(s) that frigate.zip had replaced.")]),
    ], {"core/ships/frigate.toml": "game", "Frig": None}),
    "three paths named, then the count": ([
        ("install", [("a.zip", mod("A", "A", *[("shared/%d.txt" % n, "a") for n in range(5)]))],
         []),
        ("install", [("b.zip", [("shared/%d.txt" % n, "b") for n in range(5)])],
         [warning("b.zip replaces 5 file(s) of a.zip: shared/0.txt, shared/1.txt, "
                  "shared/2.txt, ...")]),
    ], {"shared/4.txt": "b"}),
    "the same archive again": ([
        ("install", [("a.zip", mod("A", "A", ("shared/x.txt", "1")))], []),
        ("install", [("a.zip", mod("A", "A", ("shared/x.txt", "2")))], []),
    ], {"shared/x.txt": "2"}),
    "an update: stale files go, the player's own file stays": ([
        ("install", [("mod-1.0.zip", mod("Mod", "Mod", ("Mod/old.txt", "old"),
                                         ("Mod/keep.txt", "1"), ("Mod/sub/gone.txt", "g")))], []),
        ("write", "Mod/settings.ini", "mine"),
        ("install", [("mod-1.1.zip", mod("Mod", "Mod", ("Mod/keep.txt", "2"),
                                         ("Mod/new.txt", "new")))],
         [info("Removed 2 file(s) of the previous version of Mod.")]),
    ], {"Mod/old.txt": None, "Mod/sub/gone.txt": None, "Mod/keep.txt": "2",
        "Mod/new.txt": "new", "Mod/settings.ini": "mine"}),
    "an update keeps a stale file the player changed": ([
        ("install", [("mod-1.0.zip", mod("Mod", "Mod", ("Mod/old.txt", "old")))], []),
        ("write", "Mod/old.txt", "edited"),
        ("install", [("mod-1.1.zip", mod("Mod"))],
         [info("Kept Mod/old.txt: it has changed since mod-1.0.zip installed it.")]),
    ], {"Mod/old.txt": "edited"}),
    "TARNO's own rewrite of a companion file is no edit of the player's": ([
        ("install", [("mod-1.0.zip", mod("Mod", "Mod", ("Mod/tarno.toml",
                                                        "\ufeff[metadata]\r\nauthor = 'A'\r\n\r\n")))],
         []),
        ("install", [("mod-1.1.zip", mod("Mod"))],
         [info("Removed 1 file(s) of the previous version of Mod.")]),
    ], {"Mod/tarno.toml": None}),
    "files the player deleted are skipped by the update and the removal": ([
        ("install", [("mod-1.0.zip", mod("Mod", "Mod", ("Mod/old.txt", "old"),
                                         ("shared/x.txt", "x")))], []),
        ("delete", "Mod/old.txt"),
        ("delete", "shared/x.txt"),
        ("install", [("mod-1.1.zip", mod("Mod"))],
         [info("Skipped Mod/old.txt: it is no longer there.")]),
        ("remove", "Mod", [info("Skipped shared/x.txt: it is no longer there.")]),
    ], {"Mod": None, "shared/x.txt": None}),
    "a patch only adds and replaces": ([
        ("install", [("mod.zip", mod("Mod", "Mod", ("Mod/a.txt", "a")))], []),
        ("install", [("patch.zip", [("Mod/a.txt", "patched"), ("Mod/b.txt", "b")])],
         [warning("patch.zip replaces 1 file(s) of mod.zip: Mod/a.txt")]),
    ], {"Mod/a.txt": "patched", "Mod/b.txt": "b", "Mod/mod.toml": 'name = "Mod"'}),
    "a file no installation wrote is kept without a word": ([
        ("write", "Loose/x.txt", "by hand"),
        ("install", [("c.zip", mod("C", "C", ("Loose/x.txt", "c")))], []),
        ("remove", "C", [info("Restored 1 file(s) that c.zip had replaced.")]),
    ], {"Loose/x.txt": "by hand"}),
    "a restore blocked by a later file": ([
        ("install", [("a.zip", mod("A", "A", ("shared/x.txt", "a")))], []),
        ("install", [("b.zip", mod("B", "B", ("shared/x.txt", "b")))],
         [warning("b.zip replaces 1 file(s) of a.zip: shared/x.txt")]),
        ("install", [("c.zip", mod("C", "C", ("shared/x.txt", "c")))],
         [warning("c.zip replaces 1 file(s) of b.zip: shared/x.txt")]),
        ("remove", "B", [warning("Did not restore shared/x.txt: c.zip has written it since; "
                                 "its backup is kept.")]),
        ("remove", "C", [info("Restored 1 file(s) that c.zip had replaced.")]),
    ], {"shared/x.txt": "a"}),
    "a removal keeps an outside file the player changed": ([
        ("install", [("a.zip", mod("A", "A", ("shared/x.txt", "a")))], []),
        ("write", "shared/x.txt", "edited"),
        ("remove", "A", [info("Kept shared/x.txt: it has changed since a.zip installed it.")]),
    ], {"shared/x.txt": "edited", "A": None}),
    "the three latest backups of a folder are kept": ([
        ("install", [("base.zip", mod("Lib", "Lib", ("Lib/x.txt", "0")))], []),
        ("install", [("p1.zip", [("Lib/x.txt", "1")])],
         [warning("p1.zip replaces 1 file(s) of base.zip: Lib/x.txt")]),
        ("install", [("p2.zip", [("Lib/x.txt", "2")])],
         [warning("p2.zip replaces 1 file(s) of p1.zip: Lib/x.txt")]),
        ("install", [("p3.zip", [("Lib/x.txt", "3")])],
         [warning("p3.zip replaces 1 file(s) of p2.zip: Lib/x.txt")]),
        ("install", [("p4.zip", [("Lib/x.txt", "4")])],
         [warning("p4.zip replaces 1 file(s) of p3.zip: Lib/x.txt"),
          info("Deleted 1 older backup(s) of Lib; the latest 3 are kept.")]),
    ], {"Lib/x.txt": "4"}),
}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class InstallRecord(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.folder.write("program/config.toml",
                          paths_config(self.game / "manifest.toml", self.game))
        self.folder.write("game/Content/core/mod.toml", 'name = "Base"')
        self.folder.write("game/Content/core/ships/frigate.toml", "game")

    def stage(self, archives):
        for name, entries in archives:
            self.folder.write("program/ModSetup/" + name, make_zip(entries))

    def removal_number(self, folder):
        mods = [name for name in listing_order(self.content)
                if name.lower() != "core" and (self.content / name / "mod.toml").exists()]
        return str(mods.index(folder) + 1)

    def step(self, step):
        kind, what = step[0], step[1]
        if kind == "write":
            self.folder.write(self.content / what, step[2])
            return None
        if kind == "delete":
            (self.content / what).unlink()
            return None
        if kind == "install":
            self.stage(what)
            return self.run_tarno(["2", "q"])
        return self.run_tarno(["3", self.removal_number(what), "q", "q"])

    def record(self):
        """The record's files and backups, read while the program is not running."""
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        try:
            files = db.execute("SELECT path, size, sha256 FROM files").fetchall()
            backups = db.execute("SELECT installation, path FROM backups").fetchall()
            pending = db.execute("SELECT archive FROM installations WHERE pending = 1").fetchall()
            steps = db.execute("SELECT source, target FROM steps").fetchall()
        finally:
            db.close()
        return files, backups, pending, steps

    def assertRecordAgrees(self):
        """Every recorded file is there with its recorded content, every backup's file is kept,
        and nothing is left half done."""
        files, backups, pending, steps = self.record()
        for path, size, digest in files:
            data = (self.content / path).read_bytes()
            self.assertEqual((len(data), sha256(data)), (size, digest), path)
        for installation, path in backups:
            self.assertTrue((self.content / ".tarno" / "backup" / str(installation) / path)
                            .exists(), path)
        self.assertEqual((pending, steps), ([], []))

    def test_cases(self):
        for name, (steps, expected) in CASES.items():
            with self.subTest(name):
                self.setUp_case()
                for step in steps:
                    result = self.step(step)
                    if result is None:
                        continue
                    self.assertEqual(result.returncode, 0, result.describe())
                    self.assertEqual(record_lines(result), step[2], result.describe())
                for path, text in expected.items():
                    place = self.content / path
                    if text is None:
                        self.assertFalse(place.exists(), path)
                    else:
                        self.assertEqual(place.read_text(), text, path)
                self.assertRecordAgrees()

    def setUp_case(self):
        """A fresh Content for each case of the table."""
        shutil.rmtree(self.content, ignore_errors=True)
        self.setUp()

    def rows(self):
        """Everything the record holds, table by table."""
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        try:
            return {table: sorted(db.execute("SELECT * FROM " + table).fetchall())
                    for (table,) in db.execute("SELECT name FROM sqlite_master "
                                               "WHERE type = 'table'")}
        finally:
            db.close()

    def test_an_installation_that_fails_before_its_moves_leaves_content_and_record(self):
        self.stage([("a.zip", mod("A", "A", ("shared/x.txt", "a")))])
        self.run_tarno(["2", "q"])
        content, rows = snapshot(self.content), self.rows()
        # The free-space check (call 1: a full disk), the flush of the new files (call 2), the
        # move of the replaced file into the backup (call 3), the first move into place (call 4).
        for call in (1, 2, 3, 4):
            with self.subTest(call=call):
                self.stage([("b.zip", mod("B", "B", ("shared/x.txt", "b")))])
                result = self.run_tarno(["2", "q"], env={"TARNO_TEST_FAIL_AT": str(call)})
                self.assertIn("Failed to install b.zip: ", result.stdout, result.describe())
                self.assertIn("the test failed call %d" % call, result.stdout)
                self.assertEqual(snapshot(self.content), content)
                self.assertEqual(self.rows(), rows)

    def test_the_record_holds_each_file_with_its_archive(self):
        entries = mod("Mod", "Mod", ("Mod/data/a.pak", "a" * 5000), ("readme.txt", "r"))
        self.stage([("mod-2.0.zip", entries)])
        self.run_tarno(["2", "q"])
        archive = make_zip(entries)
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        try:
            self.assertEqual(db.execute("PRAGMA journal_mode").fetchone(), ("wal",))
            self.assertEqual(db.execute("SELECT archive, sha256, size, source, link FROM "
                                        "installations").fetchall(),
                             [("mod-2.0.zip", sha256(archive), len(archive), "staged", "")])
            self.assertEqual(sorted(db.execute("SELECT path FROM files")),
                             [("Mod/data/a.pak",), ("Mod/mod.toml",), ("readme.txt",)])
            stamp = db.execute("SELECT installed_at FROM installations").fetchone()[0]
            self.assertRegex(stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        finally:
            db.close()
        self.assertRecordAgrees()

    def test_an_archive_that_writes_into_tarnos_own_folders_is_refused(self):
        for entry in (".tarno/installed.db", ".TARNO./backup/x", ".Tarno-Work-install-x/a"):
            with self.subTest(entry):
                self.stage([("evil.zip", mod("Evil") + [(entry, "x")])])
                result = self.run_tarno(["2", "q"])
                top = entry.split("/")[0].rstrip(".")
                self.assertLine(result, MENU_PROMPT + error(
                    "Failed to install evil.zip: the entry " + entry + " would write into "
                    "TARNO's own folder " + top + "; nothing was installed"))
                self.assertFalse((self.content / "Evil").exists())
                self.assertTrue((self.folder.path("program/ModSetup/evil.zip")).exists())
                self.folder.path("program/ModSetup/evil.zip").unlink()

    def test_a_broken_record_is_set_aside_in_one_line(self):
        cases = [("no database", b"x" * 4096, "file is not a database")]
        newer = self.folder.root / "newer.db"
        db = sqlite3.connect(newer)
        db.execute("PRAGMA user_version = 99")
        db.execute("CREATE TABLE t (a)")
        db.commit()
        db.close()
        cases.append(("newer", newer.read_bytes(),
                      "it was written by a newer TARNO (schema 99)"))
        for n, (name, data, cause) in enumerate(cases, 1):
            with self.subTest(name):
                self.folder.write(self.content / ".tarno" / "installed.db", data)
                self.stage([("m%d.zip" % n, mod("M%d" % n))])
                result = self.run_tarno(["2", "q"])
                self.assertLine(result, MENU_PROMPT + warning(
                    "The install record cannot be used (" + cause + "); it is kept as "
                    "installed.db.broken-" + str(n) + " and a new one begins."))
                self.assertLine(result, "\x1b[92m  OK    : Installed m%d.zip\x1b[0m" % n)
                self.assertEqual((self.content / ".tarno" / ("installed.db.broken-%d" % n))
                                 .read_bytes(), data)
                self.assertRecordAgrees()


if __name__ == "__main__":
    unittest.main()
