// The game installed through the Heroic Games Launcher (as a GOG or an Epic game), and the
// manifest in Heroic's Wine prefixes.
#pragma once

#include "platform/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// The install paths of Heroic's list of GOG games ("gog_store/installed.json": the
// "install_path" of each element of "installed"), in list order; elements without a text one
// are passed over.
std::vector<std::string> install_paths_in_gog_list(const platform::JsonView& list);

// The install paths of the list of Epic games that Heroic keeps through legendary
// ("legendaryConfig/legendary/installed.json": the "install_path" of each member), in file
// order; members without a text one are passed over.
std::vector<std::string> install_paths_in_legendary_list(const platform::JsonView& list);

// The Wine prefix that a game's settings file ("GamesConfig/<app>.json") names: the
// "winePrefix" of its member app. Absent when there is no such text, or an empty one.
std::optional<std::string> wine_prefix_in_game_settings(const platform::JsonView& settings,
                                                        const std::string& app);

// Heroic's configuration folders, in order: "%APPDATA%\heroic" (Windows), "~/.config/heroic"
// and Flatpak's "~/.var/app/com.heroicgameslauncher.hgl/config/heroic"; one whose base is not
// known is left out.
std::vector<std::filesystem::path> heroic_folders();

// The first install path of the configuration folders' lists that is a game folder
// (game_folder_named): for each folder its GOG list, then its Epic list. A list that is missing
// or cannot be read is passed over.
std::optional<std::filesystem::path>
find_game_in_heroic(const std::vector<std::filesystem::path>& folders);

// The first manifest (find_manifest_in_wine_prefixes) in the Wine prefixes that the game
// settings files of the configuration folders name, for each folder its files in name order.
std::optional<std::filesystem::path>
find_manifest_in_heroic(const std::vector<std::filesystem::path>& folders);

} // namespace tarno
