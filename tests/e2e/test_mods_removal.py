"""Menu entry 3: the numbered list of installed mods, the answer's rules, deletion and its
aftermath (the manifest rebuilt, the list shown again)."""

import os
import shutil
import stat
import unittest

from tarno_e2e import (WINE, TarnoTestCase, block, error, flatten, header, heading, listing_order,
                       native, ok, paths_config)

MENU_PROMPT = "Choose an option: "
PROMPT = "Enter number to delete, or 'q' to quit: "
MENU_TOP = header("TARNO Main Menu")[0]


class Prompt(str):
    """A prompt in an expected transcript: it has no line end, so the next line follows it."""


def transcript(*parts):
    """The output lines that the parts make: lines (or lists of them) and Prompts."""
    text = ""
    for part in flatten(*parts):
        text += part if isinstance(part, Prompt) else part + "\n"
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


class Removal(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.manifest = self.folder.path("game/manifest.toml")
        self.folder.write("program/config.toml", paths_config(self.manifest, self.game))
        self.content.mkdir(parents=True)

    def add_mod(self, folder, name, descriptor=None):
        self.folder.write("game/Content/" + folder + "/mod.toml",
                          descriptor if descriptor is not None else 'name = "' + name + '"')

    def listed(self, names):
        """The given folders in the file system's listing order, as the program sees it."""
        return [name for name in listing_order(self.content) if name in names]

    def rows(self, mods):
        """The list as shown: mods is [(folder, mod name)] in listing order."""
        return flatten(heading("Installed Mods"),
                       block([(str(n), name + " (" + folder + ")")
                              for n, (folder, name) in enumerate(mods, 1)]))

    def test_delete_by_number_then_the_list_is_renumbered_and_q_quits(self):
        names = {"alpha": "Alpha", "beta": "Beta", "gamma": "Gamma"}
        for folder, name in names.items():
            self.add_mod(folder, name)
        self.add_mod("Core", "Base")
        self.folder.write("game/Content/alpha/extra/deep.txt", "x")
        self.folder.write("game/manifest.toml", 'mods = [{ id = "Old", enabled = false }]\n')
        order = self.listed(names)
        first, rest = order[0], order[1:]

        result = self.run_tarno(["3", "1", "q", "q"])
        self.assertLinesInOrder(result, transcript(
            Prompt(MENU_PROMPT), self.rows([(f, names[f]) for f in order]), Prompt(PROMPT),
            ok("Deleted " + names[first]), ok("manifest.toml rebuilt."),
            self.rows([(f, names[f]) for f in rest]), Prompt(PROMPT), MENU_TOP), contiguous=True)
        self.assertEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(self.content / first))
        self.assertEqual(sorted(os.listdir(self.content)), sorted(["Core"] + rest))
        self.assertEqual(self.manifest.read_text(), "mods = [\n" + "".join(
            '    { id = "' + name + '", enabled = true },\n'
            for name in ["Base"] + [names[f] for f in rest]) + "]\n")

    def test_invalid_answers_change_nothing_and_show_the_list_again(self):
        for folder in ("a", "b", "c"):
            self.add_mod(folder, folder.upper())
        invalid = ["0", "4", "-1", "+1", "1.0", " 1", "1 ", "", "q ", " q", "quit", "x",
                   "1" + "0" * 40, "18446744073709551617", "\u00b2", "\u2460", "1\u200b",
                   "\u0661\u00bd"]
        result = self.run_tarno(["3"] + invalid + ["q", "q"])
        mods = [(f, f.upper()) for f in self.listed({"a", "b", "c"})]
        expected = [Prompt(MENU_PROMPT), self.rows(mods)]
        for _ in invalid:
            expected += [Prompt(PROMPT), error("Invalid choice."), self.rows(mods)]
        self.assertLinesInOrder(result, transcript(expected, Prompt(PROMPT), MENU_TOP),
                                contiguous=True)
        self.assertEqual(sorted(os.listdir(self.content)), ["a", "b", "c"])
        self.assertFalse(self.manifest.exists())

    def test_digits_count_by_their_value_in_any_script(self):
        cases = [("01", 0), ("0" * 60 + "2", 1), ("\uff13", 2), ("\u0662", 1),
                 ("\u096a", 3), ("\U0001d7d9", 0)]
        for answer, index in cases:
            with self.subTest(answer=answer):
                for folder in ("m1", "m2", "m3", "m4"):
                    self.add_mod(folder, "Mod " + folder)
                order = self.listed({"m1", "m2", "m3", "m4"})
                result = self.run_tarno(["3", answer, "Q", "q"])
                self.assertLine(result, PROMPT + ok("Deleted Mod " + order[index]))
                self.assertEqual(sorted(os.listdir(self.content)),
                                 sorted(set(order) - {order[index]}))

    def test_deleting_the_last_mod_ends_the_list(self):
        self.add_mod("only", "Only")
        self.add_mod("CORE", "Base")
        result = self.run_tarno(["3", "1", "q"])
        self.assertLinesInOrder(result, transcript(
            Prompt(MENU_PROMPT), self.rows([("only", "Only")]), Prompt(PROMPT),
            ok("Deleted Only"), ok("manifest.toml rebuilt."), error("No installed mods found."),
            MENU_TOP), contiguous=True)
        self.assertEqual(self.manifest.read_text(),
                         'mods = [\n    { id = "Base", enabled = true },\n]\n')

    def test_nothing_to_list(self):
        cases = [("only the core folder", ["core"], "No installed mods found."),
                 ("core in another case", ["Core"], "No installed mods found."),
                 ("folders without a usable name", [], "No installed mods found."),
                 ("no Content folder", None, "No Content folder found.")]
        for label, cores, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.content, ignore_errors=True)
                if cores is not None:
                    self.content.mkdir()
                    for core in cores:
                        self.add_mod(core, "Base")
                    self.add_mod("nameless", None, 'title = "no name"')
                    self.add_mod("blank", None, 'name = ""')
                    self.add_mod("number", None, "name = 3")
                    self.folder.write("game/Content/plain.txt", "not a mod")
                result = self.run_tarno(["3", "q"])
                self.assertLinesInOrder(result, [MENU_PROMPT + error(message), MENU_TOP],
                                        contiguous=True)

    def test_same_names_are_told_apart_by_their_folders(self):
        self.add_mod("first", "Twin")
        self.add_mod("second", "Twin")
        result = self.run_tarno(["3", "q", "q"])
        mods = [(f, "Twin") for f in self.listed({"first", "second"})]
        self.assertLinesInOrder(result, transcript(Prompt(MENU_PROMPT), self.rows(mods),
                                                   Prompt(PROMPT), MENU_TOP), contiguous=True)

    def test_the_listing_normalises_every_descriptor_but_the_cores(self):
        raw = "\ufeffname = \"Raw\"\r\n\r\n"
        self.add_mod("mod", None, raw)
        self.add_mod("core", None, raw)
        self.add_mod("broken", None, 'name = "Broken"\r\nx =\r\n')
        result = self.run_tarno(["3", "x", "q", "q"])
        self.assertEqual(self.folder.read_bytes("game/Content/mod/mod.toml"), b'name = "Raw"')
        self.assertEqual(self.folder.read_bytes("game/Content/core/mod.toml"), raw.encode())
        self.assertEqual(self.folder.read_bytes("game/Content/broken/mod.toml"),
                         b'name = "Broken"\r\nx =')
        # Every pass reads the descriptors again, so the broken one is reported twice.
        broken = [line for line in result.lines if "Error decoding TOML in " in line]
        self.assertEqual(len(broken), 2, result.describe())
        self.assertIn(error("Error decoding TOML in " + native(self.content / "broken" / "mod.toml")
                            + ": ")[:-4], broken[0])

    def test_the_end_of_input_at_the_prompt_backs_out(self):
        self.add_mod("mod", "Mod")
        result = self.run_tarno(["3"])
        self.assertEqual(result.returncode, 0, result.describe())
        self.assertTrue(os.path.exists(self.content / "mod"))

    @unittest.skipIf(os.name != "posix" or os.geteuid() == 0,
                     "folder permissions do not bind this user")
    @unittest.skipIf(WINE, "POSIX folder permissions do not bind a Windows program")
    def test_a_folder_that_cannot_be_deleted_wholly_is_reported_and_nothing_is_deleted(self):
        self.add_mod("stuck", "Stuck")
        self.add_mod("other", "Other")
        self.folder.write("game/Content/stuck/locked/file.txt", "x")
        locked = self.content / "stuck" / "locked"
        os.chmod(locked, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, locked, stat.S_IRWXU)
        order = self.listed({"stuck", "other"})
        result = self.run_tarno(["3", str(order.index("stuck") + 1), "q", "q"])
        self.assertLine(result, PROMPT + error("Could not delete Stuck: Cannot delete "
                                               + native(locked / "file.txt") + ": Permission denied"))
        self.assertNoLine(result, PROMPT + ok("Deleted Stuck"))
        self.assertNoLine(result, ok("manifest.toml rebuilt."))
        self.assertTrue(os.path.exists(locked / "file.txt"))
        self.assertTrue(os.path.exists(self.content / "stuck" / "mod.toml"))
        self.assertFalse(self.manifest.exists())

if __name__ == "__main__":
    unittest.main()
