"""Menu entry "2", dependency part: missing dependencies, the questions, downloads and the allow
list. The staged installation runs first; these tests look at what follows it."""

import hashlib
import json
import os
import shutil
import sqlite3
import tomllib
import unittest
import zipfile

from tarno_e2e import (ESC, WINE, HttpServer, HttpsServer, TarnoTestCase, block, damage, error,
                       flatten, header, heading, info, listing_order, make_zip, native, ok,
                       short_name, snapshot, symlink)

PROMPT = "Choose an option: "
MENU_TOP = header("TARNO Main Menu")[0]
REBUILT = ok("manifest.toml rebuilt.")
DONE = ok("Dependency installation complete and manifest updated.")
NONE_MISSING = ok("No missing dependencies found.")


def warning(message):
    return ESC + "[93m  WARN  : " + message + ESC + "[0m"


def detected(name, key="dependencies"):
    return info("Missing dependency detected: " + name + " (" + key + ")")


def missing_block(folder, required=(), optional=()):
    return flatten(heading("Missing dependencies for " + folder),
                   block([("Required", list(required)), ("Optional", list(optional))]))


def installing(name, folder):
    return heading("Installing dependency '" + name + "' for " + folder + "...")


def allow_question(name, link):
    return "Dependency '" + name + "' URL '" + link + "' is not in your allowlist. Add and install? (y/n): "


def optional_question(name):
    return "Optional dependency '" + name + "' is missing. Install? (y/n): "


def skipped(name):
    return error("Skipping installation of '" + name + "' due to allowlist.")


def downloaded(name, link, folder):
    return [info("Downloading mod from " + link + "..."),
            ok("Installed '" + name + "' into folder '" + folder + "'")]


def failed(name, link):
    return error("Failed to install dependency '" + name + "' from " + link)


def refused(name, taken):
    return error("Dependency '" + name + "' would overwrite '" + taken
                 + "' in Content; not installed.")


def deps(key, *items):
    """Array-of-tables sections; each item is a dict of TOML notations."""
    return "".join("[[" + key + "]]\n" + "".join(k + " = " + v + "\n" for k, v in item.items())
                   for item in items)


def q(text):
    return json.dumps(text)


def mod_zip(folder, name, extra=()):
    return make_zip([(folder + "/", b""), (folder + "/mod.toml", 'name = "' + name + '"'), *extra])


class DependencyTestCase(TarnoTestCase):
    def setUp(self):
        self.game = self.folder.path("ProgramFiles/Orvandel")
        self.content = self.game / "Content"
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)
        self.reset()

    def reset(self, allowlist=()):
        """A fresh game folder holding an empty "Content", and the stored paths."""
        shutil.rmtree(self.game, ignore_errors=True)
        self.content.mkdir(parents=True)
        self.folder.write("program/config.toml", (
            "[paths]\nManifestPath = {}\nGamePath = {}\nModLoaderPath = \"\"\n"
            "ModLoaderVersion = \"v1\"\nDependencyAllowList = [{}]\n").format(
            q(native(self.game / "manifest.toml")), q(native(self.game)), ", ".join(map(q, allowlist))))
        self.seen = len(self.server.requests)

    def requests(self):
        """The main server's requests since the last reset."""
        return self.server.requests[self.seen:]

    def mod(self, folder, companion=None, name=None):
        self.folder.write(self.content / folder / "mod.toml", "name = " + q(name or folder))
        if companion is not None:
            self.folder.write(self.content / folder / "tarno.toml", companion)
        return self.content / folder / "tarno.toml"

    def two_folders(self):
        """Two mod folders, named in listing order."""
        for name in ("One", "Two"):
            (self.content / name).mkdir()
        return [name for name in listing_order(self.content) if name in ("One", "Two")]

    def stored(self):
        with open(self.folder.config, "rb") as f:
            return tomllib.load(f)["paths"]

    def install(self, answers=()):
        """What entry "2" printed from its prompt up to the next menu, with these answers to the
        questions; the end of input follows them."""
        result = self.run_tarno(["2", *answers])
        self.assertEqual(result.returncode, 0, result.describe())
        start = result.stdout.index(PROMPT) + len(PROMPT)
        text = result.stdout[start:result.stdout.index(MENU_TOP, start)]
        self.last = result
        return text.split("\n")[:-1] if text else []

    def assertEndsWith(self, lines, expected):
        """The dependency part is the last thing the entry prints."""
        expected = flatten(expected)
        self.assertEqual(lines[-len(expected):], expected, "\n" + self.last.describe())

    def assertAgents(self, requests, count):
        self.assertEqual([r.headers.get("User-Agent") for r in requests], ["TARNO-Updater"] * count)


class MissingDependencies(DependencyTestCase):
    def test_names_match_installed_mods_ignoring_letter_case_and_surrounding_white_space(self):
        self.mod("CoreLib", name="Core Lib")
        self.mod("Spaced", name="Lib ")
        self.mod("Street", name="Stra\u00DFe")
        self.mod("Base", 'dependencies = [\n'
                         '  { name = "  core LIB\\t", link = "https://x/core.zip" },\n'
                         '  { name = "Lib", link = "L1" },\n'
                         '  "Plain String", 42, ["Core Lib"],\n'
                         '  { link = "L2" },\n'
                         '  { name = " \\u00A0 " },\n'
                         '  { name = "Lib", link = "L1b" },\n'
                         '  { name = "NoLink" },\n'
                         '  { name = "STRA\\u1E9EE", link = "L3" },\n'
                         ']\n'
                         'optional_dependencies = [{ name = "Lib", link = "L1" }, { name = "Extra" }]\n')
        lines = self.install()
        self.assertEndsWith(lines, [
            detected("Lib"), detected("Lib"), detected("NoLink"),
            detected("Lib", "optional_dependencies"), detected("Extra", "optional_dependencies"),
            missing_block("Base", ["Lib", "NoLink"], ["Lib", "Extra"]),
            installing("Lib", "Base"), allow_question("Lib", "L1") + skipped("Lib"),
            installing("Lib", "Base"), allow_question("Lib", "L1b") + skipped("Lib"),
            installing("NoLink", "Base"), allow_question("NoLink", "") + skipped("NoLink"),
            optional_question("Lib") + optional_question("Extra") + REBUILT, DONE])
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.stored()["DependencyAllowList"], [])

    def test_nothing_missing(self):
        self.mod("Quiet")
        self.mod("Served", "dependencies = [{ name = 'quiet', link = 'https://x' }]\n"
                           "[metadata]\nauthor = 'A'")
        self.assertEndsWith(self.install(), [NONE_MISSING])

    def test_a_companion_file_with_nothing_left_after_cleaning_is_skipped(self):
        path = self.mod("Blank", b"\xef\xbb\xbf \r\n")
        self.assertEndsWith(self.install(), [
            warning(native(path) + " resulted in empty content after stripping. Skipping rewrite."),
            error("Failed to read/strip BOM from " + native(path) + ". Skipping."), NONE_MISSING])

    def test_a_name_that_is_no_text_ends_that_folders_turn(self):
        path = self.mod("Broken", 'dependencies = [{ name = "Lib", link = "https://x" }, { name = 5 }]')
        self.assertEndsWith(self.install(), [
            detected("Lib"),
            error("Error processing file " + native(path) + ": 'name' of an item in 'dependencies' must be "
                  "a string, but found type int"),
            NONE_MISSING])


class Downloads(DependencyTestCase):
    def test_a_link_on_the_allow_list_is_installed_without_a_question(self):
        link = self.server.url("/files/corelib.zip")
        self.reset(allowlist=[link])
        archive = mod_zip("CoreLib", "Core Lib", [("CoreLib/data.txt", "d")])
        self.server.route("/files/corelib.zip", archive)
        self.mod("Base", deps("dependencies", {"name": q("Core Lib"), "link": q(link)}))
        before = self.folder.read_bytes("program/config.toml")
        self.assertEndsWith(self.install(), [
            detected("Core Lib"), missing_block("Base", ["Core Lib"]),
            installing("Core Lib", "Base"), downloaded("Core Lib", link, "CoreLib"), REBUILT, DONE])
        self.assertAgents(self.requests(), 1)
        self.assertEqual(self.folder.tree(self.content / "CoreLib"), ["data.txt", "mod.toml"])
        with open(self.game / "manifest.toml", "rb") as f:
            ids = sorted(entry["id"] for entry in tomllib.load(f)["mods"])
        self.assertEqual(ids, ["Base", "Core Lib"])
        self.assertEqual(self.folder.read_bytes("program/config.toml"), before)
        self.assertEqual(self.folder.listdir(self.folder.temp), [])  # the download's file is gone
        # The install record knows what brought the archive.
        db = sqlite3.connect(self.content / ".tarno" / "installed.db")
        self.addCleanup(db.close)
        self.assertEqual(db.execute("SELECT archive, sha256, size, source, link FROM installations")
                         .fetchall(), [("corelib.zip", hashlib.sha256(archive).hexdigest(),
                                        len(archive), "dependency", link)])

    def test_redirects_are_followed_with_the_user_agent_sent_again(self):
        with HttpsServer() as other:
            link = self.server.url("/lib")
            self.reset(allowlist=[link])
            self.server.redirect("/lib", self.server.url("/moved"), status=301)
            self.server.redirect("/moved", other.url("/final.zip"), status=307)
            other.route("/final.zip", mod_zip("Lib", "Lib"))
            self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
            self.assertEndsWith(self.install(), [installing("Lib", "Base"),
                                                 downloaded("Lib", link, "Lib"), REBUILT, DONE])
            self.assertEqual([r.path for r in self.requests()], ["/lib", "/moved"])
            self.assertAgents(self.requests(), 2)
            self.assertAgents(other.requests, 1)

    def test_the_allow_list_question_takes_only_y_for_yes(self):
        for answer, accepted in (("y", True), ("Y", True), ("yes", False), (" y", False),
                                 ("n", False), (None, False)):
            with self.subTest(answer=answer):
                self.reset(allowlist=["https://kept.example/a.zip"])
                link = self.server.url("/lib.zip")
                self.server.route("/lib.zip", mod_zip("Lib", "Lib"))
                self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
                before = self.folder.read_bytes("program/config.toml")
                lines = self.install([] if answer is None else [answer])
                if accepted:
                    self.assertEndsWith(lines, [
                        installing("Lib", "Base"), allow_question("Lib", link) + ok("Paths saved!"),
                        downloaded("Lib", link, "Lib"), REBUILT, DONE])
                    self.assertEqual(self.stored(), {
                        "ManifestPath": native(self.game / "manifest.toml"), "GamePath": native(self.game),
                        "ModLoaderPath": "", "ModLoaderVersion": "v1",
                        "DependencyAllowList": ["https://kept.example/a.zip", link]})
                    self.assertAgents(self.requests(), 1)
                else:
                    self.assertEndsWith(lines, [installing("Lib", "Base"),
                                                allow_question("Lib", link) + skipped("Lib"),
                                                REBUILT, DONE])
                    self.assertEqual(self.requests(), [])
                    self.assertFalse(os.path.exists(self.content / "Lib"))
                    self.assertEqual(self.folder.read_bytes("program/config.toml"), before)

    def test_a_link_is_on_the_allow_list_only_as_the_exact_text(self):
        link = self.server.url("/Lib.zip")
        for entry in (link.replace("/Lib.zip", "/lib.zip"), link + "/", link.upper(), " " + link):
            with self.subTest(entry=entry):
                self.reset(allowlist=[entry])
                self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
                self.assertEndsWith(self.install(["n"]), [
                    installing("Lib", "Base"), allow_question("Lib", link) + skipped("Lib"), REBUILT, DONE])
                self.assertEqual(self.requests(), [])

    def test_optional_dependencies_are_installed_only_after_a_yes(self):
        for answer in ("y", "n", "yes"):
            with self.subTest(answer=answer):
                link = self.server.url("/extra.zip")
                self.reset(allowlist=[link])
                self.server.route("/extra.zip", mod_zip("Extra", "Extra"))
                self.mod("Base", deps("optional_dependencies", {"name": q("Extra"), "link": q(link)}))
                lines = self.install([answer])
                head = [detected("Extra", "optional_dependencies"), missing_block("Base", [], ["Extra"])]
                if answer == "y":
                    self.assertEndsWith(lines, [head, optional_question("Extra"),
                                                installing("Extra", "Base")[1],
                                                downloaded("Extra", link, "Extra"), REBUILT, DONE])
                    self.assertAgents(self.requests(), 1)
                else:
                    self.assertEndsWith(lines, [head, optional_question("Extra") + REBUILT, DONE])
                    self.assertEqual(self.requests(), [])

    def test_a_dependency_named_by_two_mods_is_installed_once(self):
        link = self.server.url("/shared.zip")
        self.reset(allowlist=[link])
        self.server.route("/shared.zip", mod_zip("Shared", "Shared"))
        first, second = self.two_folders()
        for folder in (first, second):
            self.mod(folder, deps("dependencies", {"name": q("Shared"), "link": q(link)}))
        self.assertEndsWith(self.install(), [
            detected("Shared"), missing_block(first, ["Shared"]),
            installing("Shared", first), downloaded("Shared", link, "Shared"), REBUILT, DONE,
            detected("Shared"), missing_block(second, ["Shared"]), REBUILT, DONE])
        self.assertAgents(self.requests(), 1)

    def test_a_dependency_that_an_earlier_download_of_the_call_brought_is_not_downloaded(self):
        bundle, alone = self.server.url("/bundle.zip"), self.server.url("/libb.zip")
        self.reset(allowlist=[bundle, alone])
        self.server.route("/bundle.zip", make_zip([("LibA/mod.toml", 'name = "LibA"'),
                                                   ("LibB/mod.toml", 'name = "LibB2"')]))
        self.server.route("/libb.zip", mod_zip("LibB", "LibB2"))
        self.mod("Base", deps("dependencies", {"name": q("LibA"), "link": q(bundle)},
                              {"name": q(" libb2 "), "link": q(alone)}))
        self.assertEndsWith(self.install(), [
            detected("LibA"), detected("libb2"), missing_block("Base", ["LibA", "libb2"]),
            installing("LibA", "Base"), downloaded("LibA", bundle, "LibA"), REBUILT, DONE])
        self.assertEqual([r.path for r in self.requests()], ["/bundle.zip"])
        with open(self.game / "manifest.toml", "rb") as f:
            ids = sorted(entry["id"] for entry in tomllib.load(f)["mods"])
        self.assertEqual(ids, ["Base", "LibA", "LibB2"])

    def test_the_closing_line_follows_only_a_rebuild_that_succeeded(self):
        link = self.server.url("/lib.zip")
        self.server.route("/lib.zip", mod_zip("Lib", "Lib"))
        self.folder.write("program/config.toml", "[paths]\nManifestPath = \"\"\nGamePath = {}\n"
                          "DependencyAllowList = [{}]\n".format(q(native(self.game)), q(link)))
        self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        lines = self.install()
        self.assertEndsWith(lines, [
            installing("Lib", "Base"), downloaded("Lib", link, "Lib"),
            error("Could not rebuild manifest.toml: manifest path not set")])
        self.assertNotIn(DONE, lines)

    def test_an_accepted_link_counts_for_every_later_call_of_the_action(self):
        # The archive's mod carries another name, so the second call downloads it again, without a
        # question, and refuses it, since it would overwrite the folder of the first download.
        link = self.server.url("/other.zip")
        self.server.route("/other.zip", mod_zip("Other", "Different"))
        first, second = self.two_folders()
        for folder in (first, second):
            self.mod(folder, deps("dependencies", {"name": q("Other"), "link": q(link)}))
        self.assertEndsWith(self.install(["y"]), [
            detected("Other"), missing_block(first, ["Other"]),
            installing("Other", first), allow_question("Other", link) + ok("Paths saved!"),
            downloaded("Other", link, "Other"), REBUILT, DONE,
            detected("Other"), missing_block(second, ["Other"]),
            installing("Other", first), info("Downloading mod from " + link + "..."),
            refused("Other", "Other"),
            installing("Other", second), info("Downloading mod from " + link + "..."),
            refused("Other", "Other"), REBUILT, DONE])
        self.assertAgents(self.requests(), 3)
        self.assertEqual(self.stored()["DependencyAllowList"], [link])

    def test_an_item_without_a_link_asks_about_the_empty_text_and_fails(self):
        self.mod("Base", deps("dependencies", {"name": q("NoLink")}))
        lines = self.install(["y"])
        self.assertEndsWith(lines, [failed("NoLink", ""), REBUILT, DONE])
        tail = lines[-7:-3]
        self.assertEqual(tail[:3], [installing("NoLink", "Base")[1],
                                    allow_question("NoLink", "") + ok("Paths saved!"),
                                    info("Downloading mod from ...")])
        self.assertTrue(tail[3].startswith(error("Failed to install mod from : ")[:-4]), tail)
        self.assertEqual(self.stored()["DependencyAllowList"], [""])

    def test_failed_downloads_install_nothing(self):
        def assert_fails(link, reason, requested=1):
            self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
            self.assertEndsWith(self.install(), [
                installing("Lib", "Base"), info("Downloading mod from " + link + "..."),
                error(reason), failed("Lib", link), REBUILT, DONE])
            self.assertEqual(sorted(os.listdir(self.content)), ["Base"])
            self.assertEqual(self.folder.listdir(self.folder.temp), [])
            self.assertAgents(self.requests(), requested)

        cases = [
            ("html", b"<!DOCTYPE html><html><body>Download</body></html>", 200, "not a valid zip"),
            ("empty body", b"", 200, "not a valid zip"),
            ("empty archive", make_zip([]), 200, "the archive holds no entries"),
            ("nothing left after cleaning", make_zip([("./", b""), ("../", b"")]), 200,
             "the archive holds no entries"),
            ("not found", mod_zip("Lib", "Lib"), 404, "HTTP status 404"),
            ("server error", b"busy", 500, "HTTP status 500"),
            # A redirect with nowhere to go is the final answer, and no success.
            ("redirect without a location", mod_zip("Lib", "Lib"), 302, "HTTP status 302"),
            ("no content", b"", 204, "not a valid zip"),
            ("damaged entry", damage(make_zip([("Lib/mod.toml", "name = 'Lib'"),
                                               ("Lib/data.txt", "lib data " * 50)],
                                              compression=zipfile.ZIP_STORED), b"lib data "),
             200, "Cannot extract Lib/data.txt: CRC error"),
        ]
        for case, body, status, reason in cases:
            with self.subTest(case=case):
                link = self.server.url("/lib.zip")
                self.reset(allowlist=[link])
                self.server.route("/lib.zip", body, status=status,
                                  headers={"Content-Type": "text/html"} if case == "html" else None)
                if reason == "not a valid zip":
                    reason = "Downloaded file from " + link + " is not a valid zip."
                else:
                    reason = "Failed to install mod from " + link + ": " + reason
                assert_fails(link, reason)

    def test_only_https_links_are_followed(self):
        with HttpServer() as plain:
            plain.route("/lib.zip", mod_zip("Lib", "Lib"))
            archive = self.folder.path("work/lib.zip")
            archive.write_bytes(mod_zip("Lib", "Lib"))
            redirect = self.server.url("/to-plain")
            self.server.redirect("/to-plain", plain.url("/lib.zip"))
            for link in (plain.url("/lib.zip"), "file://" + str(archive), redirect):
                with self.subTest(link=link):
                    self.reset(allowlist=[link])
                    self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
                    lines = self.install()
                    self.assertEndsWith(lines, [info("Downloading mod from " + link + "..."),
                                                lines[-4], failed("Lib", link), REBUILT, DONE])
                    self.assertTrue(lines[-4].startswith(
                        error("Failed to install mod from " + link + ": ")[:-4]), lines[-4])
                    self.assertFalse(os.path.exists(self.content / "Lib"))
            self.assertEqual(plain.requests, [])

    def test_the_installed_folder_is_the_first_part_of_the_first_kept_entry(self):
        cases = [
            ([("MyMod/", b""), ("MyMod/mod.toml", "name = 'Lib'")], "MyMod", ["MyMod/mod.toml"]),
            ([("MyMod/mod.toml", "name = 'Lib'")], "MyMod", ["MyMod/mod.toml"]),
            ([("readme.txt", "r"), ("MyMod/mod.toml", "name = 'Lib'")], "readme.txt",
             ["MyMod/mod.toml", "readme.txt"]),
            ([("/MyMod/mod.toml", "name = 'Lib'")], "MyMod", ["MyMod/mod.toml"]),
            ([("MyMod\\mod.toml", "name = 'Lib'")], "MyMod", ["MyMod/mod.toml"]),
            ([("./", b""), ("../MyMod/sub/a.txt", "x")], "MyMod", ["MyMod/sub/a.txt"]),
            ([("C:/MyMod/a.txt", "x")], "MyMod", ["MyMod/a.txt"]),
        ]
        for entries, folder, files in cases:
            with self.subTest(entries=entries):
                link = self.server.url("/lib.zip")
                self.reset(allowlist=[link])
                self.server.route("/lib.zip", make_zip(entries))
                self.mod("Base", deps("dependencies", {"name": q("Lib"), "link": q(link)}))
                self.assertEndsWith(self.install(), [downloaded("Lib", link, folder), REBUILT, DONE])
                found = [p for p in self.folder.tree(self.content) if not p.startswith("Base")
                         and not p.endswith("/")]
                self.assertEqual(found, files)
                self.assertEqual(sorted(os.listdir(self.game)), ["Content", "manifest.toml"])


class NeverOverwrites(DependencyTestCase):
    def test_a_dependency_archive_never_overwrites_what_content_holds(self):
        hostile = [("OtherMod/mod.toml", "name = 'LibHostile'"),
                   ("OtherMod/tarno.toml", "[metadata]\nauthor = 'intruder'")]
        # (label, the archive's entries, the name refused, or None when it installs)
        cases = [
            ("an installed mod's folder", hostile, "OtherMod"),
            ("a plain file", [("Lib/mod.toml", "name = 'LibHostile'"), ("notes.txt", "x")],
             "notes.txt"),
            ("the core folder in other letters", [("New/mod.toml", "name = 'LibHostile'"),
                                                  ("CORE/mod.toml", "name = 'Base'")], "core"),
            ("a folder in other letters beyond ASCII", [("New/mod.toml", "name = 'LibHostile'"),
                                                        ("éTOILE/map.txt", "x")], "Étoile"),
            ("a link entry's folder is no name of the archive",
             [symlink("OtherMod", "/"), ("Fresh/mod.toml", "name = 'LibHostile'")], None),
        ]
        for label, entries, taken in cases:
            with self.subTest(label):
                link = self.server.url("/hostile.zip")
                self.reset(allowlist=[link])
                self.mod("core", name="Base")
                self.mod("OtherMod", "[metadata]\nauthor = 'Other'", name="Other Mod")
                self.folder.write(self.content / "notes.txt", "the player's notes")
                self.folder.write(self.content / "Étoile" / "map.txt", "the player's map")
                self.mod("Needs", deps("dependencies", {"name": q("LibHostile"), "link": q(link)}))
                # A first run with a failing download leaves the companion files normalised.
                self.server.route("/hostile.zip", b"gone", status=404)
                self.install()
                before = snapshot(self.content)
                self.server.route("/hostile.zip", make_zip(entries))
                lines = self.install()
                with open(self.game / "manifest.toml", "rb") as f:
                    ids = sorted(entry["id"] for entry in tomllib.load(f)["mods"])
                if taken is None:
                    self.assertEndsWith(lines, [
                        installing("LibHostile", "Needs"),
                        info("Downloading mod from " + link + "..."),
                        info("Skipped the link OtherMod (links are not extracted)"),
                        ok("Installed 'LibHostile' into folder 'Fresh'"), REBUILT, DONE])
                    self.assertEqual(snapshot(self.content), {
                        **before, "Fresh": None, "Fresh/mod.toml": b"name = 'LibHostile'"})
                    self.assertEqual(ids, ["Base", "LibHostile", "Needs", "Other Mod"])
                else:
                    self.assertEndsWith(lines, [
                        installing("LibHostile", "Needs"),
                        info("Downloading mod from " + link + "..."),
                        refused("LibHostile", taken), REBUILT, DONE])
                    self.assertEqual(snapshot(self.content), before)
                    self.assertEqual(ids, ["Base", "Needs", "Other Mod"])


    @unittest.skipUnless(WINE, "8.3 aliases are Windows' own")
    def test_a_folder_reached_through_its_short_alias_is_named_by_its_long_name(self):
        link = self.server.url("/alias.zip")
        self.reset(allowlist=[link])
        self.mod("core", name="Base")
        self.mod("Other Mod Folder", name="Other Mod")
        alias = short_name(self.content / "Other Mod Folder")
        self.assertNotEqual(alias.lower(), "other mod folder")
        self.mod("Needs", deps("dependencies", {"name": q("LibAlias"), "link": q(link)}))
        self.server.route("/alias.zip", b"gone", status=404)
        self.install()
        before = snapshot(self.content)
        self.server.route("/alias.zip", make_zip([(alias + "/mod.toml", "name = 'LibAlias'")]))
        lines = self.install()
        self.assertEndsWith(lines, [
            installing("LibAlias", "Needs"), info("Downloading mod from " + link + "..."),
            refused("LibAlias", "Other Mod Folder"), REBUILT, DONE])
        self.assertEqual(snapshot(self.content), before)

class CompanionFilesAsStored(DependencyTestCase):
    def test_a_byte_order_mark_fails_until_the_scan_has_normalised_the_file(self):
        link = self.server.url("/lib.zip")
        self.reset(allowlist=[link])
        self.server.route("/lib.zip", mod_zip("Lib", "Lib"))
        first, second = self.two_folders()
        self.mod(first, deps("dependencies", {"name": q("Lib"), "link": q(link)}))
        marked = self.mod(second, b"\xef\xbb\xbf" + (
            deps("dependencies", {"name": q("Lib"), "link": q(link)})
            + deps("optional_dependencies", {"name": q("Extra"), "link": q(link)})
        ).replace("\n", "\r\n").encode())
        self.assertEndsWith(self.install(["n"]), [
            detected("Lib"), missing_block(first, ["Lib"]),
            installing("Lib", first), downloaded("Lib", link, "Lib"),
            error("Error reading " + native(marked) + ": a byte-order mark is not valid TOML (line 1, column 1)"),
            REBUILT, DONE,
            detected("Lib"), detected("Extra", "optional_dependencies"),
            missing_block(second, ["Lib"], ["Extra"]),
            optional_question("Extra") + REBUILT, DONE])
        self.assertFalse(self.folder.read_bytes(marked).startswith(b"\xef\xbb\xbf"))
        self.assertAgents(self.requests(), 1)


if __name__ == "__main__":
    unittest.main()
