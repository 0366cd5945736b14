/*
 * Checks how the game folder and the game's manifest are found through Heroic's files. The list
 * tests run the parsers on JSON texts alone: install paths from the GOG and Epic lists, and the
 * Wine prefix from a game's settings. The folder tests then write such files below two
 * configuration folders and check the order in which find_game_in_heroic and
 * find_manifest_in_heroic try them. The builders at the top paste values in as raw JSON, which
 * lets a test put a wrong type where a text belongs.
 */
#include "paths/heroic.hpp"

#include "unit/paths/store_samples.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::json_quoted;

// Heroic's list of GOG games, with the install path of each game given as a JSON value.
std::string gog_list(const std::vector<std::string>& install_paths)
{
    // A comma goes before every entry but the first, told by the string still being empty. App
    // names count up from the start value, so no two entries share one.
    std::string games;
    int app = 1207664640;
    for (const auto& install_path : install_paths) {
        games += std::string(games.empty() ? "" : ",") + R"(
    {
      "platform": "windows",
      "executable": "",
      "install_path": )" +
                 install_path + R"(,
      "install_size": "17.4 GiB",
      "is_dlc": false,
      "version": "1.4.2",
      "appName": ")" +
                 std::to_string(app++) + R"(",
      "installedWithDLCs": false,
      "language": "en-US",
      "versionEtag": "",
      "buildId": "57810032219437615"
    })";
    }
    return "{\n  \"installed\": [" + games + "\n  ]\n}\n";
}

// legendary's list of Epic games, one member per app.
std::string legendary_list(const std::vector<std::pair<std::string, std::string>>& apps)
{
    // The apps come as a list of pairs and not as a map, which would sort them; the order of
    // members in the file is part of what is tested.
    std::string games;
    for (const auto& [app, install_path] : apps) {
        games += std::string(games.empty() ? "" : ",") + "\n    \"" + app + R"(": {
        "app_name": ")" +
                 app +
                 R"(",
        "base_urls": [],
        "can_run_offline": true,
        "egl_guid": "",
        "executable": "ORV.exe",
        "install_path": )" +
                 install_path + R"(,
        "install_size": 18734219776,
        "install_tags": [],
        "is_dlc": false,
        "launch_parameters": "",
        "manifest_path": null,
        "needs_verification": false,
        "platform": "Windows",
        "prereq_info": null,
        "requires_ot": false,
        "save_path": null,
        "title": "Orvandel",
        "version": "1.4.2"
    })";
    }
    return "{" + games + "\n}\n";
}

// A game's settings file as Heroic writes it, with the Wine prefix given as a JSON value.
std::string game_settings(const std::string& app, const std::string& prefix)
{
    // The settings sit under a member named after the app, next to "version" and "explicit", which
    // are no games. A reader therefore has to know the app's name.
    return "{\n  \"" + app + R"(": {
    "autoInstallDxvk": true,
    "enableEsync": true,
    "language": "",
    "nvidiaPrime": false,
    "showFps": false,
    "targetExe": "",
    "useGameMode": false,
    "winePrefix": )" +
           prefix + R"(,
    "wineVersion": {
      "bin": "/usr/bin/wine",
      "name": "Wine Default - wine-8.0",
      "type": "wine"
    }
  },
  "version": "v0",
  "explicit": true
}
)";
}

std::vector<std::string> texts(std::initializer_list<const char*> items)
{
    // The two iterators pick the range constructor, which makes one std::string of each literal.
    return {items.begin(), items.end()};
}

TEST(HeroicListsTest, ReadEveryTextInstallPathInOrder)
{
    // The function pointer lets one table and one loop serve both list readers.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> (*read)(const platform::JsonView&);
        std::vector<std::string> expected;
    };
    // Order is kept and not sorted: "/games/b" stays before "/games/a", and Zeta before Alpha.
    // Entries whose path is null, a number, an array or false are dropped one by one, so
    // "/games/y" still comes through. A document of the wrong shape gives an empty list and no
    // error.
    const std::vector<Case> cases = {
        {"GOG games in list order", gog_list({R"("/games/b")", R"("/games/a")"}),
         install_paths_in_gog_list, texts({"/games/b", "/games/a"})},
        {"GOG games without a text install path",
         gog_list({"null", "42", R"(["/games/x"])", R"("/games/y")"}), install_paths_in_gog_list,
         texts({"/games/y"})},
        {"a GOG list that is no list",
         R"({"installed": {"install_path": "/games/x"}})",
         install_paths_in_gog_list,
         {}},
        {"no GOG list", R"([{"install_path": "/games/x"}])", install_paths_in_gog_list, {}},
        {"Epic games in file order",
         legendary_list({{"Zeta", R"("/games/z")"}, {"Alpha", R"("/games/a")"}}),
         install_paths_in_legendary_list, texts({"/games/z", "/games/a"})},
        {"Epic games without a text install path",
         legendary_list({{"A", "false"}, {"B", R"("/games/b")"}}), install_paths_in_legendary_list,
         texts({"/games/b"})},
        {"Epic members that are no game",
         R"({"A": "/games/a", "B": ["/games/b"]})",
         install_paths_in_legendary_list,
         {}},
        {"an Epic list that is an array",
         R"([{"install_path": "/games/x"}])",
         install_paths_in_legendary_list,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(platform::Json::parse(c.text)), c.expected);
    }
}

TEST(HeroicListsTest, ReadsTheWinePrefixOfTheGamesOwnSettings)
{
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> expected;
    };
    // An empty prefix counts as none, and so does one stored under another name: settings for
    // "Other" give nothing when "Orvandel" is asked for.
    const std::vector<Case> cases = {
        {"the game's prefix",
         game_settings("Orvandel", R"("/home/deck/Games/Heroic/Prefixes/Orvandel")"),
         "/home/deck/Games/Heroic/Prefixes/Orvandel"},
        {"another game's settings", game_settings("Other", R"("/prefixes/other")"), std::nullopt},
        {"an empty prefix", game_settings("Orvandel", R"("")"), std::nullopt},
        {"a prefix that is no text", game_settings("Orvandel", "{}"), std::nullopt},
        {"settings that are no object", R"(["Orvandel"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wine_prefix_in_game_settings(platform::Json::parse(c.text), "Orvandel"),
                  c.expected);
    }
}

class HeroicTest : public test::StoreFolderTest {};

TEST_F(HeroicTest, TakesTheFirstGameFolderOfTheListsInOrder)
{
    write("Games/A/ORV.exe", "");
    write("Games/B/ORV.exe", "");
    write("Games/C/ORV.exe", "");
    write("Games/Other/other.exe", "");
    // Two configuration folders, so that the order between folders can be told apart from the
    // order of lists within one.
    const fs::path first = path("config/heroic"), second = path("flatpak/heroic");
    const auto gog = [](const fs::path& heroic) { return heroic / "gog_store" / "installed.json"; };
    const auto epic = [](const fs::path& heroic) {
        return heroic / "legendaryConfig" / "legendary" / "installed.json";
    };
    // Absolute and quoted, ready to be pasted into a list.
    const auto game = [&](const char* name) { return json_quoted(path(name)); };
    // A relative path and a file are no game folder, wherever they lead.
    write(platform::path_to_utf8(gog(first)),
          gog_list({game("Games/Other"), R"("Games/A")", game("Games/A/ORV.exe")}));
    // The first folder's Epic list leads to B, while C is named by the GOG list of the second
    // folder.
    write(platform::path_to_utf8(epic(first)), legendary_list({{"Orvandel", game("Games/B")}}));
    write(platform::path_to_utf8(gog(second)), gog_list({game("Games/C")}));

    // The missing folder is skipped. The first folder's GOG list has no usable entry, but its Epic
    // list gives B before the second folder is looked at, so folder order counts for more than the
    // kind of list.
    EXPECT_EQ(find_game_in_heroic({path("missing"), first, second}), path("Games/B"));
    // A GOG game comes before an Epic one of the same folder.
    write(platform::path_to_utf8(gog(first)), gog_list({game("Games/Other"), game("Games/C")}));
    // "Games/Other" exists without the game and is passed over within the list; the next entry, C,
    // wins over B from the Epic list.
    EXPECT_EQ(find_game_in_heroic({first, second}), path("Games/C"));
    // A list that cannot be read is passed over.
    write(platform::path_to_utf8(gog(first)), "{\"installed\": [");
    write(platform::path_to_utf8(epic(first)), "");
    // C is the answer again, but now from the second folder: the next check shows that the first
    // one alone gives nothing.
    EXPECT_EQ(find_game_in_heroic({first, second}), path("Games/C"));
    EXPECT_EQ(find_game_in_heroic({first}), std::nullopt);
    EXPECT_EQ(printed(), "");
}

TEST_F(HeroicTest, TakesTheManifestFromThePrefixesOfTheGamesSettings)
{
    // Puts an empty manifest.toml into the prefix's Documents folder and returns its path. Being
    // there is enough; the content plays no part.
    const auto manifest = [&](const std::string& prefix, const std::string& folder) {
        return write("Prefixes/" + prefix + "/drive_c/users/deck/Documents/" + folder +
                         "/manifest.toml",
                     "");
    };
    const fs::path first = path("config/heroic"), second = path("flatpak/heroic");
    // Names the file and the member inside it after the same app, as the reader expects of
    // settings that belong together.
    const auto settings = [&](const fs::path& heroic, const std::string& app,
                              const std::string& prefix) {
        write(platform::path_to_utf8(heroic / "GamesConfig" / (app + ".json")),
              game_settings(app, prefix));
    };
    // This prefix is valid but holds the manifest of another game, so the search has to go on past
    // it.
    manifest("Other", "My Games/Other");
    const fs::path in_b = manifest("B", "Orvandel");
    const fs::path in_c = manifest("C", "My Games/Orvandel");
    // The manifest really exists and could be reached from the working folder, so
    // "Prefixes/Relative" is turned down for being relative and not for leading nowhere.
    manifest("Relative", "Orvandel");
    settings(first, "b", json_quoted(path("Prefixes/B")));
    settings(first, "a", json_quoted(path("Prefixes/Other")));
    settings(first, "c", R"("Prefixes/Relative")");
    // The member named after another game is not this file's game.
    write(platform::path_to_utf8(first / "GamesConfig" / "0.json"),
          game_settings("c", json_quoted(path("Prefixes/C"))));
    settings(second, "d", json_quoted(path("Prefixes/C")));

    // Of the first folder's files just b.json is usable: a.json leads to another game, c.json is
    // relative, and 0.json has no member "0".
    EXPECT_EQ(find_manifest_in_heroic({first, second}), in_b);
    // Swapping the folders changes the answer, so the order given by the caller decides.
    EXPECT_EQ(find_manifest_in_heroic({second, first}), in_c);
    write(platform::path_to_utf8(first / "GamesConfig" / "b.json"), "not json");
    EXPECT_EQ(find_manifest_in_heroic({first, second}), in_c);
    // With b.json broken nothing is left here, even though 0.json names prefix C, which does hold
    // a manifest.
    EXPECT_EQ(find_manifest_in_heroic({first}), std::nullopt);
    EXPECT_EQ(printed(), "");
}

} // namespace
} // namespace tarno
