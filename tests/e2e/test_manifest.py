"""Every rebuild of the manifest keeps what the player set in it: the load order, disabled mods,
the entries' own keys and the other tables survive installing and removing mods; a manifest that
is not valid TOML is replaced as if there had been none."""

import json
import shutil
import unittest

from tarno_e2e import TarnoTestCase, listing_order, make_zip, native, ok, paths_config

REBUILT = ok("manifest.toml rebuilt.")
ERROR = "\x1b[91m"
MENU = "Choose an option: "


def entry(name, enabled=True, extra=""):
    return ('    { id = ' + json.dumps(name) + ', enabled = ' + ("true" if enabled else "false")
            + extra + ' },\n')


def manifest(*entries, rest=""):
    return ("mods = [\n" + "".join(entries) + "]\n" if entries else "mods = []\n") + rest


def mod_zip(folder, name):
    return make_zip([(folder + "/", b""), (folder + "/mod.toml", 'name = "' + name + '"\r\n')])


# (case, mod folders before: {folder: name}, manifest before, action, manifest after). The action
# is ("install", {archive: (folder, name)}) or ("remove", folder). Where mods new to the manifest
# meet, their order is the listing's: the manifest after is then a function of the listed names
# of the folders given.
CASES = [
    ("a disabled mod stays disabled across an install",
     {"core": "Base", "ModA": "Alpha"}, manifest(entry("Base"), entry("Alpha", False)),
     ("install", {"b.zip": ("ModB", "Beta")}),
     manifest(entry("Base"), entry("Alpha", False), entry("Beta"))),
    ("and across a removal",
     {"core": "Base", "ModA": "Alpha", "ModB": "Beta"},
     manifest(entry("Base"), entry("Alpha", False), entry("Beta")), ("remove", "ModB"),
     manifest(entry("Base"), entry("Alpha", False))),
    ("the player's order is kept",
     {"ModA": "Alpha", "ModB": "Beta", "ModC": "Gamma"},
     manifest(entry("Gamma"), entry("Alpha"), entry("Beta", False)),
     ("install", {"d.zip": ("ModD", "Delta")}),
     manifest(entry("Gamma"), entry("Alpha"), entry("Beta", False), entry("Delta"))),
    ("new mods follow the kept ones in listing order",
     {"ModB": "Beta"}, manifest(entry("Beta", False)),
     ("install", {"a.zip": ("ModA", "Alpha"), "c.zip": ("ModC", "Gamma"),
                  "z.zip": ("ModZ", "Zeta")}),
     lambda listed: manifest(entry("Beta", False),
                             *map(entry, listed({"ModA": "Alpha", "ModC": "Gamma",
                                                 "ModZ": "Zeta"})))),
    ("entries of mods no longer installed are dropped",
     {"ModA": "Alpha"}, manifest(entry("Gone", False), entry("Alpha", False), entry("Gone too")),
     ("install", {"b.zip": ("ModB", "Beta")}), manifest(entry("Alpha", False), entry("Beta"))),
    ("the core entry comes first with its own flag",
     {"Core": "Base", "ModA": "Alpha"}, manifest(entry("Alpha"), entry("Base", False)),
     ("install", {"b.zip": ("ModB", "Beta")}),
     manifest(entry("Base", False), entry("Alpha"), entry("Beta"))),
    ("mods of the same name take one entry each",
     {"T1": "Twin", "T2": "Twin", "ModX": "X"},
     manifest(entry("Twin", False), entry("X"), entry("Twin", True, ", note = 2")),
     ("install", {"t3.zip": ("T3", "Twin")}),
     manifest(entry("Twin", False), entry("X"), entry("Twin", True, ", note = 2"), entry("Twin"))),
    ("the entries' own keys and the other tables are kept",
     {"ModA": "Alpha"},
     'title = "Mine"\n[[mods]]\nid = "Alpha"\nenabled = false\npriority = 3\n'
     '\n[launcher]\nprofile = "Main"  # the player\'s note\nflags = [\'fast\']\n'
     '[launcher.window]\nwidth = 1920\n',
     ("install", {"b.zip": ("ModB", "Beta")}),
     manifest(entry("Alpha", False, ", priority = 3"), entry("Beta"),
              rest='title = "Mine"\n\n[launcher]\nprofile = "Main"\nflags = [ "fast" ]\n'
                   '\n[launcher.window]\nwidth = 1920\n')),
    ("a manifest that is not valid TOML is replaced as if there were none",
     {"core": "Base", "ModA": "Alpha"},
     'mods = [{ id = "Alpha", enabled = false }\n[launcher]\nx = 1\n',
     ("install", {"b.zip": ("ModB", "Beta")}),
     lambda listed: manifest(entry("Base"), *map(entry, listed({"ModA": "Alpha",
                                                                "ModB": "Beta"})))),
    ("an empty list gives the manifest of the mods alone",
     {"core": "Base", "ModA": "Alpha"}, "mods = []\n", ("install", {"b.zip": ("ModB", "Beta")}),
     lambda listed: manifest(entry("Base"), *map(entry, listed({"ModA": "Alpha",
                                                                "ModB": "Beta"})))),
]


class KeptManifest(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("game")
        self.content = self.game / "Content"
        self.manifest = self.game / "manifest.toml"
        self.folder.write("program/config.toml", paths_config(self.manifest, self.game))
        self.folder.path("program/ModSetup").mkdir()

    def listed(self, names):
        """The mod names of the given folders, in the order the program lists "Content"."""
        return [names[folder] for folder in listing_order(self.content) if folder in names]

    def act(self, action):
        kind, what = action
        if kind == "install":
            for archive, (folder, name) in what.items():
                self.folder.write("program/ModSetup/" + archive, mod_zip(folder, name))
            return self.run_tarno(["2", "q"])
        mods = [folder for folder in listing_order(self.content)
                if folder.lower() != "core" and (self.content / folder / "mod.toml").exists()]
        result = self.run_tarno(["3", str(mods.index(what) + 1), "q", "q"])
        self.assertFalse((self.content / what).exists(), result.describe())
        return result

    def test_rebuilds_keep_the_players_manifest(self):
        for case, folders, before, action, after in CASES:
            with self.subTest(case):
                shutil.rmtree(self.game, ignore_errors=True)
                for folder, name in folders.items():
                    self.folder.write(self.content / folder / "mod.toml", 'name = "' + name + '"')
                self.folder.write(self.manifest, before)
                result = self.act(action)
                self.assertEqual(result.returncode, 0, result.describe())
                self.assertEqual(result.lines.count(REBUILT), 1, result.describe())
                # The update check at start-up fails (no network): only the menu's lines count.
                menu = next(n for n, line in enumerate(result.lines) if line.startswith(MENU))
                self.assertEqual([line for line in result.lines[menu:] if ERROR in line], [],
                                 result.describe())
                expected = after(self.listed) if callable(after) else after
                self.assertEqual(self.manifest.read_bytes().decode(), expected)

    def test_a_mod_whose_descriptor_cannot_be_read_for_a_while_keeps_its_entry(self):
        for folder, name in (("core", "Base"), ("ModA", "Alpha"), ("ModB", "Beta")):
            self.folder.write(self.content / folder / "mod.toml", 'name = "' + name + '"')
        self.folder.write(self.manifest, manifest(entry("Base"), entry("Alpha", False, ", note = 1"),
                                                  entry("Beta")))
        descriptor = self.content / "ModA" / "mod.toml"
        # Its author is in the middle of an edit: a typo, then the file emptied, then mended.
        for typo in (b'name = "Alpha"\r\nversion = \r\n', b""):
            with self.subTest(typo=typo):
                self.folder.write(descriptor, typo)
                result = self.act(("install", {"c.zip": ("ModC", "Gamma")}))
                # The rebuild says why it cannot read the descriptor (and the dependency scan
                # after it says so again).
                self.assertIn(native(descriptor), result.lines[result.lines.index(REBUILT) - 1],
                              result.describe())
                self.assertEqual(self.manifest.read_bytes().decode(), manifest(
                    entry("Base"), entry("Alpha", False, ", note = 1"), entry("Beta"),
                    entry("Gamma")))
        self.folder.write(descriptor, 'name = "Alpha"\r\nversion = 2')
        self.act(("install", {"d.zip": ("ModD", "Delta")}))
        self.assertEqual(self.manifest.read_bytes().decode(), manifest(
            entry("Base"), entry("Alpha", False, ", note = 1"), entry("Beta"), entry("Gamma"),
            entry("Delta")))


if __name__ == "__main__":
    unittest.main()
