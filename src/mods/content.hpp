#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::mods {

// The game's mods folder inside the given game folder.
std::filesystem::path content_folder(const std::string& game_path);

// The entries of a folder in the order the file system gives them. Throws std::runtime_error
// naming the folder and the cause when it cannot be listed.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// Folders of "Content" whose names start with this are TARNO's own work in progress (an archive
// being extracted, a mod being removed); no listing of mods shows them.
inline constexpr std::string_view WORK_FOLDER_PREFIX = ".tarno-work-";

// The entries of the content folder that may be mods: list_folder without TARNO's work folders.
std::vector<std::filesystem::path> list_mod_folders(const std::filesystem::path& content);

// Whether a folder of "Content" is the game's own core folder (letter case ignored).
bool is_core_folder(const std::filesystem::path& folder);

} // namespace tarno::mods
