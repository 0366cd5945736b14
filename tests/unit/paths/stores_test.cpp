/*
 * Checks the helpers for data that stores leave on disk: accepting a named game folder, reading
 * JSON within bounds, listing files by suffix, and finding the manifest in Wine prefixes. Unusable
 * input is expected to give an empty result and not an error. Files and folders are laid out in
 * the temporary working folder, often with a decoy of the right name but the wrong kind.
 */
#include "paths/stores.hpp"

#include "unit/paths/store_samples.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

class StoresTest : public test::StoreFolderTest {};

TEST_F(StoresTest, TakesAFolderOnlyWhenItIsAbsoluteAndHoldsTheGame)
{
    write("Games/Orvandel/ORV.exe", "");
    write("Games/Orvandel/Content/core/mod.toml", "");
    write("Games/Other/other.exe", "");
    // A folder that bears the executable's name, to show that the name alone is not enough.
    std::filesystem::create_directories(path("Games/Decoy/ORV.exe"));
    const std::string game = platform::path_to_utf8(path("Games/Orvandel"));
    // On Windows the separator is a wide character, hence the cast to char.
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    struct Case {
        const char* what;
        std::string text;
        std::optional<fs::path> expected;
    };
    // Paths compare by their parts and not by what they lead to, so the result must be tidied:
    // "Games/Other/../Orvandel" has to come back as "Games/Orvandel", and a separator at the end
    // has to go.
    const std::vector<Case> cases = {
        {"the game's folder", game, path("Games/Orvandel")},
        {"with a separator at the end", game + sep, path("Games/Orvandel")},
        {"through a detour",
         platform::path_to_utf8(path("Games/Other")) + sep + ".." + sep + "Orvandel",
         path("Games/Orvandel")},
        {"the executable itself", platform::path_to_utf8(path("Games/Orvandel/ORV.exe")),
         std::nullopt},
        {"a folder without the game", platform::path_to_utf8(path("Games/Other")), std::nullopt},
        {"a folder of the executable's name", platform::path_to_utf8(path("Games/Decoy")),
         std::nullopt},
        {"a folder that is not there", platform::path_to_utf8(path("Games/Gone")), std::nullopt},
        {"a relative path", "Games" + sep + "Orvandel", std::nullopt},
        {"an empty text", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(game_folder_named(c.text), c.expected);
    }
}

TEST_F(StoresTest, ReadsJsonWithinItsBounds)
{
    // The brackets match, so the text is well formed and can be refused for its depth alone.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // Valid JSON of exactly the bound's size, and one byte more.
    const std::string at_bound = "{}" + std::string(MAX_STORE_FILE - 2, ' ');
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
    };
    // "{}" plus MAX_STORE_FILE - 2 blanks is exactly the bound and is read. One more blank is
    // still valid JSON, so size is the sole reason to refuse it.
    const std::vector<Case> cases = {
        {"a document", R"({"installed": []})", true},
        {"a document of the largest size", at_bound, true},
        {"one byte larger", at_bound + " ", false},
        {"no JSON", "installed = []", false},
        {"nested too deep", deep, false},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = write("store.json", c.bytes);
        EXPECT_EQ(read_store_json(file).has_value(), c.read);
        EXPECT_EQ(platform::read_file(file), c.bytes); // only read
    }
    EXPECT_FALSE(read_store_json(path("missing.json")));
    // A folder can be found under the name but not read as a file; it gives no value, just like a
    // missing one.
    std::filesystem::create_directories(path("folder.json"));
    EXPECT_FALSE(read_store_json(path("folder.json")));
}

TEST_F(StoresTest, ListsFilesOfOneSuffixInNameOrder)
{
    // The suffix matches in either letter case, but the order is by character code: "C" (67) comes
    // before "a" (97). "c.item.tmp" ends in another suffix, and "item" has no dot.
    for (const char* name : {"b.item", "a.item", "C.ITEM", "c.item.tmp", "d.json", "item"}) {
        write(std::string("Manifests/") + name, "{}");
    }
    // The suffix fits, but this is a folder and must not be listed.
    std::filesystem::create_directories(path("Manifests/e.item"));
    EXPECT_EQ(files_in_name_order(path("Manifests"), ".item"),
              (std::vector<fs::path>{path("Manifests/C.ITEM"), path("Manifests/a.item"),
                                     path("Manifests/b.item")}));
    EXPECT_TRUE(files_in_name_order(path("Missing"), ".item").empty());
}

TEST_F(StoresTest, TakesTheManifestFromTheFirstWinePrefixThatHoldsIt)
{
    auto documents = [&](const std::string& prefix, const std::string& user) {
        return "Prefixes/" + prefix + "/drive_c/users/" + user + "/Documents/";
    };
    write(documents("first", "deck") + "My Games/Other/manifest.toml", "");
    // Here manifest.toml is a folder, so the first prefix has the right path and still no manifest
    // file.
    std::filesystem::create_directories(
        path(documents("first", "deck") + "Orvandel/manifest.toml"));
    // The second prefix holds the manifest in both places; the check below expects the one under
    // "My Games" to be preferred.
    write(documents("second", "deck") + "Orvandel/manifest.toml", "");
    write(documents("second", "deck") + "My Games/Orvandel/manifest.toml", "");
    write(documents("third", "player") + "Orvandel/manifest.toml", "");

    const fs::path first = path("Prefixes/first"), second = path("Prefixes/second"),
                   third = path("Prefixes/third");
    EXPECT_EQ(find_manifest_in_wine_prefixes({path("Prefixes/missing"), first, second, third}),
              path(documents("second", "deck") + "My Games/Orvandel/manifest.toml"));
    // The third prefix now stands before the second and wins, though its manifest is directly
    // under Documents: the order of prefixes outranks the place within one.
    EXPECT_EQ(find_manifest_in_wine_prefixes({first, third, second}),
              path(documents("third", "player") + "Orvandel/manifest.toml"));
    EXPECT_EQ(find_manifest_in_wine_prefixes({first}), std::nullopt);
    EXPECT_EQ(printed(), "");
}

} // namespace
} // namespace tarno
