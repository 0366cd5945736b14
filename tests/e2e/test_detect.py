"""Auto-detection of the manifest, the game folder and the mod loader (path dialogue choice "2")."""

import os
import shutil
import tomllib
import unittest

from tarno_e2e import (RULE, WINE, TarnoTestCase, error, heading, info, listing_order, native,
                       ok)

TITLE = heading("Attempting to find paths.")[1]
MENU_TOP = "\x1b[96m" + RULE
HAVE_LOADER = "Mod loader (Skelder/Orvloader) not found. Do you have it installed? (y/n): "
OFFER_INSTALL = "Would you like to install the latest version of Skelder? (y/n)"
LOADER_PROMPT = "Enter mod loader directory (or cancel): "
LEFT_UNSET = info("Mod loader will be left unset (optional).")
NO_MANIFEST = error("Manifest.toml not found in common locations.")
NO_GAME = error("ORV.exe not found.")
DETECTED = info("Mod loader auto-detected.")
NOT_DETECTED = info("Mod loader not found (optional).")
SAVED = ok("Paths saved!")
FAILED = error("Auto-detection failed for required paths. Please enter manually.")


def game_walk(root):
    return info("Game not found in common locations, searching under " + native(root) + "...")


def loader_walk(root):
    return info("Mod loader not found in common locations, searching under " + native(root) + "...")


def found_manifest(path):
    return ok("Found manifest: " + native(path))


def found_game(path):
    return ok("Found game directory: " + native(path))


def found_loader(path):
    return ok("Found mod loader directory: " + native(path))


class DetectCase(TarnoTestCase):
    def setUp(self):
        f = self.folder
        self.pf, self.pf86, self.home, self.work = (f.program_files, f.program_files_x86, f.home,
                                                    f.work)
        self.game_root = self.pf / "Orvandel"
        self.manifest_folders = [self.home / "Documents" / "My Games" / "Orvandel",
                                 self.home / "Documents" / "Orvandel",
                                 self.home / "OneDrive" / "Documents" / "My Games" / "Orvandel",
                                 self.home / "OneDrive" / "Documents" / "Orvandel"]
        self.loader_roots = [self.pf, self.pf86, self.home / "Desktop",
                             self.home / "OneDrive" / "Desktop", self.work / "Skelder"]

    def make(self, *paths):
        """Empty files at the given paths (relative to the test folder); "x/" makes a folder."""
        for path in paths:
            if path.endswith("/"):
                self.folder.path(path).mkdir(parents=True, exist_ok=True)
            else:
                self.folder.write(path, "")

    def detect(self, answers=(), env=None, cwd=None):
        """Menu "1", dialogue "2", then `answers`; gives the run and the lines from the search's
        heading up to the next main menu."""
        result = self.run_tarno(["1", "2", *answers, "q"], env=env, cwd=cwd)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertIn(TITLE, result.lines, result.describe())
        start = result.lines.index(TITLE)
        return result, result.lines[start:result.lines.index(MENU_TOP, start)]

    def stored(self):
        with open(self.folder.config, "rb") as f:
            return tomllib.load(f)["paths"]

    def expect(self, lines, manifest, game):
        """The search's lines with the loader in the game root of program files."""
        self.assertEqual(lines, [TITLE, found_manifest(manifest) if manifest else NO_MANIFEST]
                         + ([found_game(game)] if game else
                            [game_walk(self.pf), game_walk(self.pf86), NO_GAME])
                         + [found_loader(self.game_root)]
                         + ([DETECTED, SAVED] if manifest and game else [FAILED]))
        if manifest and game:
            stored = self.stored()
            self.assertEqual((stored["ManifestPath"], stored["GamePath"]),
                             (native(manifest), native(game)))

    def clear(self):
        """Empties the search's folders and removes the configuration file."""
        for name in ("home", "ProgramFiles", "ProgramFiles(x86)", "work"):
            shutil.rmtree(self.folder.path(name))
            self.folder.path(name).mkdir()
        self.folder.config.unlink(missing_ok=True)


class ManifestSearch(DetectCase):
    def test_the_first_manifest_folder_in_order_wins(self):
        names = ["home/Documents/My Games/Orvandel/", "home/Documents/Orvandel/",
                 "home/OneDrive/Documents/My Games/Orvandel/", "home/OneDrive/Documents/Orvandel/"]
        # (manifest files in those folders, folders named like the file, the one found)
        cases = [((0, 1, 2, 3), (), 0), ((1, 2, 3), (), 1), ((2, 3), (), 2), ((3,), (), 3),
                 ((2,), (0, 1), 2), ((), (0,), None)]
        for files, folders, expected in cases:
            with self.subTest(files=files, folders=folders):
                self.clear()
                self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe")
                self.make(*[names[i] + "manifest.toml" for i in files])
                self.make(*[names[i] + "manifest.toml/" for i in folders])
                _, lines = self.detect()
                if expected is None:
                    first, last = NO_MANIFEST, FAILED
                else:
                    manifest = self.manifest_folders[expected] / "manifest.toml"
                    first, last = found_manifest(manifest), DETECTED
                self.assertEqual(lines, [TITLE, first, found_game(self.game_root),
                                         found_loader(self.game_root), last]
                                 + ([SAVED] if expected is not None else []))
                if expected is not None:
                    self.assertEqual(self.stored()["ManifestPath"], native(manifest))


class GameSearch(DetectCase):
    def test_walks_find_the_game_by_the_rules_of_the_search(self):
        outside = "elsewhere/Orvandel/"
        # (entries, links (name, target) below the test folder, the game folder or None,
        #  the roots walked)
        cases = [
            ("deep under the first root; the second is not walked",
             ["ProgramFiles/Games/Studio/Orvandel/ORV.exe", "ProgramFiles(x86)/Orv/ORV.exe"], [],
             "ProgramFiles/Games/Studio/Orvandel", ["ProgramFiles"]),
            ("the root's own file comes first",
             ["ProgramFiles/Sub/ORV.exe", "ProgramFiles/ORV.exe"], [], "ProgramFiles",
             ["ProgramFiles"]),
            ("a lower-case name is passed by",
             ["ProgramFiles/Orv/orv.exe", "ProgramFiles(x86)/Orv/ORV.exe"], [],
             "ProgramFiles(x86)/Orv", ["ProgramFiles", "ProgramFiles(x86)"]),
            ("a folder of that name is no game",
             ["ProgramFiles/Orv/ORV.exe/", "ProgramFiles(x86)/ORV.EXE"], [], None,
             ["ProgramFiles", "ProgramFiles(x86)"]),
            ("linked folders are not entered",
             [outside + "ORV.exe"],
             [("ProgramFiles/Linked", outside), ("ProgramFiles(x86)/Orvandel", outside)], None,
             ["ProgramFiles", "ProgramFiles(x86)"]),
        ]
        for what, entries, links, expected, walked in cases:
            with self.subTest(what):
                self.clear()
                self.make("home/Documents/Orvandel/manifest.toml", *entries)
                for name, target in links:
                    os.symlink(self.folder.path(target), self.folder.path(name),
                               target_is_directory=True)
                # The loader sits in the game root: found there even without the game.
                self.make("ProgramFiles/Orvandel/Orvloader.exe")
                _, lines = self.detect()
                game = native(self.folder.path(expected)) if expected else None
                manifest = self.manifest_folders[1] / "manifest.toml"
                self.assertEqual(lines, [TITLE, found_manifest(manifest)]
                                 + [game_walk(self.folder.path(root)) for root in walked]
                                 + [found_game(game) if game else NO_GAME,
                                    found_loader(self.game_root)]
                                 + ([DETECTED, SAVED] if game else [FAILED]))
                if game:
                    self.assertEqual(self.stored()["GamePath"], game)
                    self.assertEqual(self.stored()["ModLoaderPath"], native(self.game_root))

    def test_the_first_folder_in_listing_order_ends_the_whole_search(self):
        names = ["Beta", "alpha", "Gamma", "delta", "Epsilon", "zeta"]
        self.make("home/Documents/Orvandel/manifest.toml", "ProgramFiles(x86)/ORV.exe",
                  *["ProgramFiles/" + name + "/Orvandel/ORV.exe" for name in names],
                  *["ProgramFiles/" + name + "/Orvandel/Skelder.exe" for name in names])
        first = listing_order(self.pf)[0]
        _, lines = self.detect()
        game = self.pf / first / "Orvandel"
        self.assertEqual(lines[2:], [game_walk(self.pf), found_game(game), loader_walk(self.pf),
                                     found_loader(game), DETECTED, SAVED])


class LoaderSearch(DetectCase):
    def test_the_loader_walks_in_their_order(self):
        # (entries, the loader folder, how many of the five roots are walked)
        cases = [
            ("under program files", ["ProgramFiles/Mods/Skelder/Skelder.exe"],
             "ProgramFiles/Mods/Skelder", 1),
            ("on the desktop only", ["home/Desktop/Tools/Skelder/Skelder.exe"],
             "home/Desktop/Tools/Skelder", 3),
            ("the second name on the OneDrive desktop", ["home/OneDrive/Desktop/Orvloader.exe"],
             "home/OneDrive/Desktop", 4),
            ("a lower-case name is passed by",
             ["home/Desktop/skelder.exe", "home/Desktop/L/ORVLOADER.EXE",
              "work/Skelder/Skelder.exe"], "work/Skelder", 5),
        ]
        for what, entries, expected, walked in cases:
            with self.subTest(what):
                self.clear()
                self.make("home/Documents/Orvandel/manifest.toml", "ProgramFiles/Orvandel/ORV.exe",
                          *entries)
                _, lines = self.detect()
                loader = self.folder.path(expected)
                walks = [loader_walk(root) for root in self.loader_roots[:walked]]
                self.assertEqual(lines[3:], walks + [found_loader(loader), DETECTED, SAVED])
                self.assertEqual(self.stored()["ModLoaderPath"], native(loader))

    def test_without_a_loader_the_user_is_asked(self):
        self.make("home/Documents/Orvandel/manifest.toml", "ProgramFiles/Orvandel/ORV.exe",
                  "elsewhere/Loader/Orvloader.exe", "elsewhere/Empty/")
        walks = [loader_walk(root) for root in self.loader_roots]
        typed = self.folder.path("elsewhere/Loader")
        missing = error("Path missing required file(s): Skelder.exe, Orvloader.exe")
        cases = [(["y", "cancel"], [HAVE_LOADER + LOADER_PROMPT + NOT_DETECTED], ""),
                 (["Y", native(self.folder.path("elsewhere/Empty")), native(typed)],
                  [HAVE_LOADER + LOADER_PROMPT + missing, LOADER_PROMPT + DETECTED], native(typed)),
                 (["n", "n"], [HAVE_LOADER + OFFER_INSTALL + LEFT_UNSET, NOT_DETECTED], ""),
                 (["yes", "Yes"], [HAVE_LOADER + OFFER_INSTALL + LEFT_UNSET, NOT_DETECTED], "")]
        for answers, expected, loader in cases:
            with self.subTest(answers=answers):
                # The result carries no version and no allow list: the stored ones stay.
                self.folder.write("program/config.toml",
                                  '[paths]\nModLoaderVersion = "v9"\n'
                                  'DependencyAllowList = ["https://a.example/x.zip"]\n')
                _, lines = self.detect(answers)
                self.assertEqual(lines[3:], walks + expected + [SAVED])
                self.assertEqual(self.stored(), {
                    "ManifestPath": native(self.manifest_folders[1] / "manifest.toml"),
                    "GamePath": native(self.game_root), "ModLoaderPath": loader,
                    "ModLoaderVersion": "v9",
                    "DependencyAllowList": ["https://a.example/x.zip"]})


class ContentIsNoPlaceToSearch(DetectCase):
    def test_neither_walk_enters_the_content_folder_beside_a_game(self):
        studio = "ProgramFiles/Studio/Orvandel"
        x86_game = "ProgramFiles(x86)/Orvandel"
        # (what, entries, the working folder, the game folder, the game walks' roots)
        cases = [
            ("the game found by the walk", [studio + "/ORV.exe", studio + "/Content/Evil/Skelder.exe"],
             "work", studio, ["ProgramFiles"]),
            ("the game root", ["ProgramFiles/Orvandel/ORV.exe",
                               "ProgramFiles/Orvandel/content/Evil/Orvloader.exe"],
             "work", "ProgramFiles/Orvandel", []),
            ("a game executable in other letters", ["ProgramFiles/Other/orv.exe",
                                                   "ProgramFiles/Other/Content/Evil/ORV.exe",
                                                   "ProgramFiles/Other/Content/Evil/Skelder.exe",
                                                   x86_game + "/ORV.exe"],
             "work", x86_game, ["ProgramFiles", "ProgramFiles(x86)"]),
            ("started from the game's Content", [
                "ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Content/Skelder/Skelder.exe"],
             "ProgramFiles/Orvandel/Content", "ProgramFiles/Orvandel", []),
        ]
        for what, entries, cwd, game, game_roots in cases:
            with self.subTest(what):
                self.clear()
                self.make("home/Documents/Orvandel/manifest.toml", *entries)
                _, lines = self.detect(["n", "n"], cwd=self.folder.path(cwd))
                loader_roots = self.loader_roots[:4] + [self.folder.path(cwd) / "Skelder"]
                self.assertEqual(lines, [TITLE, found_manifest(self.manifest_folders[1] / "manifest.toml")]
                                 + [game_walk(self.folder.path(root)) for root in game_roots]
                                 + [found_game(self.folder.path(game))]
                                 + [loader_walk(root) for root in loader_roots]
                                 + [HAVE_LOADER + OFFER_INSTALL + LEFT_UNSET, NOT_DETECTED, SAVED])
                self.assertEqual(self.stored()["GamePath"], native(self.folder.path(game)))
                self.assertEqual(self.stored()["ModLoaderPath"], "")


class BaseFolders(DetectCase):
    def test_a_program_files_folder_that_is_no_absolute_path_gives_nothing(self):
        # The working folder holds what a relative base would find there.
        self.make("home/Documents/Orvandel/manifest.toml", "work/Orvandel/ORV.exe",
                  "work/Orvandel/Skelder.exe", "work/ORV.exe", "work/Skelder.exe")
        pf, pf86 = native(self.pf), native(self.pf86)
        rest = [self.home / "Desktop", self.home / "OneDrive" / "Desktop", self.work / "Skelder"]
        # (environment, game walk roots, loader walk roots as printed)
        cases = [({"ProgramFiles": ""}, ["", pf86]), ({"ProgramFiles": "."}, [".", pf86]),
                 ({"ProgramFiles": "Orvandel", "ProgramFiles(x86)": "."}, ["Orvandel", "."])]
        for env, roots in cases:
            with self.subTest(env=env):
                if WINE and "" in env.values():
                    self.skipTest("cmd removes a variable set to nothing: none is empty "
                                  "under Wine")
                self.folder.config.unlink(missing_ok=True)
                _, lines = self.detect(["n", "n"], env=env)
                self.assertEqual(lines, [TITLE, found_manifest(self.manifest_folders[1] / "manifest.toml")]
                                 + [game_walk(root) for root in roots] + [NO_GAME]
                                 + [loader_walk(root) for root in roots + rest]
                                 + [HAVE_LOADER + OFFER_INSTALL + LEFT_UNSET, FAILED])
                self.assertFalse(self.folder.config.exists() and self.stored()["GamePath"])


    def test_missing_variables_and_home_folder(self):
        self.make("home/Documents/My Games/Orvandel/manifest.toml", "home/Desktop/Skelder.exe")
        pf, pf86 = native(self.pf), native(self.pf86)
        # (environment changes, manifest line, game walk roots, loader walk roots)
        cases = [
            ({"ProgramFiles(x86)": None}, True, [pf, "C:\\Program Files (x86)"],
             [pf, "C:\\Program Files (x86)", self.home / "Desktop"]),
            ({"ProgramFiles": None}, True, ["C:\\Program Files", pf86],
             ["C:\\Program Files", pf86, self.home / "Desktop"]),
            ({"ProgramFiles": ""}, True, ["", pf86], ["", pf86, self.home / "Desktop"]),
            # Without a home folder, the folders under it are left out.
            ({"HOME": None}, False, [pf, pf86], [pf, pf86, self.work / "Skelder"]),
        ]
        for env, manifest, game_roots, loader_roots in cases:
            with self.subTest(env=env):
                if WINE and "" in env.values():
                    self.skipTest("cmd removes a variable set to nothing: none is empty "
                                  "under Wine")
                _, lines = self.detect(["n", "n"], env=env)
                expected = [TITLE, found_manifest(self.manifest_folders[0] / "manifest.toml")
                            if manifest else NO_MANIFEST]
                expected += [game_walk(root) for root in game_roots] + [NO_GAME]
                expected += [loader_walk(root) for root in loader_roots]
                expected += ([found_loader(self.home / "Desktop"), FAILED] if manifest else
                             [HAVE_LOADER + OFFER_INSTALL + LEFT_UNSET, FAILED])
                self.assertEqual(lines, expected)


if __name__ == "__main__":
    unittest.main()
