"""Typed input that must be refused at a path prompt, and stored values that a save must keep."""

import json
import tomllib
import unittest

from tarno_e2e import (HttpsServer, TarnoTestCase, error, heading, info, make_zip, native, ok)

MANIFEST_PROMPT = "Enter path to manifest (or cancel): "
GAME_PROMPT = "Enter game directory (or cancel): "
LOADER_QUESTION = "Use mod loader? (y/n): "
MISSING = error("Path does not exist.")


class TypedPaths(TarnoTestCase):
    def setUp(self):
        self.docs = self.folder.path("home/Docs")
        self.game = self.folder.path("ProgramFiles/Orvandel")
        self.folder.write("home/Docs/manifest.toml", "")
        self.folder.write("ProgramFiles/Orvandel/ORV.exe", "")

    def stored(self):
        with open(self.folder.config, "rb") as f:
            return tomllib.load(f)["paths"]

    def test_a_path_holding_a_nul_does_not_exist(self):
        game_exe = native(self.game / "ORV.exe")
        answers = ["1", "1", native(self.docs) + "\0", native(self.docs) + "\0/elsewhere",
                   native(self.docs), game_exe + "\0", native(self.game) + "\0", "\0",
                   native(self.game), "n", "q"]
        result = self.run_tarno(answers)
        self.assertLinesInOrder(result, [
            "Choose option: " + MANIFEST_PROMPT + MISSING, MANIFEST_PROMPT + MISSING,
            MANIFEST_PROMPT + GAME_PROMPT + MISSING, GAME_PROMPT + MISSING, GAME_PROMPT + MISSING,
            GAME_PROMPT + LOADER_QUESTION + ok("Paths saved!")], contiguous=True)
        self.assertEqual(self.stored()["ManifestPath"], native(self.docs / "manifest.toml"))
        self.assertEqual(self.stored()["GamePath"], native(self.game))

    def test_a_line_of_a_hundred_megabytes_is_answered_and_the_prompt_shown_again(self):
        line = (native(self.docs) + "/") * (100_000_000 // (len(native(self.docs)) + 1))
        answers = ("1\n1\n" + line + "\n" + native(self.docs) + "\n" + native(self.game)
                   + "\nn\nq\n").encode()
        result = self.run_tarno(answers, timeout=120)
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertLinesInOrder(result, [
            "Choose option: " + MANIFEST_PROMPT + MISSING,
            MANIFEST_PROMPT + GAME_PROMPT + LOADER_QUESTION + ok("Paths saved!")], contiguous=True)


class StoredValues(TarnoTestCase):
    def test_an_accepted_link_keeps_every_stored_item_of_the_allow_list(self):
        server = HttpsServer().start()
        self.addCleanup(server.stop)
        game = self.folder.path("ProgramFiles/Orvandel")
        link = server.url("/lib.zip")
        server.route("/lib.zip", make_zip([("Lib/", b""), ("Lib/mod.toml", 'name = "Lib"')]))
        self.folder.write(game / "Content/Base/mod.toml", 'name = "Base"')
        self.folder.write(game / "Content/Base/tarno.toml",
                          "dependencies = [{ name = 'Lib', link = " + json.dumps(link) + " }]")
        self.folder.write("program/config.toml", (
            "[paths]\nManifestPath = {}\nGamePath = {}\nModLoaderVersion = 2\n"
            "DependencyAllowList = [\"https://kept.example/one.zip\", 7]\n").format(
            json.dumps(native(game / "manifest.toml")), json.dumps(native(game))))
        result = self.run_tarno(["2", "y", "q"])
        wrong_kind = error("Config value 'ModLoaderVersion' is not a text; it counts as not set.")
        reported = error("Error reading config: item 2 of 'DependencyAllowList' is not a text; "
                         "it is left out of the allow list.")
        self.assertLinesInOrder(result, [
            "Choose an option: " + wrong_kind, reported,
            "Dependency 'Lib' URL '" + link + "' is not in your allowlist. Add and install? (y/n): "
            + ok("Paths saved!"),
            info("Downloading mod from " + link + "..."),
            ok("Installed 'Lib' into folder 'Lib'")], contiguous=False)
        # Reported by the load of the menu entry; the save that follows says nothing of them.
        self.assertEqual(result.stdout.count("is not a text"), 2, result.describe())
        with open(self.folder.config, "rb") as f:
            stored = tomllib.load(f)["paths"]
        self.assertEqual(stored["DependencyAllowList"], ["https://kept.example/one.zip", link, 7])
        self.assertEqual(stored["ModLoaderVersion"], 2)
        self.assertEqual(stored["GamePath"], native(game))


if __name__ == "__main__":
    unittest.main()
