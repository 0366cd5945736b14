"""Menu entry "6": the metadata view of every mod folder's companion file."""

import json
import os
import unittest

from tarno_e2e import (ESC, TarnoTestCase, block, error, flatten, header, heading, listing_order,
                       native)

PROMPT = "Choose an option: "
MENU_TOP = header("TARNO Main Menu")[0]


def warning(message):
    return ESC + "[93m  WARN  : " + message + ESC + "[0m"


def metadata(folder, pairs):
    """The heading and block of one folder; multi-line values continue on lines of their own."""
    return flatten(heading("Metadata for " + folder), "\n".join(block(pairs)).split("\n"))


class MetadataView(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("ProgramFiles/Orvandel")
        self.content = self.game / "Content"
        self.content.mkdir(parents=True)
        self.folder.write("program/config.toml", "[paths]\nManifestPath = {}\nGamePath = {}\n".format(
            json.dumps(native(self.game / "manifest.toml")), json.dumps(native(self.game))))

    def mod(self, folder, companion=None, name=None):
        """A mod folder with a "mod.toml" naming it and, if given, a companion file (str or bytes)."""
        self.folder.write(self.content / folder / "mod.toml", 'name = "' + (name or folder) + '"')
        if companion is not None:
            self.folder.write(self.content / folder / "tarno.toml", companion)
        return self.content / folder / "tarno.toml"

    def show(self):
        """What entry "6" printed: the lines between its prompt and the next menu."""
        result = self.run_tarno(["6", "q"])
        self.assertEqual(result.returncode, 0, result.describe())
        start = result.stdout.index(PROMPT) + len(PROMPT)
        text = result.stdout[start:result.stdout.index(MENU_TOP, start)]
        return text.split("\n")[:-1] if text else []

    def test_keys_are_title_cased_and_values_shown_as_text_in_file_order(self):
        self.mod("Lanes", '[metadata]\n'
                          'mod_name = "Star Lanes"\n'
                          'author = "Ada O\'Neil"\n'
                          'version = 3\n'
                          'offset = -12\n'
                          'beta = false\n'
                          'stable = true\n'
                          'tags = ["trade", "it\'s"]\n'
                          'mixed = [1, true, "x", [2]]\n'
                          'MOD_NAME = "Star Lanes II"\n'
                          'x2y = 1.5\n'
                          'released = 2024-05-17\n'
                          'updated = 2024-05-17T12:30:00+02:00\n'
                          'local = 2024-05-17T12:30:00\n'
                          'at = 12:30:00\n'
                          'links = { home = "https://example.invalid", stars = 5 }\n'
                          '"\u00DFig_\uFB01sh" = "full mappings"\n'
                          '"\u0130D_code" = "dotted"\n'
                          '"\u01C6_key" = "digraph"\n'
                          'notes = """first\nsecond"""\n')
        self.assertEqual(self.show(), metadata("Lanes", [
            ("Mod Name", "Star Lanes II"), ("Author", "Ada O'Neil"), ("Version", "3"),
            ("Offset", "-12"), ("Beta", "False"), ("Stable", "True"),
            ("Tags", "['trade', 'it\\'s']"), ("Mixed", "[1, True, 'x', [2]]"), ("X2Y", "1.5"),
            ("Released", "2024-05-17"), ("Updated", "2024-05-17T12:30:00+02:00"),
            ("Local", "2024-05-17T12:30:00"), ("At", "12:30:00"),
            ("Links", "{home: 'https://example.invalid', stars: 5}"),
            ("Ssig Fish", "full mappings"), ("\u0130d Code", "dotted"), ("\u01C5 Key", "digraph"),
            ("Notes", "first\nsecond")]))

    def test_tabs_and_line_ends_stay_in_values_while_other_controls_are_spelled_out(self):
        self.mod("Lanes", '[metadata]\n'
                          'columns = "name\\tcost\\nfrigate\\t5"\n'
                          'hostile = "a\\u001B[2Jb\\rc\\u202Ed\\u0085e"\n'
                          '"key\\twith\\ttabs" = "x"\n')
        self.assertEqual(self.show(), metadata("Lanes", [
            ("Columns", "name\tcost\nfrigate\t5"), ("Hostile", "a\\x1b[2Jb\\x0dc\\u202ed\\u0085e"),
            ("Key\\x09With\\x09Tabs", "x")]))

    def test_no_metadata_shows_none(self):
        for companion in ('dependencies = []', '[metadata]', 'metadata = {}', 'title = "x"'):
            with self.subTest(companion=companion):
                self.mod("Plain", companion)
                self.assertEqual(self.show(), flatten(heading("Metadata for Plain"), "  (none)"))

    def test_metadata_of_another_kind_is_reported_and_shows_none(self):
        cases = [('metadata = "text"', "str"), ("metadata = 7", "int"), ("metadata = 2.5", "float"),
                 ("metadata = true", "bool"), ("metadata = 1979-05-27T07:32:00Z", "datetime"),
                 ("metadata = 1979-05-27T07:32:00", "datetime"), ("metadata = 1979-05-27", "date"),
                 ("metadata = 07:32:00", "time"), ('metadata = ["a"]', "list"),
                 ("[[metadata]]\na = 1\n[[metadata]]\na = 2", "list")]
        for companion, kind in cases:
            with self.subTest(companion=companion):
                path = self.mod("Odd", companion)
                self.assertEqual(self.show(), flatten(
                    error("TOML key 'metadata' in " + native(path) + " is expected to be a table ({...}), "
                          "but found type " + kind + ". Skipping metadata display for this mod."),
                    heading("Metadata for Odd"), "  (none)"))

    def test_a_malformed_dependency_item_hides_the_metadata(self):
        cases = [('dependencies = [{ name = 5, link = "https://x" }]', "'name' of an item in "
                  "'dependencies' must be a string, but found type int"),
                 ('[[optional_dependencies]]\nname = "A"\nlink = true',
                  "'link' of an item in 'optional_dependencies' must be a string, but found type bool"),
                 ("[[dependencies]]\nlink = [1]", "'link' of an item in 'dependencies' must be a "
                  "string, but found type list")]
        for items, message in cases:
            with self.subTest(items=items):
                path = self.mod("Broken", items + '\n[metadata]\nauthor = "Ada"')
                self.assertEqual(self.show(), [error("Error processing file " + native(path) + ": " + message)])

    def test_a_companion_file_with_nothing_left_after_cleaning_is_skipped(self):
        for data in (b"", b" \r\n\t\r\n", b"\xef\xbb\xbf", b"\xef\xbb\xbf\n\xef\xbb\xbf  "):
            with self.subTest(data=data):
                path = self.mod("Blank", data)
                self.assertEqual(self.show(), [
                    warning(native(path) + " resulted in empty content after stripping. Skipping rewrite."),
                    error("Failed to read/strip BOM from " + native(path) + ". Skipping.")])
                self.assertEqual(self.folder.read_bytes(path), data)

    def test_a_byte_order_mark_and_cr_lf_line_ends_read_like_any_other_file(self):
        path = self.mod("Marked", b'\xef\xbb\xbf[metadata]\r\nauthor = "Ada"\r\n\r\n\r\n')
        self.assertEqual(self.show(), metadata("Marked", [("Author", "Ada")]))
        self.assertEqual(self.folder.read_bytes(path), b'[metadata]\r\nauthor = "Ada"')

    def test_a_syntax_error_is_reported_and_the_folder_skipped(self):
        path = self.mod("Broken", "[metadata]\nauthor = ")
        lines = self.show()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(error("TOML syntax error in " + native(path) + ": ")[:-4]), lines)

    def test_every_mod_folder_with_a_companion_file_in_listing_order(self):
        self.mod("core", '[metadata]\nrole = "base game"', name="Core")
        self.mod("Alpha", '[metadata]\nauthor = "A"')
        self.mod("Beta", "[metadata]\nauthor = 'B'\nyear = 2024")
        self.mod("NoCompanion")
        self.folder.write(self.content / "tarno.toml", '[metadata]\nauthor = "loose file"')
        self.folder.write(self.content / "Gamma" / "tarno.toml", '[metadata]\nauthor = "unnamed"')
        shown = {"core": [("Role", "base game")], "Alpha": [("Author", "A")],
                 "Beta": [("Author", "B"), ("Year", "2024")], "Gamma": [("Author", "unnamed")]}
        expected = [metadata(name, shown[name]) for name in listing_order(self.content) if name in shown]
        self.assertEqual(self.show(), flatten(expected))

    def test_nothing_to_show(self):
        self.mod("Quiet")
        self.assertEqual(self.show(), [])
        for name in os.listdir(self.content):
            self.folder.path(self.content / name / "mod.toml").unlink()
            os.rmdir(self.content / name)
        os.rmdir(self.content)
        self.assertEqual(self.show(), [error("No Content folder found.")])


if __name__ == "__main__":
    unittest.main()
