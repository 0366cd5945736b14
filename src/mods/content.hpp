#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarno::mods {

// The game's mods folder inside the given game folder.
std::filesystem::path content_folder(const std::string& game_path);

// The entries of a folder in the order the file system gives them. Throws std::runtime_error
// naming the folder and the cause when it cannot be listed.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// Whether a folder of "Content" is the game's own core folder (letter case ignored).
bool is_core_folder(const std::filesystem::path& folder);

} // namespace tarno::mods
