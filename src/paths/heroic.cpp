/*
 * Draws two results from Heroic's configuration folders: the game folder, from the lists of
 * installed games, and the manifest, from the Wine prefixes in the per-game settings. The game
 * search tests each path as it comes and stops at the first hit. The manifest search first gathers
 * the absolute prefixes of all folders, then hands them over in one call. Both take the folders as
 * a parameter, which heroic_folders supplies in order of preference.
 */
#include "paths/heroic.hpp"

#include "paths/stores.hpp"
#include "platform/folders.hpp"

namespace tarno {

namespace {

namespace fs = std::filesystem;

// Adds nothing for a game without a text path, so the positions in paths need not match those in
// the list.
void add_install_path(std::vector<std::string>& paths, const platform::JsonView& game)
{
    const platform::JsonView path = game.at("install_path");
    if (path.is_string()) {
        paths.push_back(path.as_string());
    }
}

// One of Heroic's lists of installed games, below a configuration folder, and its reader.
struct GameList {
    fs::path file;
    // The two lists differ in shape, an array under "installed" against an object with one member
    // per app; pairing each file with its reader lets one loop serve both.
    std::vector<std::string> (*install_paths)(const platform::JsonView&);
};

} // namespace

std::vector<std::string> install_paths_in_gog_list(const platform::JsonView& list)
{
    std::vector<std::string> paths;
    const platform::JsonView installed = list.at("installed");
    for (std::size_t i = 0; i < installed.size(); ++i) {
        add_install_path(paths, installed.at(i));
    }
    return paths;
}

std::vector<std::string> install_paths_in_legendary_list(const platform::JsonView& list)
{
    std::vector<std::string> paths;
    for (const auto& [app, game] : list.members()) {
        add_install_path(paths, game);
    }
    return paths;
}

std::optional<std::string> wine_prefix_in_game_settings(const platform::JsonView& settings,
                                                        const std::string& app)
{
    const platform::JsonView prefix = settings.at(app).at("winePrefix");
    if (!prefix.is_string() || prefix.as_string().empty()) {
        return std::nullopt;
    }
    return prefix.as_string();
}

std::vector<fs::path> heroic_folders()
{
    std::vector<fs::path> folders;
    // An empty variable would give the relative folder "heroic", taken from the working folder.
    if (auto app_data = platform::get_env("APPDATA"); app_data && !app_data->empty()) {
        folders.push_back(platform::path_from_utf8(*app_data) / "heroic");
    }
    if (auto home = platform::home_dir()) {
        folders.push_back(*home / ".config" / "heroic");
        folders.push_back(*home / ".var" / "app" / "com.heroicgameslauncher.hgl" / "config" /
                          "heroic");
    }
    return folders;
}

std::optional<fs::path> find_game_in_heroic(const std::vector<fs::path>& folders)
{
    for (const auto& heroic : folders) {
        // The temporary array in the braces lives until the loop ends, so the reference to each
        // element stays valid in the body.
        for (const GameList& list :
             {GameList{heroic / "gog_store" / "installed.json", install_paths_in_gog_list},
              GameList{heroic / "legendaryConfig" / "legendary" / "installed.json",
                       install_paths_in_legendary_list}}) {
            auto document = read_store_json(list.file);
            if (!document) {
                continue;
            }
            for (const auto& path : list.install_paths(*document)) {
                if (auto folder = game_folder_named(path)) {
                    return folder;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_manifest_in_heroic(const std::vector<fs::path>& folders)
{
    // Kept in search order, folder by folder and then by file name. Games that share a prefix add
    // it once each.
    std::vector<fs::path> prefixes;
    for (const auto& heroic : folders) {
        for (const auto& file : files_in_name_order(heroic / "GamesConfig", ".json")) {
            auto settings = read_store_json(file);
            if (!settings) {
                continue;
            }
            // The file's stem doubles as the member to look up: "GamesConfig/123.json" is read for
            // its member "123", and other members are ignored.
            auto prefix =
                wine_prefix_in_game_settings(*settings, platform::path_to_utf8(file.stem()));
            if (prefix) {
                // A relative prefix would be taken from the working folder: it names none.
                fs::path folder = platform::path_from_utf8(*prefix);
                if (folder.is_absolute()) {
                    prefixes.push_back(std::move(folder));
                }
            }
        }
    }
    return find_manifest_in_wine_prefixes(prefixes);
}

} // namespace tarno
