// The game installed by GOG Galaxy or one of GOG's offline installers, found in the registry.
#pragma once

#include <filesystem>
#include <optional>

namespace tarno {

// The first folder that a game entry of GOG's names and that holds the game executable: the
// "path" value of each subkey of HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\GOG.com\Games, then of
// HKEY_LOCAL_MACHINE\SOFTWARE\GOG.com\Games (where 32-bit Windows keeps them), subkeys in the
// registry's order. An entry without a text "path" is passed over. Absent when no entry names
// the game, and always on systems without a registry.
std::optional<std::filesystem::path> find_game_in_gog();

} // namespace tarno
