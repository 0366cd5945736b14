"""Menu entry 2: staged archives extracted into Content, removed from ModSetup, and the manifest
rebuilt once; the failures that leave an archive staged."""

import os
import shutil
import stat
import unittest
import zipfile

from tarno_e2e import (WINE, TarnoTestCase, damage, declare_sizes, error, header, hold_open, info,
                       listing_order, make_zip, native, ok, paths_config, snapshot, symlink,
                       write_zip)

MENU_PROMPT = "Choose an option: "
REBUILT = ok("manifest.toml rebuilt.")


def mod_zip(folder, name, extra=()):
    return make_zip([(folder + "/", b""), (folder + "/mod.toml", 'name = "' + name + '"\r\n')]
                    + list(extra))


class Installation(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.staging = self.folder.path("program/ModSetup")
        self.manifest = self.folder.path("game/manifest.toml")
        self.configure(self.manifest)
        self.staging.mkdir()

    def configure(self, manifest):
        self.folder.write("program/config.toml", paths_config(manifest, self.game))

    def stage(self, name, data):
        self.folder.write("program/ModSetup/" + name, data)

    def staged_order(self, names):
        return [name for name in listing_order(self.staging) if name in names]

    def install_lines(self, result):
        """The lines from the menu prompt before the installation's first line on."""
        start = next((n for n, line in enumerate(result.lines) if line.startswith(MENU_PROMPT)
                      and len(line) > len(MENU_PROMPT)), None)
        self.assertIsNotNone(start, result.describe())
        lines = result.lines[start:]
        lines[0] = lines[0][len(MENU_PROMPT):]
        return lines

    def test_staged_archives_are_installed_and_the_manifest_rebuilt(self):
        self.folder.write("game/Content/core/mod.toml", 'name = "Base"')
        self.folder.write("game/manifest.toml", 'mods = [{ id = "Gone", enabled = false }]\n')
        self.stage("a.zip", mod_zip("ModA", "Alpha"))
        self.stage("b.ZIP", mod_zip("ModB", "Beta"))
        self.stage("c.zip.txt", mod_zip("ModC", "Gamma"))
        self.stage("d.zip", mod_zip("ModD", "Delta"))
        self.stage("readme.txt", "left alone")
        order = self.staged_order({"a.zip", "d.zip"})
        result = self.run_tarno(["2", "q"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.install_lines(result)[:3],
                         [ok("Installed " + order[0]), ok("Installed " + order[1]), REBUILT])
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["b.ZIP", "c.zip.txt", "readme.txt"])
        self.assertEqual(self.folder.tree("game/Content"), [
            "ModA/", "ModA/mod.toml", "ModD/", "ModD/mod.toml", "core/", "core/mod.toml"])
        self.assertEqual(self.folder.read_bytes("game/Content/ModA/mod.toml"), b'name = "Alpha"')
        mods = [name for name in listing_order(self.content) if name in ("ModA", "ModD")]
        names = {"ModA": "Alpha", "ModD": "Delta"}
        self.assertEqual(self.manifest.read_text(), "mods = [\n" + "".join(
            '    { id = "' + name + '", enabled = true },\n'
            for name in ["Base"] + [names[m] for m in mods]) + "]\n")

    def test_hostile_entry_names_never_reach_outside_content(self):
        self.stage("hostile.zip", make_zip([
            ("../beside.txt", "1"), ("../../../above.txt", "2"), ("..\\back.txt", "3"),
            ("/absolute.txt", "4"), ("C:\\drive.txt", "5"), ("D:/x/../y.txt", "6"),
            ("Mod/../../escape.txt", "7"), symlink("Mod/link", "../../.."),
            ("Mod/mod.toml", 'name = "Hostile"')]))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:3], [
            info("Skipped the link Mod/link (links are not extracted)"),
            ok("Installed hostile.zip"), REBUILT])
        self.assertEqual(self.folder.tree("game"), [
            "Content/", "Content/Mod/", "Content/Mod/escape.txt", "Content/Mod/mod.toml",
            "Content/above.txt", "Content/absolute.txt", "Content/back.txt",
            "Content/beside.txt", "Content/drive.txt", "Content/x/", "Content/x/y.txt",
            "manifest.toml"])
        self.assertEqual(sorted(os.listdir(self.folder.root)), sorted(
            ["program", "home", "tmp", "ProgramFiles", "ProgramFiles(x86)", "work", "game"]))
        self.assertEqual(self.folder.listdir("program"), sorted([self.folder.exe.name, "cacert.pem",
                                                                "config.toml", "ModSetup"]))

    def test_an_archive_over_an_installed_mod_overwrites_only_its_own_files(self):
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Old"')
        self.folder.write("game/Content/Mod/kept.txt", "old")
        self.folder.write("game/Content/Mod/shared.txt", "old")
        self.stage("update.zip", make_zip([("Mod/mod.toml", 'name = "New"'),
                                           ("Mod/shared.txt", "new")]))
        self.run_tarno(["2", "q"])
        self.assertEqual(self.folder.read_text("game/Content/Mod/shared.txt"), "new")
        self.assertEqual(self.folder.read_text("game/Content/Mod/kept.txt"), "old")
        self.assertIn('"New"', self.manifest.read_text())

    def test_archives_that_fail_stay_staged_and_the_rest_install(self):
        self.stage("text.zip", "not an archive")
        self.stage("empty.zip", b"")
        self.stage("cut.zip", mod_zip("Cut", "Cut")[:-30])
        os.mkdir(self.staging / "folder.zip")
        self.stage("good.zip", mod_zip("Good", "Good"))
        bad = {"text.zip", "empty.zip", "cut.zip", "folder.zip"}
        order = self.staged_order(bad | {"good.zip"})
        result = self.run_tarno(["2", "q"])
        lines = self.install_lines(result)[:len(order) + 1]
        for line, name in zip(lines, order):
            if name == "good.zip":
                self.assertEqual(line, ok("Installed good.zip"))
            else:
                self.assertTrue(line.startswith(error("Failed to install " + name + ": ")[:-4]),
                                result.describe())
                self.assertGreater(len(line), len(error("Failed to install " + name + ": ")))
        self.assertIn(error("Failed to install text.zip: Not a zip archive"), lines)
        self.assertEqual(lines[-1], REBUILT)
        self.assertEqual(set(self.folder.listdir("program/ModSetup")), bad)
        self.assertEqual(self.manifest.read_text(),
                         'mods = [\n    { id = "Good", enabled = true },\n]\n')

    def test_each_file_of_an_installed_mod_is_renamed_over_never_rewritten(self):
        self.folder.write("game/Content/Mod/data.pak", b"old data" * 1000)
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Mod"')
        # A second name for the old file sees any rewrite in place.
        os.link(self.content / "Mod" / "data.pak", self.folder.path("work/old.pak"))
        self.stage("update.zip", make_zip([("Mod/mod.toml", 'name = "Mod"'),
                                           ("Mod/data.pak", b"new data" * 1000)]))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [ok("Installed update.zip"), REBUILT])
        self.assertEqual(self.folder.read_bytes("game/Content/Mod/data.pak"), b"new data" * 1000)
        self.assertEqual(self.folder.read_bytes("work/old.pak"), b"old data" * 1000)
        self.assertEqual(self.folder.listdir("game/Content"), ["Mod"])

    def test_an_archive_that_fails_part_way_leaves_content_as_it_was(self):
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Old"')
        self.folder.write("game/Content/Mod/data.txt", "old data")
        self.folder.write("game/Content/Taken", "a file")
        good = ("Mod/mod.toml", 'name = "New"')
        long_name = "Mod/" + "n" * 300 + "/f.txt"  # no file system takes a name this long
        archives = {
            "crc.zip": (damage(make_zip([good, ("Mod/data.txt", "new data " * 50)],
                                        compression=zipfile.ZIP_STORED), b"new data "),
                        "Cannot extract Mod/data.txt: CRC error"),
            "folder.zip": (make_zip([good, ("Taken/x.txt", "x")]),
                           "Cannot extract Taken/x.txt: a file stands where the folder Taken "
                           "must go"),
            "inside.zip": (make_zip([good, ("Mod/a", "a"), ("Mod/a/b", "b")]),
                           "Cannot extract Mod/a/b: cannot create folder Mod/a: "),
            "long.zip": (make_zip([good, (long_name, "x")]),
                         "Cannot extract Mod/" + "n" * 56 + "..."),
            "liar.zip": (declare_sizes(make_zip([good, ("Mod/data.txt", "x" * 100000)]), 100, {1}),
                         "Cannot extract Mod/data.txt: the entry holds more data than the 100 "
                         "bytes it declares"),
        }
        for name, (data, _) in archives.items():
            self.stage(name, data)
        before = snapshot(self.content)
        result = self.run_tarno(["2", "q"])
        lines = self.install_lines(result)[:len(archives) + 1]
        self.assertEqual(lines[-1], REBUILT)
        for line, name in zip(lines, self.staged_order(set(archives))):
            prefix = error("Failed to install " + name + ": " + archives[name][1])[:-4]
            self.assertTrue(line.startswith(prefix), line)
            self.assertLess(len(line), 400)
        self.assertEqual(snapshot(self.content), before)
        self.assertEqual(self.manifest.read_text(),
                         'mods = [\n    { id = "Old", enabled = true },\n]\n')
        self.assertEqual(self.folder.listdir("program/ModSetup"), sorted(archives))

    def test_an_archive_larger_than_the_free_space_stays_staged(self):
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Mod"')
        # 4,000 entries that declare almost 4 GiB each.
        bomb = make_zip([("Bomb/" + str(n), b"") for n in range(4000)],
                        compression=zipfile.ZIP_STORED)
        self.stage("bomb.zip", declare_sizes(bomb, 0xFFFFFFF0))
        before = snapshot(self.content)
        result = self.run_tarno(["2", "q"])
        line = self.install_lines(result)[0]
        self.assertTrue(line.startswith(error(
            "Failed to install bomb.zip: the archive expands to 15.6 TiB in 4000 entries, but "
            "only ")[:-4]), line)
        self.assertTrue(line.endswith(" are free on the disk" + error("")[-4:]), line)
        self.assertEqual(snapshot(self.content), before)
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["bomb.zip"])

    def test_a_work_folder_left_by_a_killed_run_goes_at_the_next_installation(self):
        self.folder.write("game/Content/.tarno-work-install-0123abcd/Half/mod.toml",
                          'name = "Half"')
        self.stage("a.zip", mod_zip("A", "A"))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [ok("Installed a.zip"), REBUILT])
        self.assertEqual(self.folder.tree("game/Content"), ["A/", "A/mod.toml"])
        self.assertEqual(self.manifest.read_text(),
                         'mods = [\n    { id = "A", enabled = true },\n]\n')

    # The file operations of a staged installation of two files over a mod, counted as the
    # program's test switches count them: the free space, a flush of the new files; then the
    # install record holds the installation as begun (after call 2): the old files move into its
    # backup, the new ones into place, the backup's folder and the mod's are flushed, and the
    # record ends the installation (after call 8); then the work folder goes.
    # TARNO_TEST_KILL_AT=N ends the process as call N begins.
    OVER_A_MOD_CALLS = 9
    JOURNAL_WRITTEN = 2
    JOURNAL_GONE = 8

    def stage_over_a_mod(self):
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Mod"')
        self.folder.write("game/Content/Mod/data.txt", "old data")
        self.stage("update.zip", make_zip([("Mod/data.txt", "new data"),
                                           ("Mod/mod.toml", 'name = "Mod" # new')]))
        return snapshot(self.content)

    def test_a_run_killed_at_any_moment_of_an_installation_leaves_old_or_new_files(self):
        for n in range(1, self.OVER_A_MOD_CALLS + 1):
            with self.subTest(killed_at=n):
                shutil.rmtree(self.content, ignore_errors=True)
                before = self.stage_over_a_mod()
                killed = self.run_tarno(["2", "q"], env={"TARNO_TEST_KILL_AT": str(n)})
                self.assertEqual(killed.returncode, 137, killed.describe())

                # Any action on Content first finishes what the killed run left.
                result = self.run_tarno(["3", "q", "q"])
                rolled_back = MENU_PROMPT + info("Rolled back the interrupted installation of Mod")
                if self.JOURNAL_WRITTEN < n <= self.JOURNAL_GONE:
                    self.assertEqual(result.lines.count(rolled_back), 1, result.describe())
                    self.assertEqual(snapshot(self.content), before)
                else:
                    self.assertNoLine(result, rolled_back)
                    self.assertEqual(self.folder.read_text("game/Content/Mod/data.txt"),
                                     "old data" if n <= self.JOURNAL_GONE else "new data")
                # The archive is still staged; a work folder that had moved nothing, or had
                # moved all, goes at the next installation.
                result = self.run_tarno(["2", "q"])
                self.assertEqual(self.install_lines(result)[:2],
                                 [ok("Installed update.zip"), REBUILT])
                self.assertEqual(self.folder.listdir("game/Content"), ["Mod"])
                self.assertEqual(self.folder.read_text("game/Content/Mod/data.txt"), "new data")

    def test_a_failed_move_puts_the_old_files_back_and_removes_the_work_folder(self):
        before = self.stage_over_a_mod()
        # The second move into place.
        result = self.run_tarno(["2", "q"], env={"TARNO_TEST_FAIL_AT": "6"})
        self.assertEqual(self.install_lines(result)[:2], [
            error("Failed to install update.zip: Cannot replace "
                  + native(self.content / "Mod" / "mod.toml") + ": the test failed call 6"),
            REBUILT])
        self.assertEqual(snapshot(self.content), before)
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["update.zip"])

    def test_an_archive_without_files_or_over_a_linked_mod_folder_stays_staged(self):
        self.stage("nothing.zip", make_zip([("../", b""), ("./", b""), ("/", b"")]))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2],
                         [error("Failed to install nothing.zip: it holds no files"), REBUILT])
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["nothing.zip"])

        if WINE:
            return  # Wine opens a Unix link as the folder it leads to
        os.remove(self.staging / "nothing.zip")
        work_copy = self.folder.path("work-copy")
        self.folder.write(work_copy / "mod.toml", 'name = "Linked"')
        os.symlink(work_copy, self.content / "Linked", target_is_directory=True)
        self.stage("linked.zip", mod_zip("Linked", "Linked", [("Linked/new.txt", "new")]))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [
            error("Failed to install linked.zip: Linked in Content is a link; remove the link or "
                  "update the linked folder yourself."), REBUILT])
        self.assertTrue(os.path.islink(self.content / "Linked"))
        self.assertEqual(self.folder.tree(work_copy), ["mod.toml"])
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["linked.zip"])

    @unittest.skipUnless(WINE, "an open file keeps only Windows from replacing it")
    def test_a_file_held_open_stops_the_archive_before_anything_is_written(self):
        self.folder.write("game/Content/Mod/mod.toml", 'name = "Mod"')
        pak = self.content / "Mod" / "data.pak"
        self.folder.write(pak, "the game reads this")
        self.stage("update.zip", make_zip([("Mod/data.pak", "new"), ("Mod/mod.toml", 'name = "Mod"')]))
        let_go = hold_open(self, self.folder, pak)
        before = snapshot(self.content)

        for attempt in range(2):
            result = self.run_tarno(["2", "q"])
            line = self.install_lines(result)[0]
            self.assertTrue(line.startswith(error(
                "Failed to install update.zip: Cannot replace " + native(pak) + ": ")[:-4]), line)
            self.assertTrue(line.endswith("; close the program that uses it (the game?)"
                                          + error("")[-4:]), line)
            self.assertEqual(snapshot(self.content), before)
            self.assertEqual(self.folder.listdir("program/ModSetup"), ["update.zip"])

        let_go()
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [ok("Installed update.zip"), REBUILT])
        self.assertEqual(self.folder.read_text(pak), "new")
        self.assertEqual(self.folder.listdir("game/Content"), ["Mod"])

    def test_folders_marked_only_by_their_attributes_are_folders(self):
        dos = zipfile.ZipInfo("Mod")
        dos.create_system = 0
        dos.external_attr = 0x10
        unix = zipfile.ZipInfo("Mod/sub")
        unix.create_system = 3
        unix.external_attr = (stat.S_IFDIR | 0o755) << 16
        self.stage("attributes.zip", make_zip([(dos, b""), ("Mod/mod.toml", 'name = "M"'),
                                               (unix, b""), ("Mod/sub/a.txt", "a")]))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [ok("Installed attributes.zip"), REBUILT])
        self.assertEqual(self.folder.tree("game/Content"),
                         ["Mod/", "Mod/mod.toml", "Mod/sub/", "Mod/sub/a.txt"])

    def test_nothing_to_install(self):
        cases = [("nothing staged", "No .zip mods found in ModSetup folder."),
                 ("ModSetup is a file", "No ModSetup folder found.")]
        for label, message in cases:
            with self.subTest(label):
                if label == "ModSetup is a file":
                    shutil.rmtree(self.staging)
                    self.folder.write("program/ModSetup", "x")
                else:
                    self.stage("Upper.ZIP", mod_zip("U", "U"))
                result = self.run_tarno(["2", "q"])
                self.assertEqual(self.install_lines(result)[0], error(message))
                self.assertNotIn(REBUILT, result.lines)
                # The missing Content folder and the game folder above it come first.
                self.assertTrue(self.content.is_dir())
                self.assertFalse(self.manifest.exists())
                os.rmdir(self.content)
                os.rmdir(self.game)

    def test_a_content_folder_that_cannot_be_made_stops_the_installation(self):
        self.folder.write("game", "a file where the game folder should be")
        self.stage("a.zip", mod_zip("A", "A"))
        result = self.run_tarno(["2", "q"])
        first = self.install_lines(result)[0]
        self.assertTrue(first.startswith(error("Could not install mods: Cannot create folder "
                                               + native(self.content) + ": ")[:-4]), first)
        self.assertNotIn(REBUILT, result.lines)
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["a.zip"])

    def test_without_a_manifest_path_the_mods_install_and_the_rebuild_says_why_not(self):
        self.configure("")
        self.stage("a.zip", mod_zip("A", "A"))
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[:2], [
            ok("Installed a.zip"), error("Could not rebuild manifest.toml: manifest path not set")])
        self.assertTrue((self.content / "A" / "mod.toml").exists())
        self.assertLine(result, header("TARNO Main Menu")[1])

    def test_an_unwritable_manifest_is_reported(self):
        self.configure(self.folder.path("missing/manifest.toml"))
        self.stage("a.zip", mod_zip("A", "A"))
        result = self.run_tarno(["2", "q"])
        line = self.install_lines(result)[1]
        self.assertEqual(line, error("Could not rebuild manifest.toml: Cannot write "
                                     + native(self.folder.path("missing/manifest.toml")) + ": "
                                     + ("Path not found." if WINE else "No such file or directory")))
        self.assertFalse(self.folder.exists("missing"))

    @unittest.skipIf(os.name != "posix" or os.geteuid() == 0,
                     "folder permissions do not bind this user")
    @unittest.skipIf(WINE, "POSIX folder permissions do not bind a Windows program")
    def test_an_archive_that_cannot_be_deleted_is_reported_and_the_rest_go_on(self):
        self.stage("a.zip", mod_zip("A", "A"))
        self.stage("b.zip", mod_zip("B", "B"))
        order = self.staged_order({"a.zip", "b.zip"})
        os.chmod(self.staging, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, self.staging, stat.S_IRWXU)
        result = self.run_tarno(["2", "q"])
        expected = []
        for name in order:
            expected += [ok("Installed " + name),
                         error("Could not delete " + name + " from ModSetup: Cannot delete "
                               + native(self.staging / name) + ": Permission denied")]
        self.assertEqual(self.install_lines(result)[:5], expected + [REBUILT])
        self.assertEqual(self.folder.tree("game/Content"), ["A/", "A/mod.toml", "B/", "B/mod.toml"])

    @unittest.skipIf(os.name != "posix" or os.geteuid() == 0,
                     "folder permissions do not bind this user")
    @unittest.skipIf(WINE, "POSIX folder permissions do not bind a Windows program")
    def test_an_unlistable_staging_folder_is_reported(self):
        self.stage("a.zip", mod_zip("A", "A"))
        os.chmod(self.staging, 0)
        self.addCleanup(os.chmod, self.staging, stat.S_IRWXU)
        result = self.run_tarno(["2", "q"])
        self.assertEqual(self.install_lines(result)[0], error(
            "Could not install mods: Cannot list " + native(self.staging) + ": Permission denied"))


if __name__ == "__main__":
    unittest.main()
