#pragma once

#include <optional>
#include <string>

namespace tarno {

class ReadCache;

// Extracts every ".zip" staged in "ModSetup" into the game's "Content", deletes each one
// after its extraction, and rebuilds the manifest once.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path);
// The same within a menu action, the rebuild reading through its cache.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache);

} // namespace tarno
