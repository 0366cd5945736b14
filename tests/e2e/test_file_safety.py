"""What TARNO does to files beyond the Parts' happy paths: removal never follows a link and is
whole or nothing, rewrites keep links and permissions and clear what a killed run left, an
unwritable program folder is named, and game folders deeper than 260 characters work."""

import json
import os
import pathlib
import shutil
import stat
import unittest

from tarno_e2e import (ESC, WINE, HttpsServer, TarnoTestCase, error, hold_open, info, listing_order,
                       make_zip, native, ok, paths_config, wait_for_record, write_recorder_script)

MENU_PROMPT = "Choose an option: "
PROMPT = "Enter number to delete, or 'q' to quit: "
NOBODY = 65534
LINK_REFUSED = "it is a link that cannot be removed without following it"


def as_root():
    return os.name == "posix" and os.geteuid() == 0


def unprivileged_runs():
    """Whether permission cases can bind the program: POSIX as a user, or as root through
    setpriv as the nobody user. Under Wine as root every file is writable."""
    if WINE or os.name != "posix":
        return False
    return not as_root() or shutil.which("setpriv") is not None


class FileSafety(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.manifest = self.game / "manifest.toml"
        self.configure(self.game)

    def configure(self, game, manifest=None):
        self.folder.write("program/config.toml",
                          paths_config(manifest or game / "manifest.toml", game))
        (game / "Content").mkdir(parents=True, exist_ok=True)

    def add_mod(self, folder, name, content=None):
        self.folder.write((content or self.content) / folder / "mod.toml", 'name = "' + name + '"')

    def number_of(self, folder, names, content=None):
        order = [n for n in listing_order(content or self.content) if n in names]
        return str(order.index(folder) + 1)

    def run_unprivileged(self, answers, env=None):
        """Run as a user whom permissions bind: the nobody user when we are root."""
        if not as_root():
            return self.run_tarno(answers, env=env)
        for folder, folders, files in os.walk(self.folder.root):
            for name in folders + files:
                os.chown(os.path.join(folder, name), NOBODY, NOBODY, follow_symlinks=False)
        os.chown(self.folder.root, NOBODY, NOBODY)
        wrapper = self.folder.root.parent / (self.folder.root.name + "-as-nobody")
        wrapper.write_text("#!/bin/sh\nexec setpriv --reuid=%d --regid=%d --clear-groups %s \"$@\"\n"
                           % (NOBODY, NOBODY, self.folder.exe))
        wrapper.chmod(0o755)
        self.addCleanup(wrapper.unlink, missing_ok=True)
        return self.run_tarno(answers, exe=wrapper, env=env)

    def assertPrinted(self, result, text):
        """The text was printed, maybe after a prompt on the same line."""
        if text not in result.stdout:
            self.fail("not printed: " + text.replace("\x1b", "\\e") + "\n" + result.describe())

    def test_a_linked_mod_folder_goes_as_a_link_and_what_it_leads_to_stays(self):
        work_copy = self.folder.path("work-copy")
        self.folder.write(work_copy / "mod.toml", 'name = "Linked"')
        self.folder.write(work_copy / "data/big.pak", "the author's only copy")
        shared = self.folder.path("shared")
        self.folder.write(shared / "textures.pak", "shared")
        os.symlink(work_copy, self.content / "linked", target_is_directory=True)
        self.add_mod("plain", "Plain")
        os.symlink(shared, self.content / "plain" / "shared", target_is_directory=True)
        names = {"linked", "plain"}

        for folder, name, link in [("linked", "Linked", self.content / "linked"),
                                   ("plain", "Plain", self.content / "plain" / "shared")]:
            with self.subTest(folder):
                result = self.run_tarno(["3", self.number_of(folder, names), "q", "q"])
                if WINE:
                    # Wine opens a Unix link as what it leads to: such a link cannot be deleted
                    # on its own there, so nothing is.
                    self.assertLine(result, PROMPT + error(
                        "Could not delete " + name + ": Cannot delete " + native(link) + ": "
                        + LINK_REFUSED))
                    self.assertTrue(os.path.islink(link))
                else:
                    self.assertLine(result, PROMPT + ok("Deleted " + name))
                    self.assertFalse(os.path.lexists(self.content / folder))
                self.assertEqual(self.folder.tree(work_copy), ["data/", "data/big.pak", "mod.toml"])
                self.assertEqual(self.folder.tree(shared), ["textures.pak"])
                self.assertFalse(any(n.startswith(".tarno-work-") for n in os.listdir(self.content)))

    def test_read_only_files_do_not_stop_a_removal(self):
        self.add_mod("ro", "Read Only")
        self.folder.write("game/Content/ro/data/locked.pak", "x")
        self.folder.write("game/Content/ro/readme.txt", "x")
        for path in (self.content / "ro" / "data" / "locked.pak", self.content / "ro" / "mod.toml"):
            path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.add_mod("other", "Other")
        result = self.run_tarno(["3", self.number_of("ro", {"ro", "other"}), "q", "q"])
        self.assertLine(result, PROMPT + ok("Deleted Read Only"))
        self.assertEqual(os.listdir(self.content), ["other"])
        self.assertEqual(self.manifest.read_text(),
                         'mods = [\n    { id = "Other", enabled = true },\n]\n')

    def test_leftovers_of_an_interrupted_removal_go_at_the_next_removal(self):
        leftover = self.content / ".tarno-work-remove-42"
        self.add_mod(".tarno-work-remove-42", "Ghost")
        self.folder.write(leftover / "deep/er/file.pak", "half deleted")
        self.add_mod(".tarno-work-install-7", "Staging")
        self.add_mod("alpha", "Alpha")
        result = self.run_tarno(["3", "1", "q"])
        self.assertLinesInOrder(result, [PROMPT + ok("Deleted Alpha"), ok("manifest.toml rebuilt."),
                                         error("No installed mods found.")], contiguous=True)
        self.assertNoLine(result, "  1 : Ghost (.tarno-work-remove-42)")
        self.assertEqual(os.listdir(self.content), [".tarno-work-install-7"])
        self.assertEqual(self.manifest.read_text(), "mods = []\n")

    @unittest.skipUnless(WINE, "an open file keeps only Windows from deleting it")
    def test_a_file_in_use_stops_the_removal_before_anything_is_deleted(self):
        self.add_mod("busy", "Busy")
        pak = self.content / "busy" / "data.pak"
        self.folder.write(pak, "the game reads this")
        self.folder.write("game/Content/busy/readme.txt", "x")
        let_go = hold_open(self, self.folder, pak)

        result = self.run_tarno(["3", "1", "q", "q"])
        line = PROMPT + error("Could not delete Busy: Cannot delete " + native(pak) + ": ")[:-4]
        self.assertTrue(any(l.startswith(line) for l in result.lines), result.describe())
        self.assertNoLine(result, ok("manifest.toml rebuilt."))
        self.assertEqual(self.folder.tree(self.content), ["busy/", "busy/data.pak", "busy/mod.toml",
                                                          "busy/readme.txt"])

        let_go()
        result = self.run_tarno(["3", "1", "q"])
        self.assertLine(result, PROMPT + ok("Deleted Busy"))
        self.assertEqual(os.listdir(self.content), [])

    @unittest.skipUnless(unprivileged_runs(), "permissions do not bind the program here")
    def test_a_blocked_removal_deletes_nothing_and_names_what_blocked_it(self):
        self.add_mod("stuck", "Stuck")
        self.folder.write("game/Content/stuck/a.pak", "x")
        self.folder.write("game/Content/stuck/locked/file.txt", "x")
        self.add_mod("other", "Other")
        locked = self.content / "stuck" / "locked"
        self.folder.write("game/manifest.toml", "kept")
        os.chmod(locked, stat.S_IRUSR | stat.S_IXUSR)
        result = self.run_unprivileged(["3", self.number_of("stuck", {"stuck", "other"}), "q", "q"])
        os.chmod(locked, stat.S_IRWXU)
        self.assertLine(result, PROMPT + error("Could not delete Stuck: Cannot delete "
                                               + native(locked / "file.txt") + ": Permission denied"))
        self.assertNoLine(result, ok("manifest.toml rebuilt."))
        self.assertEqual(self.folder.tree(self.content / "stuck"),
                         ["a.pak", "locked/", "locked/file.txt", "mod.toml"])
        self.assertEqual(sorted(os.listdir(self.content)), ["other", "stuck"])
        self.assertEqual(self.manifest.read_text(), "kept")

    def test_rewrites_through_links_keep_the_links(self):
        real_config = self.folder.path("home/settings/config.toml")
        self.folder.write(real_config, self.folder.read_bytes("program/config.toml"))
        self.folder.config.unlink()
        os.symlink(real_config, self.folder.config)
        real_manifest = self.folder.path("home/manifests/manifest.toml")
        self.folder.write(real_manifest, "old")
        os.symlink(real_manifest, self.manifest)
        descriptor = self.folder.path("home/mods/a.toml")
        self.folder.write(descriptor, '\ufeffname = "A"')
        self.add_mod("a", "A")
        (self.content / "a" / "mod.toml").unlink()
        os.symlink(descriptor, self.content / "a" / "mod.toml")
        self.add_mod("b", "B")
        self.folder.write("game/ORV.exe", "game")

        result = self.run_tarno(["3", self.number_of("b", {"a", "b"}), "q",
                                 "1", "1", "cancel", native(self.game), "n", "q"])
        self.assertPrinted(result, ok("Paths saved!"))
        for link, target in [(self.folder.config, real_config), (self.manifest, real_manifest),
                             (self.content / "a" / "mod.toml", descriptor)]:
            self.assertTrue(os.path.islink(link), link)
            self.assertEqual(os.readlink(link), str(target))
        self.assertIn('GamePath = ' + json.dumps(native(self.game)), real_config.read_text())
        self.assertEqual(real_manifest.read_text(), 'mods = [\n    { id = "A", enabled = true },\n]\n')
        self.assertEqual(descriptor.read_bytes(), b'name = "A"')

    def test_temporary_files_of_a_killed_run_are_removed_and_permissions_stay(self):
        stale = ["program/config.toml.tmp-537421260", "program/config.toml.tmp-7",
                 "game/manifest.toml.tmp-99"]
        kept = ["program/config.toml.tmp-notes", "program/other.toml.tmp-1",
                "game/manifest.toml.tmp-99.bak"]
        for name in stale + kept:
            self.folder.write(name, "partial")
        if not WINE:
            self.folder.config.chmod(0o640)
        self.add_mod("a", "A")
        self.add_mod("b", "B")
        self.folder.write("game/ORV.exe", "game")
        result = self.run_tarno(["3", "1", "q", "1", "1", "cancel", native(self.game), "n", "q"])
        self.assertPrinted(result, ok("Paths saved!"))
        self.assertLine(result, ok("manifest.toml rebuilt."))
        self.assertEqual([n for n in stale if self.folder.exists(n)], [])
        self.assertEqual([n for n in kept if not self.folder.exists(n)], [])
        if not WINE:
            self.assertEqual(stat.S_IMODE(self.folder.config.stat().st_mode), 0o640)

    @unittest.skipUnless(unprivileged_runs(), "permissions do not bind the program here")
    def test_an_unwritable_program_folder_is_named_with_the_file_the_user_knows(self):
        program = self.folder.program
        denied = (": Cannot write " + native(program / "config.toml") + ": the folder "
                  + native(program) + " is not writable (Permission denied)")
        self.folder.config.unlink()
        program.chmod(0o555)
        self.addCleanup(program.chmod, 0o755)
        result = self.run_unprivileged(["q"])
        self.assertLine(result, error("Could not create config.toml" + denied))

        program.chmod(0o755)
        self.folder.write("program/config.toml", "[paths]\n")
        (program / "ModSetup").mkdir()
        self.folder.write("game/ORV.exe", "game")
        program.chmod(0o555)
        result = self.run_unprivileged(["1", "1", "cancel", native(self.game), "n", "q"])
        self.assertPrinted(result, "Use mod loader? (y/n): " + error("Error saving config" + denied))
        self.assertEqual(self.folder.read_text("program/config.toml"), "[paths]\n")

    @unittest.skipUnless(unprivileged_runs(), "permissions do not bind the program here")
    def test_an_unwritable_program_folder_warns_at_start_up_and_gets_no_self_update(self):
        server = HttpsServer().start()
        self.addCleanup(server.stop)
        server.route_json("/latest", {"tag_name": "v9.9.9"})
        program = self.folder.program
        denied = "the folder " + native(program) + " is not writable (Permission denied)"
        self.folder.config.unlink()
        program.chmod(0o555)
        self.addCleanup(program.chmod, 0o755)
        warning = ESC + "[93m  WARN  : {}" + ESC + "[0m"
        result = self.run_unprivileged(["4", "q"], env={
            "TARNO_GITHUB_RELEASES_API": server.url("/latest"),
            "TARNO_QUAYHOLD_DOWNLOAD": server.url("/build.zip")})
        self.assertLinesInOrder(result, [
            info("Checking required folders and config files..."),
            error("Could not create config.toml: Cannot write " + native(program / "config.toml")
                  + ": " + denied),
            error("Could not create ModSetup folder: Cannot create folder "
                  + native(program / "ModSetup") + ": Permission denied"),
            warning.format("Initialization finished with errors: no config.toml, "
                           "no ModSetup folder.")], contiguous=True)
        self.assertLinesInOrder(result, [
            info("New version available: 9.9.9"),
            info("Quayhold URL: " + server.url("/build.zip")),
            warning.format("Self-update is not offered: " + denied + ". Install the new version "
                           "by hand, or run TARNO from a folder you may write.")],
            contiguous=True)
        self.assertNotIn("Install now?", result.stdout)
        self.assertEqual(server.requests_to("/build.zip"), [])

    def test_a_game_folder_deeper_than_260_characters_works(self):
        game = self.folder.path("deep")
        while len(native(game)) <= 280:
            game = game / "a-long-folder-name"
        self.configure(game)
        content = game / "Content"
        self.add_mod("core", "Base", content)
        self.folder.write("program/ModSetup/a.zip",
                          make_zip([("Alpha/mod.toml", 'name = "Alpha"'),
                                    ("Alpha/data/x.pak", "x")]))
        record = write_recorder_script(game / "ORV.exe")
        answers = ["2", "3", "1"] + ([] if WINE else ["5"]) + ["q"]
        result = self.run_tarno(answers)
        self.assertPrinted(result, ok("Installed a.zip"))
        self.assertLine(result, PROMPT + ok("Deleted Alpha"))
        # The install record lives below the long path too.
        self.assertEqual(sorted(os.listdir(content)), [".tarno", "core"])
        self.assertEqual((game / "manifest.toml").read_text(),
                         'mods = [\n    { id = "Base", enabled = true },\n]\n')
        if WINE:
            # Windows starts programs from such a folder only by its short (8.3) name, which
            # Wine 8 does not follow: the launch is checked on Linux only.
            return
        self.assertPrinted(result, info("Launching game directly: " + native(game / "ORV.exe")))
        self.assertEqual([i.cwd for i in wait_for_record(record)], [native(game)])

if __name__ == "__main__":
    unittest.main()
