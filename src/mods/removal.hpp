// Mod removal: lists the installed mods and deletes the one the user picks.
#pragma once

#include <optional>
#include <string>

namespace tarno {

// Lists the installed mods (never the core folder) and deletes the one the user picks, until
// the user quits or no mod is left.
void manage_mods(const std::optional<std::string>& manifest_path, const std::string& game_path);

} // namespace tarno
