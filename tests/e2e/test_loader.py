"""The mod loader installer: the first installation from auto-detection (menu "1", then "2") and
the update of menu entry "4", against a local release server."""

import json
import os
import shutil
import tomllib
import unittest
import zipfile

from tarno_e2e import (RULE, WINE, HttpsServer, TarnoTestCase, damage, error, heading, info,
                       make_zip, native, ok, snapshot)

TITLE = heading("Attempting to find paths.")[1]
MENU_TOP = "\x1b[96m" + RULE
RELEASE = "/repos/skelder-loader/skelder/releases/latest"
HAVE_LOADER = "Mod loader (Skelder/Orvloader) not found. Do you have it installed? (y/n): "
OFFER_INSTALL = "Would you like to install the latest version of Skelder? (y/n)"
SAVED = ok("Paths saved!")
LOADER_FILES = [("Skelder.exe", "new loader"), ("lib/", b""), ("lib/core.dll", "core")]


def asset(server, name, path=None):
    return {"name": name, "browser_download_url": server.url(path or "/download/" + name),
            "size": 1}


def settings(text_lines):
    """Settings-file text as the program writes it on this platform: the platform's line end
    (LF, CR LF on Windows), no final line end."""
    return ("\r\n" if WINE else "\n").join(text_lines)


def json_path(path):
    """A test's path as a JSON string's text (no quotes): Windows paths have their backslashes
    escaped."""
    return json.dumps(native(path))[1:-1]


class LoaderCase(TarnoTestCase):
    def setUp(self):
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.install = self.folder.work / "Skelder"

    def env(self):
        return {"TARNO_SKELDER_DOWNLOAD": self.server.url(RELEASE)}

    def release(self, tag, *assets):
        body = {"tag_name": tag, "name": "Skelder " + str(tag), "assets": list(assets)}
        self.server.route_json(RELEASE, body)

    def stored(self):
        with open(self.folder.config, "rb") as f:
            return tomllib.load(f)["paths"]

    def downloads(self):
        return [r.path for r in self.server.requests if r.path != RELEASE]


class FirstInstallation(LoaderCase):
    """No loader anywhere: the user declines typing one and accepts the installation."""

    def setUp(self):
        super().setUp()
        self.manifest = self.folder.home / "Documents" / "My Games" / "Orvandel" / "manifest.toml"
        self.folder.write(self.manifest, "")

    def detect(self):
        result = self.run_tarno(["1", "2", "n", "y", "q"], env=self.env())
        self.assertEqual(result.returncode, 0, result.describe())
        start = result.lines.index(HAVE_LOADER + OFFER_INSTALL
                                   + info("Installing the latest version of Skelder..."))
        return result, result.lines[start + 1:result.lines.index(MENU_TOP, start)]

    def installed_lines(self, name):
        return [info("Downloading " + name + "..."),
                info("Skelder installed to " + native(self.install)),
                info("Skelder automatically configured! Config saved at "
                     + native(self.install / "SkelderConfig.json")),
                SAVED, info("Paths and version saved to TARNO config.")]

    def test_the_first_zip_asset_is_installed_through_redirects(self):
        game = self.folder.program_files / "Orvandel"
        self.folder.write(game / "ORV.exe", "")
        self.server.redirect(RELEASE, self.server.url("/api/release/7"))
        self.server.route_json("/api/release/7", {
            "tag_name": "v1.2.0",
            "assets": [asset(self.server, "notes.txt"), asset(self.server, "Skelder.zip.sig"),
                       asset(self.server, "Skelder-1.2.0.zip", "/redirect/1"),
                       asset(self.server, "Skelder-debug.zip")]})
        self.server.redirect("/redirect/1", self.server.url("/storage/abc"), status=301)
        self.server.route("/storage/abc", make_zip(LOADER_FILES))
        self.server.route("/download/Skelder-debug.zip", make_zip([("Debug.exe", "")]))

        _, lines = self.detect()
        self.assertEqual(lines, self.installed_lines("Skelder-1.2.0.zip")
                         + [info("Mod loader auto-detected."), SAVED])
        self.assertEqual(self.folder.tree(self.install),
                         ["Skelder.exe", "SkelderConfig.json", "lib/", "lib/core.dll"])
        self.assertEqual(self.folder.read_text(self.install / "Skelder.exe"), "new loader")
        self.assertEqual(self.folder.read_bytes(self.install / "SkelderConfig.json"),
                         settings(["{", '    "GameLocation": "' + json_path(game) + '",',
                                   '    "RepositoryLocation": ""', "}"]).encode())
        self.assertEqual(self.stored(), {
            "ManifestPath": native(self.manifest), "GamePath": native(game),
            "ModLoaderPath": native(self.install), "ModLoaderVersion": "v1.2.0",
            "DependencyAllowList": []})
        # Both requests carry the HTTPS client's own User-Agent, not the dependency one.
        for request in self.server.requests:
            self.assertTrue(request.headers["user-agent"].startswith("libcurl/"), request.path)
        self.assertEqual(self.downloads(), ["/api/release/7", "/redirect/1", "/storage/abc"])
        self.assertEqual(self.folder.listdir(self.folder.temp), [])  # the download's file is gone

    def test_a_release_without_a_zip_asset_leaves_the_found_paths_to_be_saved(self):
        game = self.folder.program_files / "Orvandel"
        self.folder.write(game / "ORV.exe", "")
        for assets in ([asset(self.server, "Skelder-1.2.0.ZIP")],
                       [asset(self.server, "Skelder.zip.sha256"),
                        asset(self.server, "Skelder.Zip")],
                       []):
            with self.subTest(assets=[a["name"] for a in assets]):
                self.folder.config.unlink(missing_ok=True)
                self.release("v1.3.0", *assets)
                result, lines = self.detect()
                self.assertEqual(lines, [error("No .zip release found!"),
                                         info("Mod loader not found (optional)."), SAVED])
                self.assertFalse(self.folder.exists(self.install))
                self.assertEqual(self.downloads(), [])
                self.assertEqual(self.stored(), {
                    "ManifestPath": native(self.manifest), "GamePath": native(game),
                    "ModLoaderPath": "", "ModLoaderVersion": "v1.3.0", "DependencyAllowList": []})

    def test_failures_are_reported_and_nothing_is_installed(self):
        game = self.folder.program_files / "Orvandel"
        self.folder.write(game / "ORV.exe", "")
        zip_asset = asset(self.server, "Skelder.zip")
        self.server.route("/download/Skelder.zip", make_zip(LOADER_FILES))
        self.server.route("/download/broken.zip", "<html>moved</html>")
        self.server.route("/download/gone.zip", "gone", status=404)
        self.server.route("/download/busy.zip", "busy", status=503)
        # (release status, release body, the error line's description, the stored version,
        #  an archive was requested)
        cases = [
            (404, {"message": "Not Found"}, "HTTP status 404", "", False),
            (200, {"tag_name": "v2", "assets": [asset(self.server, "gone.zip")]},
             "HTTP status 404", "v2", True),
            (200, {"tag_name": "v2", "assets": [asset(self.server, "busy.zip")]},
             "HTTP status 503", "v2", True),
            (200, {"tag_name": "v2", "assets": [asset(self.server, "broken.zip")]}, None, "v2",
             True),
            (200, {"tag_name": "v3"}, "the release has no assets list", "v3", False),
            (200, {"tag_name": "v3", "assets": {"name": "Skelder.zip"}},
             "the release has no assets list", "v3", False),
            (200, {"tag_name": "v4", "assets": [{"size": 3}, zip_asset]},
             "asset 1 of the release has no name", "v4", False),
            (200, {"tag_name": "v4", "assets": ["Skelder.zip", zip_asset]},
             "asset 1 of the release has no name", "v4", False),
            (200, {"tag_name": "v5", "assets": [{"name": "Skelder.zip"}]},
             "the asset Skelder.zip has no download address", "v5", False),
        ]
        for status, body, description, version, downloaded in cases:
            with self.subTest(body=body):
                self.folder.config.unlink(missing_ok=True)
                self.server.route_json(RELEASE, body, status=status)
                before = len(self.server.requests)
                _, lines = self.detect()
                self.assertEqual(len(lines), (4 if downloaded else 3), lines)
                if description is None:
                    self.assertTrue(lines[-3].startswith(error("Error installing Skelder: ")[:-4]),
                                    lines)
                else:
                    self.assertEqual(lines[-3], error("Error installing Skelder: " + description))
                self.assertEqual(lines[-2:], [info("Mod loader not found (optional)."), SAVED])
                self.assertEqual(len(self.server.requests) - before, 2 if downloaded else 1)
                self.assertFalse(self.folder.exists(self.install))
                self.assertEqual(self.folder.listdir(self.folder.temp), [])
                self.assertEqual(self.stored()["ModLoaderVersion"], version)
                self.assertEqual(self.stored()["ModLoaderPath"], "")

    def test_an_existing_folder_is_extracted_over_and_its_settings_replaced(self):
        self.folder.write(self.folder.program_files / "Orvandel" / "ORV.exe", "")
        # A folder without a loader executable: with one, the walk would find it instead.
        self.folder.write(self.install / "Skelder.old", "old loader")
        self.folder.write(self.install / "mods.txt", "kept")
        self.folder.write(self.install / "SkelderConfig.json",
                          '{"Theme": "dark", "GameLocation": "elsewhere", '
                          '"RepositoryLocation": "r"}')
        self.release("v1.2.0", asset(self.server, "Skelder.zip"))
        self.server.route("/download/Skelder.zip", make_zip(LOADER_FILES))

        _, lines = self.detect()
        self.assertEqual(lines, self.installed_lines("Skelder.zip")
                         + [info("Mod loader auto-detected."), SAVED])
        self.assertEqual(self.folder.read_text(self.install / "Skelder.exe"), "new loader")
        self.assertEqual(self.folder.read_text(self.install / "mods.txt"), "kept")
        self.assertEqual(self.folder.read_text(self.install / "Skelder.old"), "old loader")
        self.assertEqual(self.folder.read_text(self.install / "SkelderConfig.json"),
                         settings(["{", '    "GameLocation": "'
                                   + json_path(self.folder.program_files / "Orvandel") + '",',
                                   '    "RepositoryLocation": ""', "}"]))

    def test_without_a_game_folder_the_installer_still_saves_its_paths(self):
        self.release("v1.2.0", asset(self.server, "Skelder.zip"))
        self.server.route("/download/Skelder.zip", make_zip(LOADER_FILES))
        _, lines = self.detect()
        self.assertEqual(lines, self.installed_lines("Skelder.zip") + [
            error("Auto-detection failed for required paths. Please enter manually.")])
        self.assertEqual(self.folder.read_text(self.install / "SkelderConfig.json"),
                         settings(["{", '    "GameLocation": null,', '    "RepositoryLocation": ""',
                                   "}"]))
        self.assertEqual(self.stored(), {
            "ManifestPath": native(self.manifest), "GamePath": "", "ModLoaderPath": native(self.install),
            "ModLoaderVersion": "v1.2.0", "DependencyAllowList": []})

    def test_the_game_location_is_written_in_pure_ascii(self):
        # Windows names hold neither quotes nor backslashes.
        if WINE:
            name = "Spiele \u2013 \u00d6 \U0001F3AE"
            tail = "\\\\Spiele \\u2013 \\u00d6 \\ud83c\\udfae"
        else:
            name = 'Spiele \u2013 \u00d6 "\U0001F3AE" back\\slash'
            tail = '/Spiele \\u2013 \\u00d6 \\"\\ud83c\\udfae\\" back\\\\slash'
        game = self.folder.program_files / name
        self.folder.write(game / "ORV.exe", "")
        self.release("v1.2.0", asset(self.server, "Skelder.zip"))
        self.server.route("/download/Skelder.zip", make_zip(LOADER_FILES))
        self.detect()
        written = self.folder.read_bytes(self.install / "SkelderConfig.json")
        escaped = json_path(self.folder.program_files) + tail
        self.assertEqual(written, settings(["{", '    "GameLocation": "' + escaped + '",',
                                            '    "RepositoryLocation": ""', "}"]).encode())
        self.assertEqual(json.loads(written)["GameLocation"], native(game))


class Update(LoaderCase):
    """Menu entry "4" with a stored loader folder, a newer release and a yes."""

    def setUp(self):
        super().setUp()
        self.loader = self.folder.path("Games/Skelder")
        self.folder.write(self.loader / "Skelder.exe", "old loader")
        self.folder.write(self.loader / "mods.txt", "kept")
        self.server.route("/download/Skelder-2.0.zip", make_zip(LOADER_FILES))
        self.release("v2.0", asset(self.server, "Skelder-2.0.zip"))

    def store(self):
        self.folder.write("program/config.toml",
                          '[paths]\nManifestPath = "m"\nGamePath = "g"\nModLoaderPath = '
                          + json.dumps(native(self.loader)) + '\nModLoaderVersion = "v1.0"\n'
                          'DependencyAllowList = ["https://a.example/x.zip"]\n')

    def update(self):
        """Menu "4", yes; gives the lines from the loader question to the own release check."""
        self.store()
        result = self.run_tarno(["4", "y", "q"], env=self.env())
        self.assertEqual(result.returncode, 0, result.describe())
        question = "New Skelder version, 2.0, install now? (y/n)"
        start = next((n for n, line in enumerate(result.lines) if line.startswith(question)), None)
        self.assertIsNotNone(start, result.describe())
        end = result.lines.index(info("Checking for TARNO updates..."), start)
        return [result.lines[start][len(question):]] + result.lines[start + 1:end]

    def updated_lines(self, settings_written):
        config = self.loader / "SkelderConfig.json"
        return ([info("Updating Skelder..."), info("Downloading Skelder-2.0.zip..."),
                 info("Skelder updated to v2.0 at " + native(self.loader))]
                + ([info("SkelderConfig.json updated at " + native(config))] if settings_written
                   else []) + [SAVED])

    def test_the_settings_file_keeps_the_loaders_members_and_gains_the_missing_keys(self):
        config = self.loader / "SkelderConfig.json"
        cases = [
            ('{"GameLocation": null, "Theme": "dark", "Mods": {"Enabled": ["a", "b"], '
             '"Empty": {}}, "List": [], "Count": 3, "On": true, "Name": "\u0141\u00f3d\u017a"}',
             ["{", '    "GameLocation": null,', '    "Theme": "dark",', '    "Mods": {',
              '        "Enabled": [', '            "a",', '            "b"', "        ],",
              '        "Empty": {}', "    },", '    "List": [],', '    "Count": 3,',
              '    "On": true,', '    "Name": "\\u0141\\u00f3d\\u017a",',
              '    "RepositoryLocation": ""', "}"]),
            ('{"RepositoryLocation": null, "Other": 1}',
             ["{", '    "RepositoryLocation": null,', '    "Other": 1,', '    "GameLocation": ""',
              "}"]),
            ('{\r\n  "GameLocation": "C:\\\\Games\\\\Orvandel",\r\n'
             '  "RepositoryLocation": "r"\r\n}\r\n',
             ["{", '    "GameLocation": "C:\\\\Games\\\\Orvandel",',
              '    "RepositoryLocation": "r"', "}"]),
            ("{}", ["{", '    "GameLocation": "",', '    "RepositoryLocation": ""', "}"]),
        ]
        for before, after in cases:
            with self.subTest(before=before):
                self.folder.write(config, before)
                self.assertEqual(self.update(), self.updated_lines(True))
                self.assertEqual(self.folder.read_bytes(config), settings(after).encode())
                self.assertEqual(self.folder.read_text(self.loader / "Skelder.exe"), "new loader")
                self.assertEqual(self.folder.read_text(self.loader / "mods.txt"), "kept")
                self.assertEqual(self.stored(), {
                    "ManifestPath": "m", "GamePath": "g", "ModLoaderPath": native(self.loader),
                    "ModLoaderVersion": "v2.0", "DependencyAllowList": ["https://a.example/x.zip"]})

    def test_no_settings_file_is_created(self):
        for what in ("folder present", "folder missing"):
            with self.subTest(what):
                if what == "folder missing":
                    shutil.rmtree(self.loader)
                self.assertEqual(self.update(), self.updated_lines(False))
                self.assertFalse(self.folder.exists(self.loader / "SkelderConfig.json"))
                self.assertEqual(self.folder.read_text(self.loader / "Skelder.exe"), "new loader")
                self.assertEqual(self.stored()["ModLoaderVersion"], "v2.0")

    def test_the_loader_files_are_replaced_whole_or_not_at_all(self):
        os.link(self.loader / "Skelder.exe", self.folder.path("work/old.exe"))
        self.assertEqual(self.update(), self.updated_lines(False))
        # Renamed over, never rewritten in place: the old file's other name keeps the old bytes.
        self.assertEqual(self.folder.read_text(self.loader / "Skelder.exe"), "new loader")
        self.assertEqual(self.folder.read_text("work/old.exe"), "old loader")

        self.folder.write(self.loader / "Skelder.exe", "old loader")
        self.server.route("/download/Skelder-2.0.zip", damage(make_zip(
            [("Skelder.exe", "new loader"), ("lib/core.dll", "core " * 40)],
            compression=zipfile.ZIP_STORED), b"core "))
        before = snapshot(self.loader)
        self.assertEqual(self.update(), [
            info("Updating Skelder..."), info("Downloading Skelder-2.0.zip..."),
            error("Error updating Skelder: Cannot extract lib/core.dll: CRC error"), SAVED])
        self.assertEqual(snapshot(self.loader), before)
        self.assertEqual(self.stored()["ModLoaderVersion"], "v1.0")

    def test_failures_keep_the_stored_version(self):
        config = self.loader / "SkelderConfig.json"
        self.server.route("/download/gone.zip", "gone", status=410)
        # (release assets, settings file text, the lines after "Updating Skelder...",
        #  the loader replaced)
        cases = [
            ([asset(self.server, "Skelder-2.0.ZIP")], None, [error("No .zip release found!")],
             False),
            ([asset(self.server, "gone.zip")], None,
             [info("Downloading gone.zip..."), error("Error updating Skelder: HTTP status 410")],
             False),
            ([asset(self.server, "Skelder-2.0.zip")], "{oops", None, True),
            ([asset(self.server, "Skelder-2.0.zip")], '["GameLocation"]',
             [info("Downloading Skelder-2.0.zip..."),
              info("Skelder updated to v2.0 at " + native(self.loader)),
              error("Error updating Skelder: " + native(config) + " does not hold a JSON object")],
             True),
        ]
        for assets, text, expected, replaced in cases:
            with self.subTest(assets=[a["name"] for a in assets], settings=text):
                self.folder.write(self.loader / "Skelder.exe", "old loader")
                config.unlink(missing_ok=True)
                if text is not None:
                    self.folder.write(config, text)
                self.release("v2.0", *assets)
                lines = self.update()
                self.assertEqual(lines[0], info("Updating Skelder..."))
                if expected is None:
                    self.assertEqual(len(lines), 5, lines)
                    self.assertTrue(lines[3].startswith(error("Error updating Skelder: ")[:-4]))
                else:
                    self.assertEqual(lines[1:-1], expected)
                # The save after a failed update keeps the stored version.
                self.assertEqual(lines[-1], SAVED)
                self.assertEqual(self.stored()["ModLoaderVersion"], "v1.0")
                self.assertEqual(self.folder.read_text(self.loader / "Skelder.exe"),
                                 "new loader" if replaced else "old loader")
                if text is not None:
                    self.assertEqual(self.folder.read_text(config), text)


if __name__ == "__main__":
    unittest.main()
