// install, launch and check: the menu's entries "2", "5" and "4" without their questions.
#include "cli/commands.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "deps/scan.hpp"
#include "launch/launch.hpp"
#include "mods/descriptor.hpp"
#include "mods/install.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "updates/release.hpp"

#include <filesystem>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// Copies the archives into "ModSetup", where the staged rules apply to them; gives the names
// staged (an archive that cannot be copied has its error line and is left out).
std::vector<std::string> stage_archives(const std::vector<std::string>& archives)
{
    // A name is added only after its copy succeeded, so a caller can take a non-empty result to
    // mean that these names lie in ModSetup.
    std::vector<std::string> staged;
    try {
        platform::create_folders(MOD_SETUP_FOLDER);
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not create ModSetup folder: ") + e.what());
        return staged;
    }
    for (const std::string& archive : archives) {
        const fs::path source = platform::path_from_utf8(archive);
        // The staged rules look at the file's own name, not at an alias it was given by.
        const std::string name = platform::stored_name(source);
        std::error_code ec;
        // The test is exact about letter case: a stored name "Rain.zip" passes, "Rain.ZIP" is
        // refused.
        if (!name.ends_with(".zip")) {
            ledger.error(archive + " is no .zip archive.");
            continue;
        }
        // With the error code the check answers false instead of throwing, so a missing or
        // unreadable path ends in the error line and the loop goes on with the next archive.
        if (!fs::is_regular_file(source, ec)) {
            ledger.error("No archive found at " + archive);
            continue;
        }
        try {
            platform::copy_file_atomic(source, MOD_SETUP_FOLDER / platform::path_from_utf8(name));
        } catch (const std::exception& e) {
            ledger.error("Could not copy " + archive + " into ModSetup: " + e.what());
            continue;
        }
        staged.push_back(name);
    }
    return staged;
}

// The installation and the dependency check share one read cache. The status is 0 on every path,
// also when the paths could not be loaded.
int install_command(const platform::ParsedCommand& command)
{
    const std::optional<PathRecord> paths = load_command_paths(NeedsManifest::No);
    if (!paths) {
        return 0;
    }
    // Set before either step runs, so that "--yes" covers the installation as well as the
    // dependency check.
    answer_every_question(command.flag("--yes"));
    ReadCache cache;
    const std::vector<std::string>& archives = command.values[0];
    // No archive named means everything staged. When archives were named but none could be staged,
    // the installation is skipped, so a failed request does not turn into installing whatever else
    // lies in ModSetup.
    if (archives.empty()) {
        install_mods(paths->manifest_path, *paths->game_path, cache);
    } else {
        const std::vector<std::string> staged = stage_archives(archives);
        if (!staged.empty()) {
            install_mods(paths->manifest_path, *paths->game_path, cache, staged);
        }
    }
    // An absent allowlist becomes an empty one. The check gets a local copy, since the path record
    // is const, and it runs even when nothing was installed.
    std::vector<std::string> allowlist = paths->allowlist.value_or(std::vector<std::string>{});
    check_for_metadata(paths->manifest_path, *paths->game_path, allowlist, cache);
    return 0;
}

int launch_command(const platform::ParsedCommand&)
{
    if (const std::optional<PathRecord> paths = load_command_paths(NeedsManifest::No)) {
        launch_game(*paths->game_path, paths->mod_loader_path);
    }
    return 0;
}

// The help text of "check" below names this number to users, so the two must change together.
constexpr int UPDATE_AVAILABLE = 3;

int check_command(const platform::ParsedCommand&)
{
    int status = 0;
    std::error_code ec;
    // Without a configuration file no loader is stored, and nothing else is needed.
    if (fs::exists(CONFIG_FILE, ec) && is_set(load_paths().mod_loader_path)) {
        const VersionPair loader = check_skelder_update();
        // A release counts only when it has both a version and an address.
        if (is_set(loader.version) && loader.address) {
            status = UPDATE_AVAILABLE;
        }
    }
    // This runs whatever the loader check gave. Either result can raise the status and neither
    // lowers it again.
    const VersionPair own = check_for_updates();
    if (is_set(own.version) && own.address) {
        status = UPDATE_AVAILABLE;
    }
    return status;
}

} // namespace

std::vector<Command> install_commands()
{
    // The function reads values[0] as the list of all given archives, which may be empty.
    return {
        {{{"install"},
          "Install the given archives (copied into ModSetup first) or everything staged, then "
          "the missing dependencies",
          {{"--yes", "install optional dependencies and allow their links too"}},
          {{"archive", "a mod's .zip archive", true, false}}},
         install_command},
        {{{"launch"}, "Start the game, through the mod loader when one is set", {}, {}},
         launch_command},
        {{{"check"},
          "Look for new releases of TARNO and the mod loader (status 3 when there is one)",
          {},
          {}},
         check_command},
    };
}

} // namespace tarno
