"""The path dialogue's manual entry: validated prompts, cancel, and what is saved."""

import tomllib
import unittest

from tarno_e2e import TarnoTestCase, error, heading, native, ok

MANIFEST_PROMPT = "Enter path to manifest (or cancel): "
GAME_PROMPT = "Enter game directory (or cancel): "
LOADER_QUESTION = "Use mod loader? (y/n): "
LOADER_PROMPT = "Enter mod loader directory (or cancel): "


class ManualEntry(TarnoTestCase):
    def setUp(self):
        self.docs = self.folder.path("home/Docs")
        self.game = self.folder.path("ProgramFiles/Orvandel")
        self.loader = self.folder.path("work/Loader")
        self.folder.write("home/Docs/manifest.toml", "")
        self.folder.write("ProgramFiles/Orvandel/ORV.exe", "")
        self.folder.write("work/Loader/Orvloader.exe", "")

    def stored(self):
        with open(self.folder.config, "rb") as f:
            return tomllib.load(f)["paths"]

    def test_the_three_folders_are_checked_and_saved_in_absolute_form(self):
        answers = ["1", "1", "", native(self.docs / "manifest.toml"), '"' + native(self.docs) + '"',
                   native(self.docs) + "/./", native(self.game), "y",
                   native(self.folder.path("work")), "Loader", "q"]
        result = self.run_tarno(answers, cwd=self.folder.path("work"))
        self.assertLinesInOrder(result, ["Choose an option: ", heading("Path Setup")[1],
            "1. Enter paths manually", "2. Auto-detect paths",
            "Choose option: " + MANIFEST_PROMPT + error("Path does not exist."),
            MANIFEST_PROMPT + error("Path missing required file(s): manifest.toml"),
            MANIFEST_PROMPT + error("Path does not exist."),
            MANIFEST_PROMPT + GAME_PROMPT + LOADER_QUESTION + LOADER_PROMPT
            + error("Path missing required file(s): Skelder.exe, Orvloader.exe"),
            LOADER_PROMPT + ok("Paths saved!")], contiguous=True)
        self.assertEqual(self.stored(), {
            "ManifestPath": native(self.docs / "manifest.toml"), "GamePath": native(self.game),
            "ModLoaderPath": native(self.loader), "ModLoaderVersion": "", "DependencyAllowList": []})

    def test_a_relative_answer_is_stored_in_absolute_form(self):
        result = self.run_tarno(["1", "1", "cancel", ".", "n", "q"], cwd=self.game)
        self.assertLine(result, "Choose option: " + MANIFEST_PROMPT + GAME_PROMPT + LOADER_QUESTION + ok("Paths saved!"))
        self.assertEqual(self.stored()["GamePath"], native(self.game))

    def test_cancelled_and_declined_answers_keep_the_stored_values(self):
        self.folder.write("program/config.toml",
                          '[paths]\nManifestPath = "m"\nGamePath = "old"\nModLoaderPath = "l"\n'
                          'ModLoaderVersion = "v2"\nDependencyAllowList = ["https://a"]\n')
        for loader_answers in (["n"], ["Y", "CANCEL"], ["yes"]):
            with self.subTest(loader_answers=loader_answers):
                self.run_tarno(["1", "1", "Cancel", native(self.game)] + loader_answers + ["q"])
                self.assertEqual(self.stored(), {
                    "ManifestPath": "m", "GamePath": native(self.game), "ModLoaderPath": "l",
                    "ModLoaderVersion": "v2", "DependencyAllowList": ["https://a"]})

    def test_a_utf16_file_is_read_and_the_save_keeps_what_else_it_holds(self):
        text = ('# saved by Notepad as "Unicode"\r\n[ui]\r\ntheme = "dark"\r\n[paths]\r\n'
                'ManifestPath = "m"\r\nGamePath = "old"\r\nTheme = "Sp\u00e9cial"\r\n'
                'DependencyAllowList = ["https://a"]\r\n')
        for encoding in ("utf-16-le", "utf-16-be"):
            with self.subTest(encoding=encoding):
                self.folder.write("program/config.toml", "\ufeff".encode(encoding) + text.encode(encoding))
                result = self.run_tarno(["1", "1", "cancel", native(self.game), "n", "q"])
                self.assertLine(result, "Choose option: " + MANIFEST_PROMPT + GAME_PROMPT
                                + LOADER_QUESTION + ok("Paths saved!"))
                saved = self.folder.read_bytes("program/config.toml")
                self.assertEqual(tomllib.loads(saved.decode("utf-8")), {
                    "paths": {"ManifestPath": "m", "GamePath": native(self.game), "ModLoaderPath": "",
                              "ModLoaderVersion": "", "DependencyAllowList": ["https://a"],
                              "Theme": "Sp\u00e9cial"},
                    "ui": {"theme": "dark"}})
                self.assertTrue(saved.startswith(b"[paths]\nManifestPath = "), saved)

    def test_a_cancelled_game_folder_saves_nothing(self):
        result = self.run_tarno(["1", "1", native(self.docs), "cancel", "q"])
        self.assertLine(result, "Choose option: " + MANIFEST_PROMPT + GAME_PROMPT + error("Game path required."))
        self.assertNoLine(result, ok("Paths saved!"))
        self.assertEqual(self.stored()["ManifestPath"], "")

    def test_other_setup_choices_return_to_the_menu(self):
        for choice in (" 1", "3", ""):
            with self.subTest(choice=choice):
                result = self.run_tarno(["1", choice, "q"])
                self.assertLine(result, "Choose option: " + error("Invalid choice."))

    def test_the_end_of_input_at_a_prompt_counts_as_cancel(self):
        result = self.run_tarno(["1", "1", native(self.docs)])
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertLine(result, "Choose option: " + MANIFEST_PROMPT + GAME_PROMPT + error("Game path required."))
        result = self.run_tarno(["1", "1", "cancel", native(self.game)])
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertLine(result, "Choose option: " + MANIFEST_PROMPT + GAME_PROMPT + LOADER_QUESTION + ok("Paths saved!"))


if __name__ == "__main__":
    unittest.main()
