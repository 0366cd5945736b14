"""Auto-detection in Steam's libraries: the game in any library, the manifest in a Proton prefix.

On Linux the Steam folders are those under the home folder; under Wine the test names Steam's
folder in the registry of a Wine prefix of its own, so that no other test, sharing the common
prefix, ever sees the value."""

import os
import shutil
import unittest

from tarno_e2e import WINE, native, own_wine_prefix, reg
from test_detect import DetectCase


def setUpModule():
    own_wine_prefix()


HKCU = r"HKCU\Software\Valve\Steam"
HKLM = r"HKLM\SOFTWARE\WOW6432Node\Valve\Steam"


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def current_layout(libraries):
    blocks = "".join('\t"%d"\n\t{\n\t\t"path"\t\t%s\n\t\t"label"\t\t""\n'
                     '\t\t"apps"\n\t\t{\n\t\t\t"228980"\t\t"29212173"\n\t\t}\n\t}\n'
                     % (n, quoted(native(path))) for n, path in enumerate(libraries))
    return '"libraryfolders"\n{\n\t"contentstatsid"\t\t"-4711"\n' + blocks + "}\n"


def old_layout(libraries):
    lines = "".join('\t"%d"\t\t%s\n' % (n, quoted(native(path)))
                    for n, path in enumerate(libraries, 1))
    return '"LibraryFolders"\n{\n\t"TimeNextStatsReport"\t\t"1700000000"\n' + lines + "}\n"


def truncated(libraries):
    return current_layout(libraries)[:-12]


class SteamCase(DetectCase):
    def setUp(self):
        super().setUp()
        # The Steam folder that the platform's first source names.
        self.steam = (self.folder.path("Steam Folder") if WINE
                      else self.home / ".local" / "share" / "Steam")
        self.libraries = self.folder.path("Libraries")

    def clear(self):
        super().clear()
        for name in ("Steam Folder", "Libraries", "Other Steam"):
            shutil.rmtree(self.folder.path(name), ignore_errors=True)
        if WINE:
            reg("delete", HKCU, "/f")
            reg("delete", HKLM, "/f")

    def register(self, key, name, folder, slashes="/"):
        """Names Steam's folder in the registry as Steam writes it, with forward slashes."""
        self.assertEqual(reg("add", key, "/v", name, "/t", "REG_SZ", "/d",
                             native(folder).replace("\\", slashes), "/f"), 0)

    def make_steam(self, folder, library_file=None):
        (folder / "steamapps").mkdir(parents=True, exist_ok=True)
        if library_file is not None:
            (folder / "steamapps" / "libraryfolders.vdf").write_text(library_file)
        if WINE and folder == self.steam:
            self.register(HKCU, "SteamPath", folder)

    def make_game(self, library, name="Orvandel"):
        game = library / "steamapps" / "common" / name
        game.mkdir(parents=True)
        (game / "ORV.exe").write_bytes(b"")
        return game

    def make_proton_manifest(self, library, app="1149460", folder=("My Games", "Orvandel")):
        documents = (library / "steamapps" / "compatdata" / app / "pfx" / "drive_c" / "users"
                     / "steamuser" / "Documents")
        manifest = documents.joinpath(*folder, "manifest.toml")
        manifest.parent.mkdir(parents=True)
        manifest.write_bytes(b"")
        return manifest


class Libraries(SteamCase):
    def test_every_library_in_order(self):
        second, third = self.libraries / "Second", self.libraries / "Third"
        missing = self.libraries / "Missing"
        # (what, library file or None, libraries holding the game, the winner's index in
        #  [Steam folder, second, third] or None, whether the second library is read); the
        #  second library's Proton prefix holds the manifest.
        cases = [
            ("current layout: the game in a second library, after one that does not exist",
             current_layout([self.steam, missing, second]), [1], 1, True),
            ("old layout", old_layout([missing, second]), [1], 1, True),
            ("the Steam folder itself comes first, listed or not",
             old_layout([second]), [0, 1], 0, True),
            ("libraries in the file's order", current_layout([self.steam, third, second]),
             [1, 2], 2, True),
            ("no library file: the Steam folder is the one library", None, [0], 0, False),
            ("a broken library file: the Steam folder is still a library",
             truncated([self.steam, second]), [0, 1], 0, False),
            ("a broken library file is passed over: the walk runs as before",
             truncated([self.steam, second]), [1], None, False),
            ("an empty library file", "", [1], None, False),
        ]
        for what, library_file, holding, winner, second_read in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe")
                self.make_steam(self.steam, library_file)
                folders = [self.steam, second, third]
                games = {i: self.make_game(folders[i]) for i in holding}
                manifest = self.make_proton_manifest(second)
                _, lines = self.detect()
                self.expect(lines, manifest if second_read else None,
                            games[winner] if winner is not None else None)

    def test_the_manifest_in_a_proton_prefix(self):
        other = self.libraries / "Other"
        # (what, manifests made as (library, app, sub-folders), the one found or None)
        my_games, plain = ("My Games", "Orvandel"), ("Orvandel",)
        cases = [
            ("under My Games first", [(other, "20", plain), (other, "20", my_games)], 1),
            ("the plain Documents folder", [(other, "20", plain)], 0),
            ("the Steam folder's prefixes before another library's",
             [(other, "1", my_games), (self.steam, "99", plain)], 1),
            ("not in another game's folder", [(other, "5", ("My Games", "Other"))], None),
        ]
        for what, manifests, expected in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe")
                self.make_steam(self.steam, current_layout([self.steam, other]))
                made = [self.make_proton_manifest(*m) for m in manifests]
                _, lines = self.detect()
                self.expect(lines, made[expected] if expected is not None else None,
                            self.game_root)

    def test_the_fixed_locations_come_first(self):
        self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe",
                  "home/Documents/Orvandel/manifest.toml")
        self.make_steam(self.steam, current_layout([self.steam]))
        self.make_game(self.steam)
        self.make_proton_manifest(self.steam)
        _, lines = self.detect()
        self.expect(lines, self.manifest_folders[1] / "manifest.toml", self.game_root)


class SteamFolders(SteamCase):
    @unittest.skipIf(WINE, "the home folder's Steam folders are Linux's")
    def test_the_home_folders_in_order(self):
        dot_steam = self.home / ".steam" / "steam"
        flatpak = self.home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"
        other = self.folder.path("Other Steam")
        # (what, Steam folders made, the one whose game is found)
        cases = [
            ("~/.steam/steam first", [dot_steam, self.steam, flatpak], 0),
            ("then ~/.local/share/Steam", [self.steam, flatpak], 0),
            ("then the Flatpak one", [flatpak], 0),
        ]
        for what, folders, winner in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                games = []
                for folder in folders:
                    self.make_steam(folder)
                    games.append(self.make_game(folder))
                _, lines = self.detect()
                self.expect(lines, self.manifest_folders[0] / "manifest.toml", games[winner])
        with self.subTest("~/.steam/steam as the link to the real folder, which lists another"):
            self.clear()
            self.make("ProgramFiles/Orvandel/Skelder.exe",
                      "home/Documents/My Games/Orvandel/manifest.toml")
            self.make_steam(self.steam, current_layout([self.steam, other]))
            dot_steam.parent.mkdir(parents=True)
            dot_steam.symlink_to(self.steam, target_is_directory=True)
            game = self.make_game(other)
            _, lines = self.detect()
            self.expect(lines, self.manifest_folders[0] / "manifest.toml", game)

    @unittest.skipUnless(WINE, "the registry is Windows'")
    def test_the_registry_values_in_order(self):
        other = self.folder.path("Other Steam")
        # (what, registry values as (key, name, folder), the folder whose game is found)
        cases = [
            ("the user's SteamPath", [(HKCU, "SteamPath", self.steam)], self.steam),
            ("the user's SteamPath before the machine's InstallPath",
             [(HKCU, "SteamPath", self.steam), (HKLM, "InstallPath", other)], self.steam),
            ("the machine's InstallPath without the user's",
             [(HKLM, "InstallPath", other)], other),
            ("an empty SteamPath counts as none",
             [(HKCU, "SteamPath", None), (HKLM, "InstallPath", other)], other),
            ("nothing registered", [], None),
        ]
        for what, values, winner in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                for folder in (self.steam, other):
                    (folder / "steamapps").mkdir(parents=True)
                    self.make_game(folder)
                for key, name, folder in values:
                    if folder is None:
                        self.assertEqual(reg("add", key, "/v", name, "/t", "REG_SZ", "/d", "",
                                             "/f"), 0)
                    else:
                        self.register(key, name, folder, "/" if key == HKCU else "\\")
                _, lines = self.detect()
                game = winner / "steamapps" / "common" / "Orvandel" if winner else None
                self.expect(lines, self.manifest_folders[0] / "manifest.toml", game)

    @unittest.skipUnless(WINE, "the registry is Windows'")
    def test_a_library_on_another_drive(self):
        # A second drive letter for a folder of the test, as D:\SteamLibrary would be.
        drive = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "t:")
        library = self.folder.path("Libraries/On T")
        library.mkdir(parents=True)
        os.symlink(library, drive)
        self.addCleanup(os.unlink, drive)
        self.make("ProgramFiles/Orvandel/Skelder.exe")
        self.make_steam(self.steam, '"libraryfolders" { "0" { "path" %s } "1" { "path" "T:\\\\" } }'
                        % quoted(native(self.steam)))
        self.make_game(library)
        self.make_proton_manifest(library)
        _, lines = self.detect()
        self.expect(lines, "T:\\steamapps\\compatdata\\1149460\\pfx\\drive_c\\users\\steamuser"
                    "\\Documents\\My Games\\Orvandel\\manifest.toml",
                    "T:\\steamapps\\common\\Orvandel")


if __name__ == "__main__":
    unittest.main()
