/*
 * Goes through the game entries below two registry keys and returns the first whose path passes
 * game_folder_named; other games' entries only move the search on.
 */
#include "paths/gog.hpp"

#include "paths/stores.hpp"
#include "platform/registry.hpp"

#include <string>

namespace tarno {

std::optional<std::filesystem::path> find_game_in_gog()
{
    using platform::RegistryRoot;
    // Held as std::string because key + "\\" on a plain literal would not compile.
    for (const std::string key :
         {"SOFTWARE\\WOW6432Node\\GOG.com\\Games", "SOFTWARE\\GOG.com\\Games"}) {
        for (const auto& game : platform::registry_subkeys(RegistryRoot::LocalMachine, key)) {
            auto path =
                platform::registry_text(RegistryRoot::LocalMachine, key + "\\" + game, "path");
            if (path) {
                if (auto folder = game_folder_named(*path)) {
                    return folder;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace tarno
