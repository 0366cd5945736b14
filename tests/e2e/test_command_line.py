"""The command line: `tarno <command>` for scripts. Each command's main path, its errors and its
exit status; a mod pack exported from one game folder and imported into another."""

import hashlib
import json
import os
import shutil
import sqlite3
import tomllib
import unittest

from tarno_e2e import (ESC, WINE, HttpsServer, TarnoTestCase, block, error, flatten, heading,
                       info, listing_order, make_zip, native, ok, snapshot, symlink,
                       write_recorder_script, wait_for_record)

REBUILT = ok("manifest.toml rebuilt.")


def warning(message):
    return ESC + "[93m  WARN  : " + message + ESC + "[0m"


def q(text):
    return json.dumps(text)


def entries(*mods):
    """A manifest's text as TARNO writes it: (id, enabled) pairs."""
    if not mods:
        return "mods = []\n"
    return "mods = [\n" + "".join("    { id = " + q(i) + ", enabled = " + str(e).lower() + " },\n"
                                  for i, e in mods) + "]\n"


class CommandLineCase(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.manifest = self.game / "manifest.toml"
        self.configure(self.game)

    def configure(self, game, manifest=None, allowlist=()):
        self.folder.write("program/config.toml", "[paths]\nManifestPath = {}\nGamePath = {}\n"
                          "DependencyAllowList = [{}]\n".format(
                              q(native(manifest or game / "manifest.toml")), q(native(game)),
                              ", ".join(map(q, allowlist))))

    def mod(self, folder, name=None, companion=None, game=None):
        content = (game or self.game) / "Content"
        self.folder.write(content / folder / "mod.toml", "name = " + q(name or folder))
        if companion is not None:
            self.folder.write(content / folder / "tarno.toml", companion)

    def three_mods(self):
        """The core folder and two mods; gives the two in listing order as (folder, name)."""
        self.mod("core", "Base")
        self.mod("alpha", "Alpha")
        self.mod("beta", "Beta")
        return [(f, f.capitalize()) for f in listing_order(self.content) if f in ("alpha", "beta")]

    def tarno(self, *args, status=0, env=None):
        result = self.run_tarno(args=args, env=env)
        self.assertEqual(result.returncode, status, result.describe())
        return result


class Usage(CommandLineCase):
    def test_wrong_usage_gives_status_2_a_usage_line_on_standard_error_and_writes_nothing(self):
        self.three_mods()
        before = snapshot(self.folder.root)
        cases = [["frob"], ["list", "--bogus"], ["enable"], ["move", "alpha"],
                 ["move", "alpha", "2", "3"], ["profile"], ["profile", "frob", "x"],
                 ["export"], ["install", "--no"]]
        for args in cases:
            with self.subTest(args=args):
                result = self.tarno(*args, status=2)
                self.assertEqual(result.stdout, "")
                self.assertIn("Run with --help for more information.", result.stderr)
        self.assertEqual(snapshot(self.folder.root), before)

    def test_help_lists_every_command_and_each_command_has_its_own(self):
        result = self.tarno("--help")
        for command in ("list", "enable", "disable", "move", "install", "remove", "launch",
                        "check", "profile", "export", "import"):
            self.assertTrue(any(line.split()[:1] == [command] for line in result.lines), command)
        self.assertIn("Usage: tarno move [OPTIONS] mod position", self.tarno("move", "--help").lines)
        self.assertIn("Usage: tarno profile save [OPTIONS] name",
                      self.tarno("profile", "save", "--help").lines)


class Guards(CommandLineCase):
    COMMANDS = [["list"], ["enable", "alpha"], ["disable", "alpha"], ["move", "alpha", "2"],
                ["remove", "alpha"], ["profile", "save", "p"], ["export", "out.zip"],
                ["import", "in.zip"], ["launch"], ["install"]]

    def test_without_stored_paths_every_command_stops_at_the_menus_guard(self):
        self.folder.config.unlink()
        for args in self.COMMANDS:
            with self.subTest(args=args):
                result = self.tarno(*args, status=1)
                self.assertEqual(result.lines, [error("No paths saved yet."),
                                                error("Game path not set."), ""])

    def test_commands_of_the_load_order_need_the_manifest_path(self):
        self.three_mods()
        self.folder.write("program/config.toml", "[paths]\nGamePath = " + q(native(self.game)))
        for args in self.COMMANDS[:4] + [["profile", "save", "p"], ["export", "out.zip"]]:
            with self.subTest(args=args):
                self.assertEqual(self.tarno(*args, status=1).lines,
                                 [error("Manifest path not set."), ""])
        self.assertEqual(sorted(os.listdir(self.game)), ["Content"])

    def test_a_game_folder_without_content_is_refused_before_anything_is_written(self):
        self.game.mkdir()
        for args in self.COMMANDS[:7]:
            with self.subTest(args=args):
                result = self.tarno(*args, status=1)
                self.assertIn(error("No Content folder found."), result.lines)
        self.assertEqual(os.listdir(self.game), [])

    def test_a_manifest_that_is_not_valid_toml_is_reported_and_left_as_it_is(self):
        self.three_mods()
        self.folder.write(self.manifest, "mods = [ broken")
        for args in self.COMMANDS[:4] + [["profile", "save", "p"], ["export", "out.zip"]]:
            with self.subTest(args=args):
                result = self.tarno(*args, status=1)
                self.assertTrue(any("Could not read the load order: " in line or
                                    "Could not rebuild manifest.toml: " in line
                                    for line in result.lines), result.describe())
                self.assertEqual(self.manifest.read_text(), "mods = [ broken")
        self.assertFalse(self.folder.exists("work/out.zip"))
        self.assertFalse(self.folder.exists("program/profiles"))


class List(CommandLineCase):
    def test_the_load_order_with_flags_and_metadata_as_text_and_as_json(self):
        self.mod("core", "Base")
        self.mod("alpha", "Alpha", '[metadata]\nmod_version = "0.9"\nAuthor = "Ann"\n')
        self.mod("beta", "Beta", '[metadata]\nversion = 2\nmod_version = "x"\n')
        self.mod("gamma", "Gamma", "not toml at all [")
        self.folder.write(self.manifest, entries(("Beta", False), ("Base", True)))
        new = [f for f in listing_order(self.content) if f in ("alpha", "gamma")]
        order = [("core", "Base", True), ("beta", "Beta", False)] + [
            (f, f.capitalize(), True) for f in new]
        facts = {"core": (None, None), "alpha": ("0.9", "Ann"), "beta": ("2", None),
                 "gamma": (None, None)}
        result = self.tarno("list", "--json", status=1)  # gamma's companion file is broken
        self.assertEqual(json.loads(result.stdout), [
            {"position": n, "id": name, "folder": folder, "enabled": enabled,
             "version": facts[folder][0], "author": facts[folder][1]}
            for n, (folder, name, enabled) in enumerate(order, 1)])
        self.assertIn("TOML syntax error in ", result.stderr)

        text = self.tarno("list", status=1)
        shown = {"core": "Base (core)", "beta": "Beta (beta) [disabled], version 2",
                 "alpha": "Alpha (alpha), version 0.9, by Ann", "gamma": "Gamma (gamma)"}
        self.assertLinesInOrder(text, flatten(heading("Load order"), block(
            [(str(n), shown[folder]) for n, (folder, _, _) in enumerate(order, 1)])),
            contiguous=True)
        # Listing writes no manifest.
        self.assertEqual(self.manifest.read_text(), entries(("Beta", False), ("Base", True)))

    def test_an_empty_content_folder_lists_nothing(self):
        self.content.mkdir(parents=True)
        self.assertEqual(json.loads(self.tarno("list", "--json").stdout), [])


class LoadOrder(CommandLineCase):
    def test_enable_disable_and_move_rewrite_the_manifest_and_keep_its_other_content(self):
        (a, name_a), (b, name_b) = self.three_mods()
        self.folder.write(self.manifest, "title = 'mine'\nmods = [{ id = 'Base', enabled = true },"
                          " { id = " + q(name_a) + ", enabled = true, note = 'kept' }]\n")
        cases = [
            (["disable", b.upper(), name_a], [ok("Disabled " + name_b), ok("Disabled " + name_a)],
             [("Base", True), (name_a, False), (name_b, False)]),
            (["enable", name_a], [ok("Enabled " + name_a)],
             [("Base", True), (name_a, True), (name_b, False)]),
            (["move", name_b, "2"], [ok("Moved " + name_b + " to position 2")],
             [("Base", True), (name_b, False), (name_a, True)]),
        ]
        for args, lines, expected in cases:
            with self.subTest(args=args):
                result = self.tarno(*args)
                self.assertEqual(result.lines, [REBUILT] + lines + [""])
                document = tomllib.loads(self.manifest.read_text())
                self.assertEqual([(m["id"], m["enabled"]) for m in document["mods"]], expected)
                self.assertEqual(document["title"], "mine")
                self.assertEqual([m.get("note") for m in document["mods"] if m["id"] == name_a],
                                 ["kept"])

    def test_refusals_name_the_problem_and_write_nothing(self):
        self.three_mods()
        self.mod("twin1", "Twin")
        self.mod("twin2", "Twin")
        twins = [f for f in listing_order(self.content) if f.startswith("twin")]
        before = self.folder.write(self.manifest, entries(("Base", True))).read_bytes()
        cases = [
            (["disable", "core"], "The core entry cannot be disabled."),
            (["disable", "alpha", "nothing"], "No installed mod is named 'nothing'."),
            (["enable", "twin"], "'twin' names more than one mod: " + ", ".join(
                "Twin (" + f + ")" for f in twins) + ". Name the folder instead."),
            (["move", "alpha", "1"], "Invalid position: 1 (2 to 5)"),
            (["move", "alpha", "6"], "Invalid position: 6 (2 to 5)"),
            (["move", "alpha", "x"], "Invalid position: x (2 to 5)"),
            (["move", "Base", "3"], "The core entry stays first."),
            (["remove", "core"], "The core folder cannot be removed."),
            (["remove", "alpha", "nothing"], "No installed mod is named 'nothing'."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.tarno(*args, status=1)
                self.assertEqual(result.lines, [error(message), ""])
                self.assertEqual(self.manifest.read_bytes(), before)
        self.assertEqual(sorted(os.listdir(self.content)),
                         sorted(["alpha", "beta", "core"] + twins))

    @unittest.skipIf(WINE, "a Linux symbolic link is no link to Windows programs")
    def test_a_manifest_that_is_a_link_is_written_through(self):
        self.three_mods()
        real = self.folder.write("elsewhere/manifest.toml", entries(("Base", True)))
        os.symlink(real, self.manifest)
        self.tarno("disable", "alpha")
        self.assertTrue(os.path.islink(self.manifest))
        self.assertIn('{ id = "Alpha", enabled = false }', real.read_text())

    def test_remove_deletes_the_named_mods_as_the_menu_does(self):
        (a, name_a), (b, name_b) = self.three_mods()
        self.folder.write(self.content / a / "deep/file.txt", "x")
        result = self.tarno("remove", name_b, a.upper(), name_b)
        self.assertEqual(result.lines, [ok("Deleted " + name_b), REBUILT,
                                        ok("Deleted " + name_a), REBUILT, ""])
        self.assertEqual(os.listdir(self.content), ["core"])
        self.assertEqual(self.manifest.read_text(), entries(("Base", True)))


class Profiles(CommandLineCase):
    def test_save_use_list_and_delete(self):
        (a, name_a), (b, name_b) = self.three_mods()
        self.tarno("disable", name_a)
        self.tarno("move", name_a, "3")
        self.assertEqual(self.tarno("profile", "save", "Night run-1").lines,
                         [ok("Profile Night run-1 saved (3 mods)."), ""])
        saved = self.manifest.read_text()

        # Another setup: one mod more, one less.
        self.tarno("enable", name_a)
        self.tarno("remove", name_b)
        self.mod("gamma", "Gamma")
        result = self.tarno("profile", "use", "Night run-1")
        self.assertEqual(result.lines, [
            REBUILT, info("Installed but not in the load order given, so disabled: Gamma"),
            warning("Named in the load order given but not installed: " + name_b),
            ok("Profile Night run-1 in use."), ""])
        self.assertEqual(self.manifest.read_text(),
                         entries(("Base", True), (name_a, False), ("Gamma", False)))

        self.mod(b, name_b)
        self.tarno("remove", "gamma")
        self.tarno("profile", "use", "night run-1" if WINE else "Night run-1")
        self.assertEqual(self.manifest.read_text(), saved)

        self.tarno("profile", "save", "B")
        self.assertLinesInOrder(self.tarno("profile", "list"),
                                flatten(heading("Profiles"), block([("1", "B"),
                                                                    ("2", "Night run-1")])),
                                contiguous=True)
        self.assertEqual(self.tarno("profile", "delete", "B").lines,
                         [ok("Profile B deleted."), ""])
        self.assertEqual(self.tarno("profile", "delete", "B", status=1).lines,
                         [error("No profile named B."), ""])
        self.assertEqual(self.tarno("profile", "use", "gone", status=1).lines,
                         [error("No profile named gone."), ""])

    def test_a_long_or_hostile_name_of_a_profile_reaches_the_terminal_cut_and_escaped(self):
        self.three_mods()
        self.folder.write("program/profiles/odd.toml", "format = 1\nmods = [{ id = "
                          + q("\x1b[31m" + "x" * 5000) + ", enabled = true }]\n")
        result = self.tarno("profile", "use", "odd")
        line = next(l for l in result.lines if "not installed" in l)
        self.assertLess(len(line), 400)
        self.assertNotIn("\x1b[31m", line)

    def test_names_that_could_leave_the_profiles_folder_or_mean_a_device_are_refused(self):
        self.three_mods()
        for name in ["../up", "a/b", "a\\b", "..", "C:x", "CON", "nul", "com1", "x.toml", "",
                     " lead", "trail ", "a" * 65, "t\u00e4st"]:
            with self.subTest(name=name):
                result = self.tarno("profile", "save", name, status=1)
                self.assertEqual(len(result.lines), 2)
                self.assertTrue(result.lines[0].startswith(error("Invalid profile name")[:-4]),
                                result.describe())
        self.assertFalse(self.folder.exists("program/profiles"))
        self.tarno("profile", "save", "a" * 64)


class Install(CommandLineCase):
    def setUp(self):
        super().setUp()
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.link = self.server.url("/dep.zip")
        self.server.route("/dep.zip", make_zip([("Dep/", b""), ("Dep/mod.toml", 'name = "Dep"')]))
        self.mod("core", "Base")
        self.archive = self.folder.write("downloads/Needy.zip", make_zip([
            ("Needy/mod.toml", 'name = "Needy"'),
            ("Needy/tarno.toml", "[[optional_dependencies]]\nname = \"Dep\"\nlink = "
             + q(self.link) + "\n")]))

    def test_given_archives_are_staged_installed_and_their_dependencies_follow_the_yes_flag(self):
        self.folder.write("program/ModSetup/Other.zip", make_zip([("Other/mod.toml", "name='O'")]))
        for flag, status in (([], 0), (["--yes"], 0)):
            with self.subTest(flag=flag):
                shutil.rmtree(self.content / "Needy", ignore_errors=True)
                result = self.tarno("install", *flag, native(self.archive), status=status)
                self.assertLinesInOrder(result, [ok("Installed Needy.zip"), REBUILT])
                self.assertTrue((self.content / "Needy" / "mod.toml").exists())
                self.assertEqual(os.path.exists(self.content / "Dep"), bool(flag))
        self.assertTrue(self.folder.exists("program/ModSetup/Other.zip"))
        self.assertTrue(self.archive.exists())
        stored = tomllib.loads(self.folder.config.read_text())["paths"]
        self.assertEqual(stored["DependencyAllowList"], [self.link])

    def test_a_link_off_the_allow_list_is_skipped_without_the_yes_flag(self):
        self.folder.write(self.content / "Needy/mod.toml", 'name = "Needy"')
        self.folder.write(self.content / "Needy/tarno.toml", "[[dependencies]]\nname = \"Dep\"\n"
                          "link = " + q(self.link) + "\n")
        result = self.tarno("install", status=1)
        self.assertIn(error("No ModSetup folder found."), result.lines)
        self.assertIn(error("Skipping installation of 'Dep' due to allowlist."), result.lines)
        self.assertFalse(os.path.exists(self.content / "Dep"))
        self.assertEqual(self.server.requests, [])

    @unittest.skipUnless(WINE, "only Windows finds a file under another spelling")
    def test_an_archive_named_in_another_letter_case_is_staged_under_its_own_name(self):
        shown = native(self.archive.with_name("NEEDY.ZIP"))
        result = self.tarno("install", shown)
        self.assertLinesInOrder(result, [ok("Installed Needy.zip"), REBUILT])
        self.assertTrue((self.content / "Needy" / "mod.toml").exists())

    def test_archives_that_cannot_be_staged(self):
        self.folder.write("downloads/notes.txt", "x")
        for path, message in [("downloads/notes.txt", " is no .zip archive."),
                              ("downloads/missing.zip", "No archive found at ")]:
            with self.subTest(path=path):
                result = self.tarno("install", native(self.folder.path(path)), status=1)
                self.assertTrue(any(message in line for line in result.lines), result.describe())
        self.assertEqual(self.folder.listdir("program/ModSetup"), [])


class LaunchAndCheck(CommandLineCase):
    def test_launch_starts_the_game(self):
        record = write_recorder_script(self.game / "ORV.exe")
        result = self.tarno("launch")
        self.assertEqual(result.lines, [info("Launching game directly: "
                                             + native(self.game / "ORV.exe")), ""])
        self.assertEqual(wait_for_record(record)[0].args, [])
        (self.game / "ORV.exe").unlink()
        self.assertIn(error("Could not find game executable or mod loader."),
                      self.tarno("launch", status=1).lines)

    def test_check_gives_3_when_an_update_is_available(self):
        server = HttpsServer().start()
        self.addCleanup(server.stop)
        env = {"TARNO_GITHUB_RELEASES_API": server.url("/own"),
               "TARNO_SKELDER_DOWNLOAD": server.url("/loader"),
               "TARNO_QUAYHOLD_DOWNLOAD": "https://downloads.example/tarno.zip"}
        loader = self.folder.path("loader")
        loader.mkdir()
        # (own tag, loader tag or None for no loader stored; None as a tag: the look-up fails)
        cases = [("v0.1.7", None, 0, info("Already at latest version (0.1.7)")),
                 ("v0.2.0", None, 3, info("New version available: 0.2.0")),
                 (None, None, 1, error("Update check failed: HTTP status 404")),
                 ("0.1.7", "v2", 0, info("Already at latest version (2)")),
                 ("0.1.7", "v3", 3, info("New version available: 3")),
                 ("0.1.7", False, 1, error("Update check failed: HTTP status 404"))]
        for own, skelder, status, line in cases:
            with self.subTest(own=own, skelder=skelder):
                server.route_json("/own", {"tag_name": own} if own else [], 200 if own else 404)
                server.route_json("/loader", {"tag_name": skelder} if skelder else [],
                                  200 if skelder else 404)
                if skelder is None:
                    self.folder.config.unlink(missing_ok=True)
                else:
                    self.folder.write("program/config.toml", "[paths]\nModLoaderPath = "
                                      + q(native(loader)) + '\nModLoaderVersion = "2"\n')
                result = self.tarno("check", status=status, env=env)
                self.assertIn(info("Checking for TARNO updates..."), result.lines)
                self.assertTrue(any(l.startswith(line[:-4]) for l in result.lines),
                                result.describe())


class Packs(CommandLineCase):
    def setUp(self):
        super().setUp()
        self.mod("core", "Base")
        self.mod("alpha", "Alpha", '[metadata]\nversion = "1"\n')
        self.mod("beta", "Beta")
        self.folder.write(self.content / "alpha/textures/big.dds", os.urandom(200_000))
        self.folder.write(self.content / "alpha/sounds/one.ogg", os.urandom(5_000))
        self.folder.write(self.content / "beta/\u00e9t\u00e9/notes.txt", "summer " * 1000)
        (self.content / "beta" / "empty").mkdir()
        self.tarno("disable", "Alpha")
        self.tarno("move", "Alpha", "3")
        self.pack = self.folder.path("work/p\u00e0ck.zip")  # a name beyond ASCII
        self.tarno("export", native(self.pack))

    def second_game(self):
        other = self.folder.path("other")
        self.mod("core", "Base", game=other)
        self.configure(other)
        return other

    def repack(self, change):
        """A copy of the pack with its entries changed: change(list of (name, bytes))."""
        import zipfile
        with zipfile.ZipFile(self.pack) as archive:
            items = [(i.filename, archive.read(i)) for i in archive.infolist()]
        items = change(items)
        return self.folder.write("work/changed.zip", make_zip(items))

    def test_an_exported_pack_reproduces_folders_order_and_flags_in_another_game_folder(self):
        self.assertEqual(self.tarno("export", native(self.pack)).lines,
                         [ok("Exported 2 mods to " + native(self.pack)), ""])
        import zipfile
        with zipfile.ZipFile(self.pack) as archive:
            self.assertIsNone(archive.testzip())
            methods = {i.filename: i.compress_type for i in archive.infolist()}
            listed = tomllib.loads(archive.read("tarno-pack.toml").decode())
        self.assertEqual(methods["alpha/sounds/one.ogg"], zipfile.ZIP_STORED)
        self.assertEqual(methods["beta/\u00e9t\u00e9/notes.txt"], zipfile.ZIP_DEFLATED)
        self.assertEqual((listed["format"], listed["tarno_version"]), (1, "0.1.7"))
        self.assertEqual([(m["id"], m["folder"], m["enabled"]) for m in listed["mods"]],
                         [("Beta", "beta", True), ("Alpha", "alpha", False)])
        self.assertEqual(listed["mods"][1]["files"]["textures/big.dds"], hashlib.sha256(
            (self.content / "alpha/textures/big.dds").read_bytes()).hexdigest())

        other = self.second_game()
        result = self.tarno("import", native(self.pack))
        self.assertEqual(result.lines, [ok("Imported 2 mods from " + native(self.pack)), REBUILT,
                                        ""])
        self.assertEqual(snapshot(other / "Content"), snapshot(self.content))
        self.assertEqual((other / "manifest.toml").read_text(), self.manifest.read_text())
        # The import is an installation of the record like any other, the pack's own list aside.
        db = sqlite3.connect(other / "Content" / ".tarno" / "installed.db")
        try:
            installs = db.execute("SELECT archive, source, sha256 FROM installations").fetchall()
            paths = {row[0] for row in db.execute("SELECT path FROM files")}
        finally:
            db.close()
        self.assertEqual(installs, [(self.pack.name, "import",
                                     hashlib.sha256(self.pack.read_bytes()).hexdigest())])
        self.assertIn("alpha/textures/big.dds", paths)
        self.assertNotIn("tarno-pack.toml", paths)

    def test_a_mod_that_one_recorded_archive_installed_is_listed_with_that_archive_digest(self):
        staged = self.folder.write("program/ModSetup/Gamma.zip", make_zip([
            ("gamma/mod.toml", 'name = "Gamma"'), ("gamma/data.txt", "g")]))
        digest = hashlib.sha256(staged.read_bytes()).hexdigest()
        self.tarno("install")
        self.tarno("export", native(self.pack))
        import zipfile
        with zipfile.ZipFile(self.pack) as archive:
            listed = {m["folder"]: m for m in
                      tomllib.loads(archive.read("tarno-pack.toml").decode())["mods"]}
        self.assertEqual(listed["gamma"].get("archive_sha256"), digest)
        self.assertNotIn("archive_sha256", listed["alpha"])  # put there by hand, not recorded

    def test_pack_names_that_are_no_zip_file_or_a_device_are_refused(self):
        for name in ("NUL.zip", "aux.ZIP", "pack.txt", ".zip", "a?b.zip"):
            with self.subTest(name=name):
                result = self.tarno("export", name, status=1)
                self.assertEqual(result.lines, [error("Invalid pack name '" + name + "': a file "
                                                      "name ending in .zip that is no device "
                                                      "name."), ""])
        self.assertEqual(os.listdir(self.folder.work), [self.pack.name])

    @unittest.skipIf(WINE, "Windows has no such file names")
    def test_a_file_name_that_cannot_stand_on_windows_stops_the_export(self):
        self.folder.write(self.content / "beta/a:b.txt", "x")
        other = self.folder.path("work/other.zip")
        result = self.tarno("export", native(other), status=1)
        self.assertEqual(result.lines, [error("Could not export the mods to " + native(other)
                                              + ": the name beta/a:b.txt cannot stand on "
                                              "Windows"), ""])
        self.assertEqual(os.listdir(self.folder.work), [self.pack.name])

    def test_installed_folders_are_replaced_only_when_asked(self):
        other = self.second_game()
        self.folder.write(other / "Content/beta/old.txt", "old")
        self.mod("beta", "Beta", game=other)
        before = snapshot(other)
        result = self.tarno("import", native(self.pack), status=1)
        self.assertEqual(result.lines, [error("Content already holds beta; import --replace "
                                              "replaces it. Nothing was installed."), ""])
        self.assertEqual(snapshot(other), before)
        self.tarno("import", "--replace", native(self.pack))
        self.assertEqual(snapshot(other / "Content"), snapshot(self.content))

    def test_an_interrupted_replacement_is_made_good_by_the_next_command(self):
        journal = self.content / ".tarno-work-replacing.journal"
        aside = self.content / ".tarno-work-replaced-7"
        # Killed after beta was set aside: it goes back. Killed after the new beta was in place:
        # the old one goes.
        for new_in_place, line in ((False, [info("Put beta back after an interrupted import")]),
                                   (True, [])):
            with self.subTest(new_in_place=new_in_place):
                self.folder.write(aside / "mod.toml", 'name = "Old Beta"')
                if not new_in_place:
                    shutil.rmtree(self.content / "beta")
                self.folder.write(journal, ".tarno-work-replaced-7\tbeta\n")
                result = self.tarno("list", "--json")  # the status lines go to standard error
                self.assertEqual(result.stderr.split("\n"), line + [""])
                self.assertFalse(os.path.exists(aside) or os.path.exists(journal))
                expected = "Old Beta" if not new_in_place else "Beta"
                self.assertIn(expected, [m["id"] for m in json.loads(result.stdout)])
                self.mod("beta", "Beta")

    def test_a_pack_that_fails_its_checks_installs_nothing(self):
        other = self.second_game()
        before = snapshot(other)

        def swap(name, data):
            return lambda items: [(n, data if n == name else d) for n, d in items]

        def add(name, data):
            return lambda items: items + [(name, data)]

        listed = [(n, d) for n, d in zipfile_items(self.pack) if n != "tarno-pack.toml"]
        cases = [
            (swap("beta/mod.toml", b'name = "Evil"'), "the digest check failed for beta/mod.toml"),
            (lambda items: [(n, d) for n, d in items if n != "alpha/sounds/one.ogg"],
             "the pack lacks a file it lists: alpha/sounds/one.ogg"),
            (add("gamma/mod.toml", b"x"), "the pack holds an entry outside its listed folders: "
                                          "gamma/mod.toml"),
            (add("../evil.txt", b"x"), "the pack holds an entry outside its listed folders: "
                                       "../evil.txt"),
            (add("/beta/abs.txt", b"x"), "the pack holds an entry outside its listed folders: "
                                         "/beta/abs.txt"),
            (add("beta\\back.txt", b"x"), "the pack holds an entry outside its listed folders: "
                                          "beta\\back.txt"),
            (add("beta/extra.txt", b"x"), "the pack holds a file it does not list: "
                                          "beta/extra.txt"),
            (lambda items: items + [symlink("beta/link", "/etc/passwd")],
             "the pack holds a link: beta/link"),
            (lambda items: listed, "the archive holds no tarno-pack.toml: it is no TARNO mod pack"),
            (swap("tarno-pack.toml", b"format = 2\n"), "pack format 2 is not one this TARNO "
                                                       "reads (1)"),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                changed = self.repack(change)
                result = self.tarno("import", native(changed), status=1)
                self.assertEqual(result.lines, [error("Refused the pack " + native(changed) + ": "
                                                      + message + ". Nothing was installed."), ""])
                self.assertEqual(snapshot(other), before)
        self.folder.write("work/html.zip", "<html>")
        self.assertTrue(self.tarno("import", native(self.folder.path("work/html.zip")),
                                   status=1).lines[0].startswith(error("Could not read the pack")
                                                                 [:-4]))
        self.assertEqual(snapshot(other), before)


def zipfile_items(path):
    import zipfile
    with zipfile.ZipFile(path) as archive:
        return [(i.filename, archive.read(i)) for i in archive.infolist()]


if __name__ == "__main__":
    unittest.main()
