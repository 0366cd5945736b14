"""Auto-detection in the other game stores' data: GOG's registry entries and the Epic launcher's
manifests (Windows), Heroic's lists of installed games and its Wine prefixes (Linux, and
%APPDATA%\\heroic on Windows), Lutris' database of games (Linux), in that order after Steam and
before the walks.

Under Wine the registry values are set with "reg add" in a Wine prefix of the module's own, so
that no other test, sharing the common prefix, ever sees them."""

import json
import shutil
import sqlite3
import unittest

from tarno_e2e import WINE, native, own_wine_prefix, reg, snapshot
from test_detect import DetectCase


def setUpModule():
    own_wine_prefix()


GOG_KEYS = [r"HKLM\SOFTWARE\WOW6432Node\GOG.com\Games", r"HKLM\SOFTWARE\GOG.com\Games"]
EPIC_KEY = r"HKCU\SOFTWARE\Epic Games\EpicGamesLauncher"


def gog_list(*install_paths):
    """Heroic's gog_store/installed.json."""
    return json.dumps({"installed": [
        {"platform": "windows", "executable": "", "install_path": native(path),
         "install_size": "17.4 GiB", "is_dlc": False, "version": "1.4.2",
         "appName": str(1207664640 + n), "installedWithDLCs": False, "language": "en-US",
         "versionEtag": "", "buildId": "57810032219437615"}
        for n, path in enumerate(install_paths)]}, indent=2)


def legendary_list(**install_paths):
    """legendary's installed.json as Heroic keeps it: one member per app."""
    return json.dumps({app: {
        "app_name": app, "base_urls": [], "can_run_offline": True, "egl_guid": "",
        "executable": "ORV.exe", "install_path": native(path), "install_size": 18734219776,
        "install_tags": [], "is_dlc": False, "launch_parameters": "", "manifest_path": None,
        "needs_verification": False, "platform": "Windows", "prereq_info": None,
        "requires_ot": False, "save_path": None, "title": "Orvandel", "version": "1.4.2"}
        for app, path in install_paths.items()}, indent=4)


def game_settings(app, prefix):
    """Heroic's GamesConfig/<app>.json."""
    return json.dumps({app: {
        "autoInstallDxvk": True, "enableEsync": True, "language": "", "nvidiaPrime": False,
        "showFps": False, "targetExe": "", "useGameMode": False, "winePrefix": native(prefix),
        "wineVersion": {"bin": "/usr/bin/wine", "name": "Wine Default - wine-8.0",
                        "type": "wine"}},
        "version": "v0", "explicit": True}, indent=2)


def epic_item(install_location, launch_executable="ORV.exe"):
    """One of the Epic launcher's .item manifests."""
    return json.dumps({
        "FormatVersion": 0, "bIsIncompleteInstall": False, "LaunchCommand": "",
        "LaunchExecutable": launch_executable,
        "ManifestLocation": "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\Pending",
        "bIsApplication": True, "bIsExecutable": True, "AppName": "7c1f4e2a9b3d4f0c",
        "DisplayName": "Orvandel", "InstallationGuid": "4B1E0C7A44D3A9F2E0B6C1D89A7F3E21",
        "InstallLocation": native(install_location), "InstallTags": [], "InstallSize": 1,
        "MandatoryAppFolderName": "Orvandel", "OwnershipToken": "false"}, indent="\t")


LUTRIS_TABLES = """
CREATE TABLE games (id INTEGER PRIMARY KEY, name TEXT, slug TEXT, installer_slug TEXT,
    parent_slug TEXT, platform TEXT, runner TEXT, executable TEXT, directory TEXT,
    updated DATETIME, lastplayed INTEGER, installed INTEGER, installed_at INTEGER, year INTEGER,
    configpath TEXT, has_custom_banner INTEGER, has_custom_icon INTEGER,
    has_custom_coverart_big INTEGER, playtime REAL, hidden INTEGER, service TEXT,
    service_id TEXT, discord_id TEXT);
CREATE TABLE sources (id INTEGER PRIMARY KEY, uri TEXT UNIQUE);
CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT UNIQUE);
CREATE TABLE games_categories (game_id INTEGER, category_id INTEGER);
"""


def lutris_database(path, *directories, tables=LUTRIS_TABLES):
    """Lutris' pga.db with one installed Wine game per folder, in a rollback journal as Lutris
    keeps it."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with sqlite3.connect(path) as db:
        db.executescript(tables)
        for n, directory in enumerate(directories, 1):
            db.execute("INSERT INTO games (name, slug, runner, platform, directory, installed,"
                       " installed_at, configpath, hidden) VALUES"
                       " ('Orvandel', ?, 'wine', 'Windows', ?, 1, 1700000000, ?, 0)",
                       ("orvandel-%d" % n, str(directory), "orvandel-%d-1700000000" % n))
    db.close()


class StoreCase(DetectCase):
    def setUp(self):
        super().setUp()
        self.games = self.folder.path("Games")
        self.data = self.folder.path("Store data")
        self.config_heroic = self.home / ".config" / "heroic"
        self.flatpak_heroic = (self.home / ".var" / "app" / "com.heroicgameslauncher.hgl"
                               / "config" / "heroic")

    def clear(self):
        super().clear()
        for folder in (self.games, self.data, self.folder.path("Prefixes"),
                       self.folder.path("ProgramData"), self.folder.path("AppData")):
            shutil.rmtree(folder, ignore_errors=True)
        if WINE:
            for key in GOG_KEYS + [EPIC_KEY]:
                reg("delete", key, "/f")

    def make_game(self, name):
        game = self.games / name
        game.mkdir(parents=True)
        (game / "ORV.exe").write_bytes(b"")
        return game

    def write(self, path, text):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


@unittest.skipIf(WINE, "Heroic's folders under the home folder are Linux's")
class HeroicOnLinux(StoreCase):
    def test_the_game_in_heroics_lists(self):
        # (what, {list file: text}, the game found by name or None)
        def cases():
            a, b, c = (self.games / name for name in ("A", "B", "C"))
            gog, epic = ("gog_store", "installed.json"), ("legendaryConfig", "legendary",
                                                         "installed.json")
            config, flatpak = self.config_heroic, self.flatpak_heroic
            return [
                ("a GOG game", {config.joinpath(*gog): gog_list(self.games / "Other", a)}, "A"),
                ("an Epic game", {config.joinpath(*epic): legendary_list(Orvandel=b)}, "B"),
                ("the GOG list before the Epic one",
                 {config.joinpath(*gog): gog_list(c), config.joinpath(*epic):
                  legendary_list(Orvandel=b)}, "C"),
                ("~/.config before Flatpak's folder",
                 {flatpak.joinpath(*gog): gog_list(a), config.joinpath(*epic):
                  legendary_list(Orvandel=b)}, "B"),
                ("Flatpak's folder", {flatpak.joinpath(*epic): legendary_list(Orvandel=c)}, "C"),
                ("lists that are broken or name no game folder are passed over: the walks run",
                 {config.joinpath(*gog): '{"installed": [', config.joinpath(*epic):
                  legendary_list(Orvandel=a / "ORV.exe", Other="../Games/A"),
                  flatpak.joinpath(*gog): "[" * 300 + "]" * 300}, None),
            ]
        for what, files, expected in cases():
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                for name in ("A", "B", "C"):
                    self.make_game(name)
                (self.games / "Other").mkdir()
                for path, text in files.items():
                    self.write(path, text)
                before = snapshot(self.home)
                _, lines = self.detect()
                self.expect(lines, self.manifest_folders[0] / "manifest.toml",
                            self.games / expected if expected else None)
                self.assertEqual(snapshot(self.home), before)

    def test_steam_first_then_heroic_then_the_walks(self):
        steam_game = self.home / ".local" / "share" / "Steam" / "steamapps" / "common" / "Orvandel"
        # (what, whether Steam holds the game too); the walk would find one under program files
        for what, in_steam in [("Steam before Heroic", True), ("Heroic before the walks", False)]:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml",
                          "ProgramFiles/Studio/Orvandel/ORV.exe")
                if in_steam:
                    self.make("home/.local/share/Steam/steamapps/common/Orvandel/ORV.exe")
                heroic = self.make_game("Heroic")
                self.write(self.config_heroic / "gog_store" / "installed.json", gog_list(heroic))
                _, lines = self.detect()
                self.expect(lines, self.manifest_folders[0] / "manifest.toml",
                            steam_game if in_steam else heroic)

    def test_the_manifest_in_heroics_wine_prefixes(self):
        prefixes = self.folder.path("Prefixes")

        def manifest(prefix, user, *folder):
            path = (prefixes / prefix).joinpath("drive_c", "users", user, "Documents", *folder,
                                                "manifest.toml")
            self.write(path, "")
            return path

        # (what, manifests made, settings files as (Heroic folder, app, prefix), the manifest
        #  found by its index or None)
        cases = [
            ("My Games first", [("Orvandel", "deck", "Orvandel"),
                                ("Orvandel", "deck", "My Games", "Orvandel")],
             [(self.config_heroic, "Orvandel", "Orvandel")], 1),
            ("settings files in name order, ~/.config before Flatpak",
             [("Second", "deck", "Orvandel"), ("First", "steamuser", "Orvandel"),
              ("Flatpak", "deck", "Orvandel")],
             [(self.flatpak_heroic, "0", "Flatpak"), (self.config_heroic, "b", "Second"),
              (self.config_heroic, "a", "First")], 1),
            ("another game's folder is none", [("Other", "deck", "My Games", "Other")],
             [(self.config_heroic, "Other", "Other")], None),
        ]
        for what, manifests, settings, expected in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe")
                made = [manifest(*m) for m in manifests]
                for heroic, app, prefix in settings:
                    self.write(heroic / "GamesConfig" / (app + ".json"),
                               game_settings(app, prefixes / prefix))
                _, lines = self.detect()
                self.expect(lines, made[expected] if expected is not None else None,
                            self.game_root)

        with self.subTest("the fixed folders and Steam's prefixes come first"):
            self.clear()
            self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe")
            steam = manifest(self.home / ".local" / "share" / "Steam" / "steamapps" / "compatdata"
                             / "1" / "pfx", "steamuser", "Orvandel")
            manifest("Heroic", "deck", "Orvandel")
            self.write(self.config_heroic / "GamesConfig" / "Orvandel.json",
                       game_settings("Orvandel", prefixes / "Heroic"))
            _, lines = self.detect()
            self.expect(lines, steam, self.game_root)
            self.make("home/Documents/Orvandel/manifest.toml")
            _, lines = self.detect()
            self.expect(lines, self.manifest_folders[1] / "manifest.toml", self.game_root)


@unittest.skipIf(WINE, "Lutris is Linux's")
class LutrisOnLinux(StoreCase):
    def setUp(self):
        super().setUp()
        self.database = self.home / ".local" / "share" / "lutris" / "pga.db"

    def test_the_game_in_lutris_database(self):
        inside = ("orvandel", "drive_c", "GOG Games", "Orvandel")
        # (what, the database's folders below Games or its bytes, the game found or None)
        cases = [
            ("a game installed inside its Wine prefix", ["other", "/".join(inside)],
             "/".join(inside)),
            ("the first of two", ["plain", "/".join(inside)], "plain"),
            ("folders that hold no game, one relative to the working folder",
             ["other", "../Games/plain", "plain/ORV.exe"], None),
            ("a damaged database", b"SQLite format 3\0" + b"\xff" * 4000, None),
            ("a database of another layout", "CREATE TABLE games (id INTEGER, path TEXT);", None),
        ]
        for what, content, expected in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                self.make_game("plain")
                self.make_game("/".join(inside))
                (self.games / "other").mkdir()
                if isinstance(content, bytes):
                    self.write(self.database, "")
                    self.database.write_bytes(content)
                elif isinstance(content, str):
                    lutris_database(self.database, tables=content)
                else:
                    lutris_database(self.database, *[name if name.startswith("..")
                                                     else self.games / name for name in content])
                before = snapshot(self.database.parent)
                _, lines = self.detect()
                self.expect(lines, self.manifest_folders[0] / "manifest.toml",
                            self.games / expected if expected else None)
                self.assertEqual(snapshot(self.database.parent), before)

    def test_heroic_first_then_lutris_then_the_walks(self):
        self.make("ProgramFiles/Orvandel/Skelder.exe",
                  "home/Documents/My Games/Orvandel/manifest.toml",
                  "ProgramFiles/Studio/Orvandel/ORV.exe")
        heroic, lutris = self.make_game("Heroic"), self.make_game("Lutris")
        lutris_database(self.database, lutris)
        self.write(self.config_heroic / "gog_store" / "installed.json", gog_list(heroic))
        _, lines = self.detect()
        self.expect(lines, self.manifest_folders[0] / "manifest.toml", heroic)
        shutil.rmtree(self.config_heroic)
        _, lines = self.detect()
        self.expect(lines, self.manifest_folders[0] / "manifest.toml", lutris)

    def test_the_manifest_in_a_games_wine_prefix(self):
        self.make("ProgramFiles/Orvandel/ORV.exe", "ProgramFiles/Orvandel/Skelder.exe")
        documents = self.games / "orvandel" / "drive_c" / "users" / "player" / "Documents"
        self.write(documents / "My Games" / "Other" / "manifest.toml", "")
        lutris_database(self.database, self.games / "orvandel" / "drive_c" / "GOG Games" / "Orv")
        _, lines = self.detect()
        self.expect(lines, None, self.game_root)
        manifest = documents / "Orvandel" / "manifest.toml"
        self.write(manifest, "")
        _, lines = self.detect()
        self.expect(lines, manifest, self.game_root)
        # Heroic's prefixes come first.
        prefix = self.folder.path("Prefixes/Heroic")
        heroic = (prefix / "drive_c" / "users" / "deck" / "Documents" / "Orvandel"
                  / "manifest.toml")
        self.write(heroic, "")
        self.write(self.config_heroic / "GamesConfig" / "Orvandel.json",
                   game_settings("Orvandel", prefix))
        self.folder.config.unlink()
        _, lines = self.detect()
        self.expect(lines, heroic, self.game_root)

    def test_a_locked_database_is_passed_over(self):
        self.make("ProgramFiles/Orvandel/Skelder.exe",
                  "home/Documents/My Games/Orvandel/manifest.toml")
        lutris_database(self.database, self.make_game("Lutris"))
        # Lutris in the middle of writing: no reader gets in until it is done.
        writer = sqlite3.connect(self.database, isolation_level=None)
        self.addCleanup(writer.close)
        writer.execute("BEGIN EXCLUSIVE")
        writer.execute("UPDATE games SET lastplayed = 1700000001")
        _, lines = self.detect()
        self.expect(lines, self.manifest_folders[0] / "manifest.toml", None)
        writer.execute("ROLLBACK")


@unittest.skipUnless(WINE, "the registry and the launchers' folders are Windows'")
class StoresOnWindows(StoreCase):
    def add_gog(self, key, game_id, value, kind="REG_SZ"):
        self.assertEqual(reg("add", key + "\\" + game_id, "/v", "path", "/t", kind, "/d",
                             value, "/f"), 0)
        self.assertEqual(reg("add", key + "\\" + game_id, "/v", "gameName", "/t", "REG_SZ",
                             "/d", "Orvandel", "/f"), 0)

    def test_gogs_registry_entries(self):
        wow, plain = GOG_KEYS
        a, b = native(self.games / "A"), native(self.games / "B")
        # (what, entries as (key, subkey, path value, value type), the game found or None)
        cases = [
            ("an entry of the 32-bit view on 64-bit Windows", [(wow, "1207664643", a, "REG_SZ")],
             "A"),
            ("the key of 32-bit Windows", [(plain, "1207664643", b, "REG_SZ")], "B"),
            ("subkeys in the registry's order",
             [(wow, "1207664643", native(self.games / "Other"), "REG_SZ"),
              (wow, "1423049311", b, "REG_SZ"), (wow, "1802740999", a, "REG_SZ")], "B"),
            ("the 32-bit view's entries first",
             [(plain, "1000000000", b, "REG_SZ"), (wow, "1999999999", a, "REG_SZ")], "A"),
            ("an expandable text, expanded",
             [(wow, "1207664643", "%ProgramFiles%\\..\\Games\\B", "REG_EXPAND_SZ")], "B"),
            ("a number, a list of texts, a relative path and a file's are passed over",
             [(wow, "1", "0x1", "REG_DWORD"), (wow, "2", a, "REG_MULTI_SZ"),
              (wow, "3", "..\\Games\\A", "REG_SZ"), (wow, "4", a + "\\ORV.exe", "REG_SZ")],
             None),
        ]
        for what, entries, expected in cases:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                for name in ("A", "B"):
                    self.make_game(name)
                (self.games / "Other").mkdir()
                for key, game_id, value, kind in entries:
                    self.add_gog(key, game_id, value, kind)
                _, lines = self.detect()
                self.expect(lines, self.manifest_folders[0] / "manifest.toml",
                            self.games / expected if expected else None)

    def test_the_epic_launchers_manifests(self):
        registered = self.data / "Epic" / "EpicGamesLauncher" / "Data"
        program_data = self.folder.path("ProgramData")
        default = program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests"
        # (what, AppDataPath or None, .item files as (folder, name, text), the game found)
        def cases():
            a, b, nested = self.games / "A", self.games / "B", self.games / "Nested"
            return [
                ("the folder that the registry names", registered,
                 [(registered / "Manifests", "4B1E.item", epic_item(a)),
                  (default, "0000.item", epic_item(b))], "A"),
                ("without it, the one under ProgramData", None,
                 [(default, "4B1E.item", epic_item(b))], "B"),
                ("items in name order, a broken one passed over", registered,
                 [(registered / "Manifests", "C.item", epic_item(a)),
                  (registered / "Manifests", "A.item", '{"InstallLocation": '),
                  (registered / "Manifests", "B.item", epic_item(nested, "Bin/Win64/ORV.exe"))],
                 "Nested/Bin/Win64"),
                ("an item of another game", registered,
                 [(registered / "Manifests", "A.item", epic_item(self.games / "Other",
                                                                  "Other.exe"))], None),
            ]
        for what, app_data_path, items, expected in cases():
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml")
                for name in ("A", "B", "Nested/Bin/Win64"):
                    self.make_game(name)
                (self.games / "Other").mkdir()
                if app_data_path:
                    # As the launcher writes it: with a separator at the end.
                    self.assertEqual(reg("add", EPIC_KEY, "/v", "AppDataPath", "/t", "REG_SZ",
                                         "/d", native(app_data_path) + "\\", "/f"), 0)
                for folder, name, text in items:
                    self.write(folder / name, text)
                before = snapshot(self.data), snapshot(program_data)
                _, lines = self.detect(env={"ProgramData": program_data})
                self.expect(lines, self.manifest_folders[0] / "manifest.toml",
                            self.games / expected if expected else None)
                self.assertEqual((snapshot(self.data), snapshot(program_data)), before)

    def test_heroic_under_appdata(self):
        app_data = self.folder.path("AppData/Roaming")
        self.make("ProgramFiles/Orvandel/Skelder.exe",
                  "home/Documents/My Games/Orvandel/manifest.toml")
        game = self.make_game("Heroic")
        self.write(app_data / "heroic" / "legendaryConfig" / "legendary" / "installed.json",
                   legendary_list(Orvandel=game))
        _, lines = self.detect(env={"APPDATA": app_data})
        self.expect(lines, self.manifest_folders[0] / "manifest.toml", game)

    def test_gog_then_epic_then_heroic(self):
        app_data = self.folder.path("AppData/Roaming")
        registered = self.data / "Epic"
        # (what, the stores that hold a game of their own, the one found)
        for what, stores, expected in [("GOG before Epic", ("GOG", "Epic", "Heroic"), "GOG"),
                                       ("Epic before Heroic", ("Epic", "Heroic"), "Epic"),
                                       ("Heroic before the walks", ("Heroic",), "Heroic")]:
            with self.subTest(what):
                self.clear()
                self.make("ProgramFiles/Orvandel/Skelder.exe",
                          "home/Documents/My Games/Orvandel/manifest.toml",
                          "ProgramFiles/Studio/Orvandel/ORV.exe")
                games = {store: self.make_game(store) for store in stores}
                if "GOG" in games:
                    self.add_gog(GOG_KEYS[0], "1207664643", native(games["GOG"]))
                if "Epic" in games:
                    self.assertEqual(reg("add", EPIC_KEY, "/v", "AppDataPath", "/t", "REG_SZ",
                                         "/d", native(registered), "/f"), 0)
                    self.write(registered / "Manifests" / "A.item", epic_item(games["Epic"]))
                if "Heroic" in games:
                    self.write(app_data / "heroic" / "gog_store" / "installed.json",
                               gog_list(games["Heroic"]))
                _, lines = self.detect(env={"APPDATA": app_data})
                self.expect(lines, self.manifest_folders[0] / "manifest.toml", games[expected])


if __name__ == "__main__":
    unittest.main()
