#include "launch/launch.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <filesystem>
#include <system_error>

namespace tarno {

namespace {

// The first of the loader's executables that exists in its folder (a folder of that name
// counts too); absent when the folder is not set or holds neither.
std::optional<std::filesystem::path> find_loader_exe(const std::optional<std::string>& folder)
{
    if (!is_set(folder)) {
        return std::nullopt;
    }
    const std::filesystem::path base = platform::path_from_utf8(*folder);
    for (std::string_view name : mod_loader_candidates) {
        std::filesystem::path candidate = base / name;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void start(const std::filesystem::path& program, const std::filesystem::path& working_dir)
{
    try {
        platform::start_detached(program, {}, working_dir);
    } catch (const std::exception& e) {
        ledger.error(std::string("Failed to launch game: ") + e.what());
    }
}

} // namespace

void launch_game(const std::string& game_path, const std::optional<std::string>& mod_loader_path)
{
    const std::filesystem::path game_dir = platform::path_from_utf8(game_path);
    const std::filesystem::path game_exe = game_dir / GAME_EXE;

    if (auto loader_exe = find_loader_exe(mod_loader_path)) {
        ledger.info("Launching game via Mod Loader: " + platform::path_to_utf8(*loader_exe));
        start(*loader_exe, platform::path_from_utf8(*mod_loader_path));
        return;
    }
    std::error_code ec;
    if (std::filesystem::exists(game_exe, ec)) {
        ledger.info("Launching game directly: " + platform::path_to_utf8(game_exe));
        start(game_exe, game_dir);
        return;
    }
    ledger.error("Could not find game executable or mod loader.");
    // One info line spanning three: the ledger indents the first, the others carry their own
    // two blanks.
    ledger.info_lines({"Tried:", "  Mod Loader: [mod loader disabled]",
                       "  Game EXE: " + platform::path_to_utf8(game_exe)});
}

} // namespace tarno
