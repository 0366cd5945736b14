"""Release look-ups: the start-up notice and the checks of menu entry "4"."""

import tomllib
import unittest

from tarno_e2e import (HttpServer, HttpsServer, TarnoTestCase, error, foreign_ca, heading, info,
                       ok)

BANNER_END = ok("Initialization complete.")
MENU_TOP = "\x1b[96m" + "\u2500" * 60


class ReleaseCase(TarnoTestCase):
    def setUp(self):
        self.server = HttpsServer().start()
        self.addCleanup(self.server.stop)

    def env(self, own="/own", loader="/loader"):
        return {"TARNO_GITHUB_RELEASES_API": self.server.url(own),
                "TARNO_SKELDER_DOWNLOAD": self.server.url(loader),
                "TARNO_QUAYHOLD_DOWNLOAD": "https://downloads.example/tarno.zip"}

    def start_up_lines(self, result):
        """The lines between the start-up banner's end and the first menu."""
        start = result.lines.index(BANNER_END) + 1
        return result.lines[start:result.lines.index(MENU_TOP, start)]

    def store(self, loader_path="", version=""):
        self.folder.write("program/config.toml",
                          '[paths]\nGamePath = "g"\nModLoaderPath = "' + loader_path + '"\n'
                          'ModLoaderVersion = "' + version + '"\n')


class StartUpNotice(ReleaseCase):
    def test_the_notice_shows_only_a_newer_release(self):
        cases = [({"tag_name": "v0.1.7"}, []), ({"tag_name": "0.1.7"}, []),
                 ({"tag_name": "vv0.1.7"}, []),
                 ({"tag_name": "v0.2.0", "name": "x"}, heading("New TARNO Version Available: 0.2.0")),
                 ({"tag_name": "V0.1.7"}, heading("New TARNO Version Available: V0.1.7")),
                 ({"tag_name": "v0.1.6"}, []), ({"tag_name": "0.1.7.0"}, []),
                 ({"tag_name": "v0.1.10"}, heading("New TARNO Version Available: 0.1.10")),
                 ({"tag_name": "nightly"}, heading("New TARNO Version Available: nightly")),
                 ({}, [error("Unable to get latest update information.")]),
                 ({"tag_name": None}, [error("Unable to get latest update information.")]),
                 ({"tag_name": ""}, [error("Unable to get latest update information.")])]
        for body, expected in cases:
            with self.subTest(body=body):
                self.server.route_json("/own", body)
                result = self.run_tarno(["q"], env=self.env())
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.start_up_lines(result), expected, result.describe())

    def test_failures_print_the_description_alone_and_start_up_goes_on(self):
        self.server.route("/own", "not found", status=404)
        self.server.route("/html", "<html>hi</html>", headers={"Content-Type": "text/html"})
        self.server.route_json("/array", [1, 2])
        cases = [("/own", [error("HTTP status 404")])]
        for path in ("/html", "/array"):
            result = self.run_tarno(["q"], env=self.env(own=path))
            lines = self.start_up_lines(result)
            self.assertEqual(len(lines), 1, result.describe())
            self.assertTrue(lines[0].startswith(error("")[:-4]), result.describe())
            self.assertNotIn("Update check failed", lines[0])
        for path, expected in cases:
            result = self.run_tarno(["q"], env=self.env(own=path))
            self.assertEqual(self.start_up_lines(result), expected, result.describe())

    def test_redirects_are_followed_over_https_only(self):
        self.server.route_json("/final", {"tag_name": "v0.3.0"})
        self.server.redirect("/own", self.server.url("/final"), status=301)
        result = self.run_tarno(["q"], env=self.env())
        self.assertEqual(self.start_up_lines(result), heading("New TARNO Version Available: 0.3.0"))

        with HttpServer() as plain:
            plain.route_json("/final", {"tag_name": "v0.3.0"})
            self.server.redirect("/own", plain.url("/final"))
            result = self.run_tarno(["q"], env=self.env())
            self.assertEqual(plain.requests, [])
        lines = self.start_up_lines(result)
        self.assertEqual(len(lines), 1, result.describe())
        self.assertIn("http", lines[0].lower())

    def test_a_server_outside_the_bundle_is_refused(self):
        with HttpsServer(foreign_ca()) as foreign:
            foreign.route_json("/own", {"tag_name": "v9.0.0"})
            result = self.run_tarno(["q"], env={"TARNO_GITHUB_RELEASES_API": foreign.url("/own")})
        lines = self.start_up_lines(result)
        self.assertEqual(len(lines), 1, result.describe())
        self.assertTrue(lines[0].startswith(error("")[:-4]))
        self.assertNotIn("9.0.0", result.stdout)


class UpdateChecks(ReleaseCase):
    def test_the_own_check_reports_and_offers_only_a_newer_version(self):
        url = "https://downloads.example/tarno.zip"
        cases = [("v0.1.7", [info("Already at latest version (0.1.7)")], False),
                 ("v0.2.0", [info("New version available: 0.2.0"), info("Quayhold URL: " + url)], True),
                 ("v0.1.10", [info("New version available: 0.1.10"), info("Quayhold URL: " + url)], True),
                 ("v0.1.6", [info("Already at latest version (0.1.7)")], False),
                 ("0.1", [info("Already at latest version (0.1.7)")], False),
                 ("vvv", [info("New version available: "), info("Quayhold URL: " + url)], False)]
        for tag, lines, asked in cases:
            with self.subTest(tag=tag):
                self.server.route_json("/own", {"tag_name": tag})
                result = self.run_tarno(["4", "n", "q"], env=self.env())
                self.assertLinesInOrder(result, ["Choose an option: " + info("Checking for TARNO updates...")]
                                        + lines, contiguous=True)
                self.assertEqual(any(l.startswith("Install now? (y/n): ") for l in result.lines), asked,
                                 result.describe())
                self.assertEqual(self.server.requests_to("/loader"), [])

    def test_a_release_reply_over_16_mib_is_refused(self):
        limit = 16 << 20
        start, end = b'{"tag_name": "v0.2.0", "body": "', b'"}'
        url = self.server.url("/own")
        cases = [(limit, info("New version available: 0.2.0")),
                 (limit + 1, error("Update check failed: the response from " + url
                                   + " is larger than 16 MiB"))]
        for size, line in cases:
            with self.subTest(size=size):
                self.server.route("/own", start + b"x" * (size - len(start) - len(end)) + end,
                                  headers=[("Content-Type", "application/json")])
                result = self.run_tarno(["4", "n", "q"], env=self.env())
                self.assertLinesInOrder(result, ["Choose an option: "
                                                 + info("Checking for TARNO updates..."), line],
                                        contiguous=True)

    def test_the_own_check_reports_failures(self):
        self.server.route_json("/own", {"name": "no tag"})
        result = self.run_tarno(["4", "q"], env=self.env())
        self.assertLine(result, error("Could not determine latest release version from GitHub."))
        self.server.route("/own", "gone", status=500)
        result = self.run_tarno(["4", "q"], env=self.env())
        self.assertLine(result, error("Update check failed: HTTP status 500"))
        self.assertNoLine(result, "Install now? (y/n): ")

    def test_the_loader_check_offers_only_a_newer_version(self):
        question = "New Skelder version, "
        cases = [("v2.0", "2.0", [info("Already at latest version (v2.0)")], False),
                 ("2.0", "v2.0", [info("Already at latest version (2.0)")], False),
                 ("1.0", "v2.0", [info("New version available: 2.0"),
                                  info("GitHub URL: " + self.server.url("/loader"))], True),
                 ("v2.1", "v2.0.9", [info("Already at latest version (v2.1)")], False),
                 ("v2.0", "nightly", [info("New version available: nightly"),
                                      info("GitHub URL: " + self.server.url("/loader"))], True),
                 # Nothing installed: any release is newer, v0.0.0 too.
                 ("", "v0.0.0", [info("No current Skelder version found, assuming fresh install."),
                                 info("New version available: 0.0.0"),
                                 info("GitHub URL: " + self.server.url("/loader"))], True)]
        self.server.route_json("/own", {"tag_name": "v0.1.7"})
        for stored, tag, lines, asked in cases:
            with self.subTest(stored=stored, tag=tag):
                self.store(loader_path="L", version=stored)
                self.server.route_json("/loader", {"tag_name": tag, "assets": []})
                result = self.run_tarno(["4", "n", "q"], env=self.env())
                self.assertLinesInOrder(result, ["Choose an option: " + info("Checking for Skelder updates...")] + lines,
                                        contiguous=True)
                self.assertEqual(any(l.startswith(question) for l in result.lines), asked,
                                 result.describe())
                self.assertLine(result, info("Already at latest version (0.1.7)"))

    def test_tags_reach_the_terminal_without_bidirectional_controls_and_cut_when_long(self):
        long_tag = "1." + "2" * (1 << 20) + ".3"
        cut = long_tag[:60] + "..." + long_tag[-60:]
        cases = [("v1\u202e0.2\u202c", "1\\u202e0.2\\u202c"),
                 ("v0.9\u2066\u200f\u2069", "0.9\\u2066\\u200f\\u2069"),
                 ("v" + long_tag, cut)]
        loader_url = self.server.url("/loader")
        for tag, shown in cases:
            with self.subTest(tag=tag[:20]):
                self.store(loader_path="L", version="v0.1")
                self.server.route_json("/own", {"tag_name": tag})
                self.server.route_json("/loader", {"tag_name": tag, "assets": []})
                result = self.run_tarno(["4", "n", "n", "q"], env=self.env())
                self.assertEqual(self.start_up_lines(result),
                                 heading("New TARNO Version Available: " + shown))
                self.assertLinesInOrder(result, [
                    "Choose an option: " + info("Checking for Skelder updates..."),
                    info("New version available: " + shown), info("GitHub URL: " + loader_url),
                    "New Skelder version, " + shown + ", install now? (y/n)"
                    + info("Checking for TARNO updates..."),
                    info("New version available: " + shown),
                    info("Quayhold URL: https://downloads.example/tarno.zip")], contiguous=True)
                self.assertLess(len(result.stdout), 20000)

    def test_a_failed_loader_update_still_saves_and_keeps_the_stored_version(self):
        self.store(loader_path=str(self.folder.path("work/Loader")), version="v1.0")
        self.server.route_json("/own", {"tag_name": "v0.1.7"})
        self.server.route_json("/loader", {"tag_name": "v2.0", "assets": [
            {"name": "Skelder.zip", "browser_download_url": self.server.url("/missing.zip")}]})
        result = self.run_tarno(["4", "y", "q"], env=self.env())
        failure = next((l for l in result.lines if "Error updating Skelder: " in l), None)
        self.assertIsNotNone(failure, result.describe())
        self.assertLinesInOrder(result, [failure, ok("Paths saved!"),
                                         info("Checking for TARNO updates...")])
        with open(self.folder.config, "rb") as f:
            self.assertEqual(tomllib.load(f)["paths"]["ModLoaderVersion"], "v1.0")

    def test_no_loader_check_without_a_loader_folder(self):
        self.store()
        self.server.route_json("/own", {"tag_name": "v0.1.7"})
        result = self.run_tarno(["4", "q"], env=self.env())
        self.assertNoLine(result, info("Checking for Skelder updates..."))
        self.assertEqual(self.server.requests_to("/loader"), [])


if __name__ == "__main__":
    unittest.main()
