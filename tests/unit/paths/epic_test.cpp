/*
 * Checks how the game's folder is found from the JSON items of the Epic launcher. The first test
 * feeds single items to game_folder_in_item, varying the install location and the launch
 * executable. The second writes a folder of items, good and bad, and checks which one
 * find_game_in_epic_manifests settles on. Both build their items with item() and lay out empty
 * files named ORV.exe as the games to be found.
 */
#include "paths/epic.hpp"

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
using test::json_quoted;

// An item as the launcher writes one for an installed game, with the two members given as JSON
// values.
std::string item(const std::string& install_location, const std::string& launch_executable)
{
    // Both arguments are pasted in unchanged, so text must arrive with its JSON quotes, while 17
    // makes a number. The install size is beyond 32 bits, so an item also holds a number that
    // would not fit an int.
    return R"({
	"FormatVersion": 0,
	"bIsIncompleteInstall": false,
	"LaunchCommand": "",
	"LaunchExecutable": )" +
           launch_executable + R"(,
	"ManifestLocation": "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\Pending",
	"bIsApplication": true,
	"bIsExecutable": true,
	"bIsManaged": false,
	"bNeedsValidation": false,
	"bRequiresAuth": true,
	"bCanRunOffline": true,
	"AppName": "7c1f4e2a9b3d4f0c",
	"BaseURLs": ["https://cdn.invalid/builds"],
	"AppCategories": ["public", "games", "applications"],
	"DisplayName": "Orvandel",
	"InstallationGuid": "4B1E0C7A44D3A9F2E0B6C1D89A7F3E21",
	"InstallLocation": )" +
           install_location + R"(,
	"InstallTags": [],
	"InstallComponents": [],
	"PrereqIds": [],
	"InstallSize": 18734219776,
	"MainWindowProcessName": "",
	"ProcessNames": [],
	"MandatoryAppFolderName": "Orvandel",
	"OwnershipToken": "false"
}
)";
}

// With the temporary folder as working folder, the relative "Epic Games/Orvandel" below does lead
// to the game, and must still be refused.
class EpicTest : public test::StoreFolderTest {};

TEST_F(EpicTest, TakesTheInstallLocationOrTheFolderOfTheLaunchExecutable)
{
    // Orvandel holds the game at its top, Nested two folders down, and Other holds a different
    // game.
    write("Epic Games/Orvandel/ORV.exe", "");
    write("Epic Games/Nested/Binaries/Win64/ORV.exe", "");
    write("Epic Games/Other/Other.exe", "");
    const std::string game = json_quoted(path("Epic Games/Orvandel"));
    const std::string nested = json_quoted(path("Epic Games/Nested"));
    const std::string other = json_quoted(path("Epic Games/Other"));
    struct Case {
        const char* what;
        std::string text;
        std::optional<fs::path> expected;
    };
    // The install location is tried first, so "Launcher/Start.exe" does no harm there. Otherwise
    // the launch executable leads on: Nested plus "Binaries/Win64/ORV.exe" gives
    // Nested/Binaries/Win64. It must stay inside the installation, so "../Orvandel/ORV.exe" and an
    // absolute path give nothing from Other, although the game is really there.
    const std::vector<Case> cases = {
        {"the installation holds the game", item(game, R"("ORV.exe")"),
         path("Epic Games/Orvandel")},
        {"whatever the launch executable", item(game, R"("Launcher/Start.exe")"),
         path("Epic Games/Orvandel")},
        {"the launch executable's folder", item(nested, R"("Binaries/Win64/ORV.exe")"),
         path("Epic Games/Nested/Binaries/Win64")},
        {"another game's executable", item(other, R"("Other.exe")"), std::nullopt},
        {"a launch executable outside the installation", item(other, R"("../Orvandel/ORV.exe")"),
         std::nullopt},
        {"a launch executable of its own",
         item(other, json_quoted(path("Epic Games/Orvandel/ORV.exe"))), std::nullopt},
        {"a launch executable of the game's name that is not there",
         item(other, R"("Binaries/ORV.exe")"), std::nullopt},
        {"an install location that is no text", item("17", R"("ORV.exe")"), std::nullopt},
        {"an install location that is empty", item(R"("")", R"("ORV.exe")"), std::nullopt},
        {"a relative install location", item(R"("Epic Games/Orvandel")", R"("ORV.exe")"),
         std::nullopt},
        {"no item at all", R"(["InstallLocation"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Json parsed = platform::Json::parse(c.text);
        EXPECT_EQ(game_folder_in_item(parsed), c.expected);
    }
}

TEST_F(EpicTest, TakesTheFirstItemInNameOrderThatNamesTheGame)
{
    write("Library/First/ORV.exe", "");
    write("Library/Second/ORV.exe", "");
    write("Library/Other/Other.exe", "");
    const std::string first = item(json_quoted(path("Library/First")), R"("ORV.exe")");
    const std::string second = item(json_quoted(path("Library/Second")), R"("ORV.exe")");
    // In name order, 0A names another game, 1B is broken, 2C is nested 300 deep, and 3D is the
    // first to name the game. 4E comes too late. 0F.item.bak sorts before 3D and would yield
    // Library/First if its suffix were accepted.
    write("Manifests/0A.item", item(json_quoted(path("Library/Other")), R"("Other.exe")"));
    write("Manifests/1B.item", "{\"InstallLocation\": "); // cut short
    write("Manifests/2C.item", std::string(300, '[') + std::string(300, ']'));
    write("Manifests/3D.item", second);
    write("Manifests/4E.item", first);
    write("Manifests/0F.item.bak", first);
    EXPECT_EQ(find_game_in_epic_manifests(path("Manifests")), path("Library/Second"));

    // A file beyond the size bound is not read, valid as it is.
    write("Manifests/3D.item", second + std::string(MAX_STORE_FILE, ' '));
    // With 3D left out the search goes on to 4E; an unusable item does not end it.
    EXPECT_EQ(find_game_in_epic_manifests(path("Manifests")), path("Library/First"));
    EXPECT_EQ(find_game_in_epic_manifests(path("Missing")), std::nullopt);
    // The broken, too deep and oversized items were passed over without a message.
    EXPECT_EQ(printed(), "");
}

} // namespace
} // namespace tarno
