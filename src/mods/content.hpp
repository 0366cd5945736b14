// The game's Content folder: its place, its entries that may be mods, the core folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// The game's mods folder inside the given game folder.
std::filesystem::path content_folder(const std::string& game_path);

// The content folder of the game folder when it is there; absent after the error line "No Content
// folder found." when it is not.
std::optional<std::filesystem::path> existing_content_folder(const std::string& game_path);

// Folders of "Content" whose names start with this are TARNO's own work in progress (an archive
// being extracted, a mod being removed); no listing of mods shows them.
inline constexpr std::string_view WORK_FOLDER_PREFIX = ".tarno-work-";

// The entries of the content folder that may be mods: platform::list_folder without TARNO's work
// folders.
std::vector<std::filesystem::path> list_content_entries(const std::filesystem::path& content);

// Whether a folder of "Content" is the game's own core folder (letter case ignored).
bool is_core_folder(const std::filesystem::path& folder);

} // namespace tarno
