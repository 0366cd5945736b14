// Mod removal: lists the installed mods and deletes the one the user picks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarno {

// Lists the installed mods (never the core folder) and deletes the one the user picks, until
// the user quits or no mod is left.
void manage_mods(const std::optional<std::string>& manifest_path, const std::string& game_path);

// Deletes one installed mod's folder of "Content" whole or not at all, shows "Deleted {name}" and
// rebuilds the manifest; the menu's removal and the command line's both come here. With an
// install record, the files the mod's installations wrote outside its folder go too and what
// they had replaced is restored from the backup (lines after "Deleted {name}"). False after
// the error line when nothing was deleted.
bool remove_mod(const std::optional<std::string>& manifest_path, const std::string& game_path,
                const std::filesystem::path& folder, const std::string& name);

} // namespace tarno
