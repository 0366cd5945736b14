// Steam libraries, and the game and the manifest found in them and their Proton prefixes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarno {

// The library folders that the text of a Steam "libraryfolders.vdf" lists, in file order: the
// "path" of each block in the current layout, the numbered values in the old one. Throws
// std::runtime_error when the text is broken.
std::vector<std::filesystem::path> library_folders_in(std::string_view vdf_text);

// Steam's libraries, in order: for each Steam folder (the one the registry names, then Linux's
// "~/.steam/steam", "~/.local/share/Steam" and the Flatpak one; on each system the other's
// places simply do not exist) the folder itself, then the libraries its library file lists.
// Only existing folders, each once; a missing or broken library file is passed over.
std::vector<std::filesystem::path> steam_libraries();

// The first folder directly inside a library's "steamapps/common" that holds the game
// executable, libraries in their order; absent when there is none.
std::optional<std::filesystem::path>
find_game_in_libraries(const std::vector<std::filesystem::path>& libraries);

// The first manifest file in the Proton prefixes of the libraries ("steamapps/compatdata/*"),
// in the prefix user's "Documents/My Games/Orvandel", then "Documents/Orvandel"; absent when
// there is none.
std::optional<std::filesystem::path>
find_manifest_in_libraries(const std::vector<std::filesystem::path>& libraries);

} // namespace tarno
