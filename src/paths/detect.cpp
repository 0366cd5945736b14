#include "paths/detect.hpp"

#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "game/constants.hpp"
#include "paths/dialogue.hpp"
#include "paths/epic.hpp"
#include "paths/gog.hpp"
#include "paths/heroic.hpp"
#include "paths/lutris.hpp"
#include "paths/steam.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/walk.hpp"
#include "updates/skelder.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// The folders the search looks in, worked out afresh at every call. Those under the home
// folder are left out when the home folder cannot be determined, and the game root (left
// empty) when the program files folder is not an absolute path (a variable set to the empty
// text): a folder relative to the working folder would be found, and stored, from wherever
// TARNO was started.
struct BaseFolders {
    std::vector<fs::path> manifest_folders;
    // Tested directly for the game and for the loader, before any folder tree is walked.
    fs::path game_root;
    std::vector<fs::path> game_walk_roots;
    std::vector<fs::path> loader_walk_roots;
};

// A store's data that both the manifest and the game search read, read when a search first
// needs it: not at all when the fixed folders and the stores before it give every location.
template <typename T> class ReadOnce {
  public:
    explicit ReadOnce(T (*read)()) : m_read(read) {}

    const T& get()
    {
        if (!m_value) {
            m_value = m_read();
        }
        return *m_value;
    }

  private:
    T (*m_read)();
    std::optional<T> m_value;
};

// Steam's libraries and the folders of Lutris' games.
struct StoreData {
    ReadOnce<std::vector<fs::path>> steam{steam_libraries};
    ReadOnce<std::vector<std::string>> lutris{lutris_game_folders};
};

// The stores' own places of the manifest after the fixed folders, in order: Steam's Proton
// prefixes, then Heroic's and Lutris' Wine prefixes. Each is read only when those before it
// hold none.
std::optional<fs::path> find_manifest_in_stores(StoreData& stores)
{
    std::optional<fs::path> found = find_manifest_in_libraries(stores.steam.get());
    if (!found) {
        found = find_manifest_in_heroic(heroic_folders());
    }
    if (!found) {
        found = find_manifest_in_lutris(stores.lutris.get());
    }
    return found;
}

// The game folders that the stores name, in order: Steam's libraries, GOG, Epic, Heroic,
// Lutris. Each store is read only when those before it name no game folder.
std::optional<fs::path> find_game_in_stores(StoreData& stores)
{
    std::optional<fs::path> folder = find_game_in_libraries(stores.steam.get());
    if (!folder) {
        folder = find_game_in_gog();
    }
    if (!folder) {
        folder = find_game_in_epic();
    }
    if (!folder) {
        folder = find_game_in_heroic(heroic_folders());
    }
    if (!folder) {
        folder = find_game_in_lutris(stores.lutris.get());
    }
    return folder;
}

fs::path env_folder(const std::string& variable, const std::string& fallback)
{
    return platform::path_from_utf8(platform::get_env(variable).value_or(fallback));
}

BaseFolders base_folders()
{
    BaseFolders bases;
    std::optional<fs::path> home = platform::home_dir();
    fs::path program_files = env_folder("ProgramFiles", "C:\\Program Files");
    fs::path program_files_x86 = env_folder("ProgramFiles(x86)", "C:\\Program Files (x86)");
    if (program_files.is_absolute()) {
        bases.game_root = program_files / "Orvandel";
    }
    bases.game_walk_roots = {program_files, program_files_x86};
    bases.loader_walk_roots = {program_files, program_files_x86};
    if (home) {
        fs::path documents = *home / "Documents";
        fs::path onedrive_documents = *home / "OneDrive" / "Documents";
        bases.manifest_folders = {documents / "My Games" / "Orvandel", documents / "Orvandel",
                                  onedrive_documents / "My Games" / "Orvandel",
                                  onedrive_documents / "Orvandel"};
        std::erase_if(bases.manifest_folders,
                      [](const fs::path& folder) { return !folder.is_absolute(); });
        bases.loader_walk_roots.push_back(*home / "Desktop");
        bases.loader_walk_roots.push_back(*home / "OneDrive" / "Desktop");
    }
    // A working folder that is gone (deleted while the program ran) has no loader folder.
    try {
        bases.loader_walk_roots.push_back(platform::current_dir() /
                                          std::string(SKELDER_INSTALL_FOLDER));
    } catch (const std::exception&) {
    }
    return bases;
}

bool holds_file(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    return !folder.empty() &&
           fs::is_regular_file(folder / platform::path_from_utf8(std::string(name)), ec);
}

// Whether the folder is a game's Content folder: named so, beside a file named like the game's
// executable (letter case ignored in both, as Windows ignores it). The walks keep out of every
// one, the found game's among them, so that no mod can stand in for the game or its loader. A
// Content folder whose parent cannot be listed counts as a game's.
bool is_game_content(const fs::path& folder)
{
    if (!platform::ascii_equal_ignoring_case(platform::path_to_utf8(folder.filename()),
                                             MODS_FOLDER)) {
        return false;
    }
    const fs::path parent = folder.parent_path();
    try {
        for (const std::string& name : platform::list_folder_names(parent)) {
            std::error_code ec;
            if (platform::ascii_equal_ignoring_case(name, GAME_EXE) &&
                fs::is_regular_file(parent / platform::path_from_utf8(name), ec)) {
                return true;
            }
        }
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// Whether the folder lies in a game's Content folder, or is one.
bool in_game_content(const fs::path& folder)
{
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        if (is_game_content(at)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> find_manifest(const BaseFolders& bases, StoreData& stores)
{
    std::optional<fs::path> found;
    for (const auto& folder : bases.manifest_folders) {
        if (holds_file(folder, MANIFEST_FILE)) {
            found = folder / std::string(MANIFEST_FILE);
            break;
        }
    }
    if (!found) {
        found = find_manifest_in_stores(stores);
    }
    if (found) {
        std::string manifest_path = platform::path_to_utf8(*found);
        ledger.success("Found manifest: " + manifest_path);
        return manifest_path;
    }
    ledger.error("Manifest.toml not found in common locations.");
    return std::nullopt;
}

// Walks the roots in order; the first matching folder ends the search. A root that is not an
// absolute path (a variable set to the empty text) yields nothing.
std::optional<std::string> walk_roots(const std::vector<fs::path>& roots,
                                      const std::vector<std::string>& names,
                                      const std::string& searching, const std::string& found)
{
    for (const auto& root : roots) {
        ledger.info(searching + platform::path_to_utf8(root) + "...");
        if (!root.is_absolute() || in_game_content(root)) {
            continue;
        }
        auto enter = [](const fs::path& folder) { return !is_game_content(folder); };
        if (auto folder = platform::find_folder_containing(root, names, enter)) {
            std::string text = platform::path_to_utf8(*folder);
            ledger.success(found + text);
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_game(const BaseFolders& bases, StoreData& stores)
{
    const std::string found = "Found game directory: ";
    std::optional<fs::path> folder;
    if (holds_file(bases.game_root, GAME_EXE)) {
        folder = bases.game_root;
    } else {
        folder = find_game_in_stores(stores);
    }
    if (folder) {
        std::string game_path = platform::path_to_utf8(*folder);
        ledger.success(found + game_path);
        return game_path;
    }
    auto game_path = walk_roots(bases.game_walk_roots, {std::string(GAME_EXE)},
                                "Game not found in common locations, searching under ", found);
    if (!game_path) {
        ledger.error("ORV.exe not found.");
    }
    return game_path;
}

// Tests every candidate name in game_root before the first walk, so a loader there wins over one
// elsewhere. A failure is not reported as an error, since find_paths answers it with a question.
std::optional<std::string> find_loader(const BaseFolders& bases)
{
    const std::string found = "Found mod loader directory: ";
    for (auto name : mod_loader_candidates) {
        if (holds_file(bases.game_root, name)) {
            std::string loader_path = platform::path_to_utf8(bases.game_root);
            ledger.success(found + loader_path);
            return loader_path;
        }
    }
    return walk_roots(bases.loader_walk_roots, loader_names(),
                      "Mod loader not found in common locations, searching under ", found);
}

} // namespace

PathRecord find_paths()
{
    ledger.heading("Attempting to find paths.");
    BaseFolders bases = base_folders();
    StoreData stores;
    PathRecord found;
    found.manifest_path = find_manifest(bases, stores);
    found.game_path = find_game(bases, stores);
    found.mod_loader_path = find_loader(bases);
    if (found.mod_loader_path) {
        return found;
    }
    if (ask_yes_no("Mod loader (Skelder/Orvloader) not found. Do you have it installed? (y/n): ")) {
        found.mod_loader_path =
            require_pindle_path("Enter mod loader directory (or cancel):", loader_names());
    } else if (ask_yes_no("Would you like to install the latest version of Skelder? (y/n)")) {
        auto [loader_path, version] = install_skelder(found.manifest_path, found.game_path);
        found.mod_loader_path = loader_path;
        found.mod_loader_version = version;
    } else {
        ledger.info("Mod loader will be left unset (optional).");
    }
    return found;
}

} // namespace tarno
