// Game launch: through the mod loader when one is set, else the game's executable.
#pragma once

#include <optional>
#include <string>

namespace tarno {

// Starts the mod loader from its folder, or else the game's own executable, without waiting.
void launch_game(const std::string& game_path, const std::optional<std::string>& mod_loader_path);

} // namespace tarno
