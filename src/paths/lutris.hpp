// The game installed through Lutris, and the manifest in the Wine prefixes of Lutris' games.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// The folders of the games in Lutris' database (the "directory" of each row of its table
// "games", as UTF-8), in row order, rows without one left out. None when the database is
// missing, locked, damaged or laid out otherwise. The database is opened for reading only.
std::vector<std::string> lutris_game_folders(const std::filesystem::path& database);

// lutris_game_folders of Lutris' own database, "~/.local/share/lutris/pga.db"; none when the
// home folder is not known.
std::vector<std::string> lutris_game_folders();

// The first of the folders that is a game folder (game_folder_named).
std::optional<std::filesystem::path> find_game_in_lutris(const std::vector<std::string>& folders);

// The first manifest (find_manifest_in_wine_prefixes) in the Wine prefixes of the folders, in
// their order: an absolute folder that holds "drive_c" is a prefix, and so is the folder above
// the "drive_c" of a game folder inside its prefix.
std::optional<std::filesystem::path>
find_manifest_in_lutris(const std::vector<std::string>& folders);

} // namespace tarno
