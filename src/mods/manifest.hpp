#pragma once

#include <optional>
#include <string>

namespace tarno {

// Writes the game's manifest anew from the named mod folders in "Content": the core entry
// first, then the others in listing order, every one enabled. Reports every failure itself.
void rebuild_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path);

} // namespace tarno
