/*
 * Finds the game through the Epic launcher's manifests. The launcher's data folder is worked out
 * first, then its ".item" files are read in name order until one leads to a folder that holds the
 * game executable. Within a manifest the install folder is tried before the launch path. A
 * manifest that leads nowhere only moves the search on to the next file.
 */
#include "paths/epic.hpp"

#include "game/constants.hpp"
#include "paths/stores.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

#include <exception>
#include <string>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// A value of another type counts as empty text, so a number in place of a path is handled like an
// empty one.
std::string text_of(const platform::JsonView& value)
{
    return value.is_string() ? value.as_string() : std::string();
}

} // namespace

std::optional<fs::path> game_folder_in_item(const platform::JsonView& item)
{
    const std::string location = text_of(item.at("InstallLocation"));
    if (location.empty()) {
        return std::nullopt;
    }
    if (auto folder = game_folder_named(location)) {
        return folder;
    }
    // The executable may sit in a folder of the installation ("Binaries\Win64\ORV.exe"); a
    // launch path that leaves the installation or stands on its own is no part of it.
    const std::string launch = text_of(item.at("LaunchExecutable"));
    try {
        // Normalising comes first so that inner ".." parts surface at the front:
        // "Binaries/../../Other/ORV.exe" becomes "../Other/ORV.exe", which the test of the first
        // component then refuses.
        const fs::path relative = platform::path_from_utf8(launch).lexically_normal();
        // The emptiness test must stay ahead of *relative.begin(), since an empty path has no
        // first component. has_root_path also refuses Windows' "C:ORV.exe", which is not absolute
        // but would still replace or escape the install folder when joined.
        if (relative.empty() || relative.has_root_path() ||
            !platform::ascii_equal_ignoring_case(platform::path_to_utf8(relative.filename()),
                                                 GAME_EXE) ||
            platform::path_to_utf8(*relative.begin()) == "..") {
            return std::nullopt;
        }
        const fs::path install = platform::path_from_utf8(location);
        // For "Binaries/Win64/ORV.exe" this tests "Binaries/Win64" below the install folder; a
        // bare "ORV.exe" has an empty parent, so the install folder itself is tested again.
        return game_folder_named(platform::path_to_utf8(install / relative.parent_path()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> find_game_in_epic_manifests(const fs::path& folder)
{
    for (const auto& file : files_in_name_order(folder, ".item")) {
        if (auto item = read_store_json(file)) {
            if (auto game = game_folder_in_item(*item)) {
                return game;
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> epic_manifest_folder()
{
    auto data = platform::registry_text(platform::RegistryRoot::CurrentUser,
                                        "SOFTWARE\\Epic Games\\EpicGamesLauncher", "AppDataPath");
    // An empty text would give the relative folder "Manifests", looked up in the working folder,
    // so it falls through to ProgramData instead.
    if (data && !data->empty()) {
        return platform::path_from_utf8(*data) / "Manifests";
    }
    auto program_data = platform::get_env("ProgramData");
    if (program_data && !program_data->empty()) {
        return platform::path_from_utf8(*program_data) / "Epic" / "EpicGamesLauncher" / "Data" /
               "Manifests";
    }
    return std::nullopt;
}

std::optional<fs::path> find_game_in_epic()
{
    if (auto folder = epic_manifest_folder()) {
        return find_game_in_epic_manifests(*folder);
    }
    return std::nullopt;
}

} // namespace tarno
