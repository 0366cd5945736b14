/*
 * Checks how library folders are read from the text of a library file, and how a game folder and a
 * manifest are then picked from a list of libraries. The first test works on text alone. The other
 * two build small trees of one-byte files in a temporary folder and pass the library roots in by
 * hand, so no installed Steam is involved. In both, the order of that list decides which match
 * comes back, and std::nullopt stands for no match.
 */
#include "paths/steam.hpp"

#include "platform/folders.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

// The listed folders as texts, or "error" when the file is refused.
std::vector<std::string> listed(const std::string& vdf)
{
    std::vector<std::string> texts;
    try {
        for (const auto& folder : library_folders_in(vdf)) {
            texts.push_back(platform::path_to_utf8(folder));
        }
    } catch (const std::runtime_error&) {
        // A refused file becomes this single text, so the table can expect it like any other list.
        // Other exception types are not caught and fail the test.
        return {"error"};
    }
    return texts;
}

// Paths as the program shows them: with the platform's own separator.
std::string native(const std::string& path)
{
    // On Windows make_preferred turns "/run/media" into "\run\media"; elsewhere the text stays as
    // it is. Expected paths written with backslashes need no such step.
    return platform::path_to_utf8(platform::path_from_utf8(path).make_preferred());
}

TEST(SteamTest, ReadsBothLayoutsOfTheLibraryFile)
{
    struct Case {
        const char* what;
        std::string vdf;
        std::vector<std::string> expected;
    };
    // In the raw strings a double backslash is two characters, which the reader unescapes to one;
    // in the ordinary literals of the expected lists it is already one. So both sides mean
    // D:\SteamLibrary.
    const std::vector<Case> cases = {
        {"the current layout, in file order",
         R"("libraryfolders"
{
    "contentstatsid"    "-4711"
    "0"
    {
        "path"      "C:\\Program Files (x86)\\Steam"
        "label"     ""
        "apps"      { "228980" "29212173" }
    }
    "1" { "label" "SSD" "path" "D:\\SteamLibrary" }
    "2" { "path" "/run/media/deck/SD card" }
})",
         {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", native("/run/media/deck/SD card")}},
        {"the old layout: numbered values only",
         R"("LibraryFolders"
{
    "TimeNextStatsReport"   "1700000000"
    "ContentStatsID"        "-4711"
    "1"     "D:\\SteamLibrary"
    "2"     "E:\\Games\\Steam Library"
})",
         {"D:\\SteamLibrary", "E:\\Games\\Steam Library"}},
        {"Steam's own letter case is not required",
         R"(libraryFOLDERS { 1 { PATH "E:\\S" } })",
         {"E:\\S"}},
        {"blocks without a path and empty paths are passed over",
         R"("libraryfolders" { "0" { "label" "x" } "1" { "path" "" } "2" "" "3" { "path" {} } })",
         {}},
        {"another file's blocks", R"("AppState" { "appid" "1" "installdir" "Orvandel" })", {}},
        {"an empty file", "", {}},
        {"a truncated file",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Steam",
         {"error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listed(c.vdf), c.expected);
    }
}

void make_file(const fs::path& path)
{
    // An output stream does not create missing folders, so they have to exist first.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(SteamTest, TakesTheGameFromTheFirstLibraryThatHoldsIt)
{
    ScopedTempDir dir;
    const fs::path& root = dir.path();
    fs::create_directories(root / "empty" / "steamapps" / "common" / "Other");
    make_file(root / "empty" / "steamapps" / "common" / "Other" / "other.exe");
    // A folder of the game's name, and the game one level too deep, are no game folder.
    fs::create_directories(root / "decoy" / "steamapps" / "common" / "A" / "ORV.exe");
    make_file(root / "decoy" / "steamapps" / "common" / "B" / "Bin" / "ORV.exe");
    // The opposite decoy: the program lies directly in "common", with no game folder around it.
    make_file(root / "decoy" / "steamapps" / "common" / "ORV.exe");
    make_file(root / "second" / "steamapps" / "common" / "Orvandel" / "ORV.exe");
    make_file(root / "third" / "steamapps" / "common" / "Orvandel" / "ORV.exe");

    // "missing" is never created, so the search also has to pass over a library that is not on
    // disk.
    std::vector<fs::path> libraries = {root / "missing", root / "empty", root / "decoy",
                                       root / "second", root / "third"};
    EXPECT_EQ(find_game_in_libraries(libraries),
              root / "second" / "steamapps" / "common" / "Orvandel");
    // Index 3 is "second". Without it the same search has to go on to "third", which shows that
    // the earlier result came from the order.
    libraries.erase(libraries.begin() + 3);
    EXPECT_EQ(find_game_in_libraries(libraries),
              root / "third" / "steamapps" / "common" / "Orvandel");
    EXPECT_EQ(find_game_in_libraries({root / "missing", root / "empty", root / "decoy"}),
              std::nullopt);
    EXPECT_EQ(find_game_in_libraries({}), std::nullopt);
}

TEST(SteamTest, TakesTheManifestFromTheFirstProtonPrefixThatHoldsIt)
{
    ScopedTempDir dir;
    const fs::path& root = dir.path();
    // Builds the Documents folder inside one app's prefix; the app number differs per library, so
    // the search cannot rely on a fixed one.
    auto documents = [&](const std::string& library, const std::string& app) {
        return root / library / "steamapps" / "compatdata" / app / "pfx" / "drive_c" / "users" /
               "steamuser" / "Documents";
    };
    make_file(documents("first", "1") / "My Games" / "Other" / "manifest.toml");
    // A folder named like the manifest must not be taken for the file.
    fs::create_directories(documents("first", "2") / "Orvandel" / "manifest.toml");
    make_file(documents("second", "7") / "Orvandel" / "manifest.toml");
    // This prefix holds the manifest in both places, and the one under "My Games" is expected to
    // win.
    make_file(documents("second", "7") / "My Games" / "Orvandel" / "manifest.toml");
    make_file(documents("third", "9") / "Orvandel" / "manifest.toml");

    const fs::path first = root / "first", second = root / "second", third = root / "third";
    EXPECT_EQ(find_manifest_in_libraries({root / "missing", first, second, third}),
              documents("second", "7") / "My Games" / "Orvandel" / "manifest.toml");
    // With "third" ahead of "second", its plain Documents manifest wins: library order counts
    // before the preference for "My Games".
    EXPECT_EQ(find_manifest_in_libraries({first, third, second}),
              documents("third", "9") / "Orvandel" / "manifest.toml");
    EXPECT_EQ(find_manifest_in_libraries({first}), std::nullopt);
}

} // namespace
} // namespace tarno
