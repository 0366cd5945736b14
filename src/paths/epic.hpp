// The game installed by the Epic Games Launcher, found in the launcher's ".item" manifests.
#pragma once

#include "platform/json.hpp"

#include <filesystem>
#include <optional>

namespace tarno {

// The game folder that one ".item" manifest names: its "InstallLocation" when that folder holds
// the game executable, else the folder of its "LaunchExecutable" below it when that names the
// executable and holds it. Absent when the manifest names neither.
std::optional<std::filesystem::path> game_folder_in_item(const platform::JsonView& item);

// The first game folder that the ".item" files of the folder name, files in name order. A file
// that cannot be read, is larger than MAX_STORE_FILE or is not JSON is passed over.
std::optional<std::filesystem::path>
find_game_in_epic_manifests(const std::filesystem::path& folder);

// The launcher's manifest folder: "Manifests" in the folder that the registry names
// (HKEY_CURRENT_USER\SOFTWARE\Epic Games\EpicGamesLauncher "AppDataPath"), else
// "%ProgramData%\Epic\EpicGamesLauncher\Data\Manifests". Absent when neither is known.
std::optional<std::filesystem::path> epic_manifest_folder();

// find_game_in_epic_manifests of the launcher's manifest folder; absent without one.
std::optional<std::filesystem::path> find_game_in_epic();

} // namespace tarno
