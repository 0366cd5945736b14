"""Start-up, the first-run files and the main menu's matching of choices."""

import os
import unittest

from tarno_e2e import (HttpsServer, TarnoTestCase, after_prompt, error, flatten, header, heading,
                       info, native, ok, strip_ansi)

MENU = flatten(header("TARNO Main Menu"), "1. Set paths", "2. Install mods",
               "3. Manage installed mods", "4. Check for updates", "5. Launch game",
               "6. Show metadata", "q. Quit")
PROMPT = "Choose an option: "
TEMPLATE = (b'[paths]\r\nManifestPath = ""\r\nGamePath = ""\r\nModLoaderPath = ""\r\n'
            b'ModLoaderVersion = ""\r\nDependencyAllowList = []')


def start_up(notice=()):
    return flatten(header("Orvandel Mod Manager 0.1.7"),
                   info("Checking required folders and config files..."),
                   ok("Initialization complete."), notice)


class StartUp(TarnoTestCase):
    def setUp(self):
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.server.route_json("/latest", {"tag_name": "v0.1.7"})
        self.env = {"TARNO_GITHUB_RELEASES_API": self.server.url("/latest")}

    def test_first_start_writes_the_template_and_staging_folder_then_quits(self):
        result = self.run_tarno(["q"], env=self.env)
        self.assertEqual(result.returncode, 0)
        self.assertTranscript(result, start_up() + MENU + [PROMPT], final_newline=False)
        self.assertEqual(self.folder.read_bytes("program/config.toml"), TEMPLATE)
        self.assertTrue(os.path.isdir(self.folder.path("program/ModSetup")))

    def test_no_color_in_the_environment_turns_the_colours_off(self):
        coloured = self.run_tarno(["q"], env=self.env).stdout
        self.assertIn("\x1b[", coloured)
        cases = [("1", strip_ansi(coloured)), ("anything", strip_ansi(coloured)), ("", coloured)]
        for value, expected in cases:
            with self.subTest(NO_COLOR=value):
                result = self.run_tarno(["q"], env=dict(self.env, NO_COLOR=value))
                self.assertEqual(result.stdout, expected, result.describe())

    def test_a_second_start_touches_neither_file(self):
        self.folder.write("program/config.toml", "[paths]\nGamePath = \"kept\"\n")
        self.folder.write("program/ModSetup/keep.zip", b"x")
        result = self.run_tarno(["Q"], env=self.env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.folder.read_text("program/config.toml"), "[paths]\nGamePath = \"kept\"\n")
        self.assertEqual(self.folder.listdir("program/ModSetup"), ["keep.zip"])

    def test_the_program_folder_is_the_executables_folder_not_the_working_folder(self):
        link = self.folder.path("work/tarno-link")
        os.symlink(self.folder.exe, link)
        result = self.folder.run(["q"], env=self.env, cwd=self.folder.path("work"))
        self.assertEqual(result.returncode, 0)
        self.assertTrue(self.folder.exists("program/config.toml"))
        self.assertFalse(self.folder.exists("work/config.toml"))

    def test_the_user_agent_is_the_clients_default(self):
        self.run_tarno(["q"], env=self.env)
        agents = [r.headers.get("User-Agent") for r in self.server.requests_to("/latest")]
        self.assertEqual(len(agents), 1)
        self.assertRegex(agents[0], r"^libcurl/\d+\.\d+")

    def test_menu_choices_are_matched_exactly(self):
        answers = [" 1", "1 ", "", "7", "q ", "quit", "Q"]
        result = self.run_tarno(answers, env=self.env)
        self.assertEqual(result.returncode, 0)
        invalid = after_prompt(PROMPT, error("Invalid choice."))
        self.assertEqual(result.lines.count(invalid[0]), 6, result.describe())

    def test_the_end_of_input_at_the_menu_ends_the_program_normally(self):
        for answers, final_newline in (([], True), (["   "], False)):
            with self.subTest(answers=answers):
                result = self.run_tarno(answers, env=self.env, final_newline=final_newline)
                self.assertEqual(result.returncode, 0, result.describe())

    def test_entries_that_need_the_game_folder_say_so_without_one(self):
        for choice in ("2", "3", "5", "6"):
            with self.subTest(choice=choice):
                result = self.run_tarno([choice, "q"], env=self.env)
                self.assertLinesInOrder(result, after_prompt(PROMPT, error("Game path not set.")) + MENU)
        # An unreadable configuration is reported first, then the guard's line.
        os.remove(self.folder.path("program/config.toml"))
        os.mkdir(self.folder.path("program/config.toml"))
        result = self.run_tarno(["3", "q"], env=self.env)
        reading = error("Error reading config: ")[:-4]
        line = next((l for l in result.lines if reading in l), None)
        self.assertIsNotNone(line, result.describe())
        self.assertLinesInOrder(result, [line, error("Game path not set.")] + MENU)


class CaBundle(TarnoTestCase):
    def test_a_missing_or_unreadable_bundle_ends_the_program_before_the_banner(self):
        for name, make in (("missing", os.remove), ("a folder", lambda p: (os.remove(p), os.mkdir(p))),
                           ("empty", lambda p: open(p, "w").close())):
            with self.subTest(name):
                make(self.folder.cacert)
                result = self.run_tarno(["q"])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.lines), 2, result.describe())
                self.assertTrue(result.lines[0].startswith(error("")[:-4]), result.describe())
                self.assertIn(native(self.folder.cacert), result.lines[0])
                self.assertFalse(self.folder.exists("program/config.toml"))
                if os.path.isdir(self.folder.cacert):
                    os.rmdir(self.folder.cacert)
                open(self.folder.cacert, "w").close()


if __name__ == "__main__":
    unittest.main()
