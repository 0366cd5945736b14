/*
 * Builds the list of Steam's libraries and searches such a list for the game's folder and for the
 * manifest. steam_libraries takes the candidate Steam folders, reads each one's library file
 * through library_folders_in and merges everything into one list without duplicates. The two find
 * functions take a list from their caller and stop at the first hit, so the order of the list
 * decides which copy wins. No state is kept between calls.
 */
#include "paths/steam.hpp"

#include "game/constants.hpp"
#include "paths/stores.hpp"
#include "paths/vdf.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

bool is_number(std::string_view text)
{
    // The empty test is needed because all_of is true for an empty range, so an empty key would
    // pass for a number.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Steam writes its folder with "/" in the registry; the native separator reads as every other
// path the program shows.
fs::path library_path(const std::string& text)
{
    return platform::path_from_utf8(text).make_preferred();
}

std::vector<fs::path> steam_folders()
{
    std::vector<fs::path> folders;
    auto registered = platform::registry_text(platform::RegistryRoot::CurrentUser,
                                              "Software\\Valve\\Steam", "SteamPath");
    // The machine-wide value is asked for only when the user's is missing or empty, so the
    // registry adds at most one folder, and that one comes first.
    if (!registered || registered->empty()) {
        registered = platform::registry_text(platform::RegistryRoot::LocalMachine,
                                             "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath");
    }
    if (registered && !registered->empty()) {
        folders.push_back(library_path(*registered));
    }
    if (auto home = platform::home_dir()) {
        folders.push_back(*home / ".steam" / "steam");
        folders.push_back(*home / ".local" / "share" / "Steam");
        folders.push_back(*home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" /
                          "Steam");
    }
    return folders;
}

// The same folder reached by another name (a link, another spelling) counts once.
void add_library(std::vector<fs::path>& libraries, const fs::path& folder)
{
    // A relative path would be resolved against the working directory, so it is refused before the
    // disk is looked at.
    if (!folder.is_absolute() || !is_folder(folder)) {
        return;
    }
    for (const auto& known : libraries) {
        std::error_code ec;
        // Equal paths are settled without the disk. With ec, equivalent returns false on an error
        // instead of throwing, so a folder that cannot be compared is added as a new one.
        if (known == folder || fs::equivalent(known, folder, ec)) {
            return;
        }
    }
    libraries.push_back(folder);
}

} // namespace

std::vector<fs::path> library_folders_in(std::string_view vdf_text)
{
    std::vector<fs::path> folders;
    VdfEntry file;
    // parse_vdf returns a bare list of entries; wrapping it in a block lets find search the top
    // level too. The pointers that find returns lead into file, which has to outlive them.
    file.is_block = true;
    file.entries = parse_vdf(vdf_text);
    // The current layout names the block "libraryfolders", the old one "LibraryFolders".
    const VdfEntry* list = file.find("libraryfolders");
    if (list == nullptr || !list->is_block) {
        return folders;
    }
    // Both layouts are told apart entry by entry: a block "1" holding "path" "/mnt/games" and a
    // plain "1" "/mnt/games" each give /mnt/games. A text value under a key that is no number is
    // skipped.
    for (const auto& library : list->entries) {
        if (library.is_block) {
            const VdfEntry* path = library.find("path");
            if (path != nullptr && !path->is_block && !path->text.empty()) {
                folders.push_back(library_path(path->text));
            }
        } else if (is_number(library.key) && !library.text.empty()) {
            folders.push_back(library_path(library.text));
        }
    }
    return folders;
}

std::vector<fs::path> steam_libraries()
{
    std::vector<fs::path> libraries;
    for (const auto& steam : steam_folders()) {
        if (!is_folder(steam)) {
            continue;
        }
        // The Steam folder goes in before the libraries it lists, so it is searched first, and a
        // library file that names it again adds nothing.
        add_library(libraries, steam);
        try {
            std::string text = platform::read_file(steam / "steamapps" / "libraryfolders.vdf");
            // The whole file is parsed before its first library is added, so a broken one
            // contributes none of its folders.
            for (const auto& folder : library_folders_in(text)) {
                add_library(libraries, folder);
            }
        } catch (const std::exception&) {
            // Without a readable library file, the Steam folder is the one library.
        }
    }
    return libraries;
}

std::optional<fs::path> find_game_in_libraries(const std::vector<fs::path>& libraries)
{
    const fs::path exe = platform::path_from_utf8(std::string(GAME_EXE));
    for (const auto& library : libraries) {
        // A library without this folder gives an empty list and the search goes on to the next
        // one.
        for (const auto& folder : sub_folders(library / "steamapps" / "common")) {
            if (is_file(folder / exe)) {
                return folder;
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_manifest_in_libraries(const std::vector<fs::path>& libraries)
{
    for (const auto& library : libraries) {
        // Each prefix is tried whatever its folder is called, so no app number is needed here. The
        // user folder inside is fixed, unlike in find_manifest_in_wine_prefixes, which goes
        // through them all.
        for (const auto& prefix : sub_folders(library / "steamapps" / "compatdata")) {
            if (auto found = find_manifest_in_documents(prefix / "pfx" / "drive_c" / "users" /
                                                        "steamuser" / "Documents")) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace tarno
