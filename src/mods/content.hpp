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

// TARNO's own folder in "Content": the install record and its backups. No listing of mods shows
// it and no archive may write into it.
inline constexpr std::string_view RECORD_FOLDER = ".tarno";

// Whether an entry of "Content" of this name is TARNO's own (its record folder or a work
// folder), letter case ignored.
bool is_own_folder_name(std::string_view name);

// The names of the entries of the content folder that may be mods: platform::list_folder_names
// without TARNO's own folders.
std::vector<std::string> list_content_names(const std::filesystem::path& content);

// Whether the folder of "Content" of this name is the game's own core folder (letter case
// ignored).
bool is_core_folder_name(const std::string& name);

} // namespace tarno
