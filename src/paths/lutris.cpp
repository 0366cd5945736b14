#include "paths/lutris.hpp"

#include "paths/stores.hpp"
#include "platform/folders.hpp"
#include "platform/sqlite.hpp"

#include <exception>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// The Wine prefix that a game's folder is or lies in; absent when it is none of either.
std::optional<fs::path> wine_prefix_of(const std::string& text)
{
    fs::path folder = platform::path_from_utf8(text).lexically_normal();
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::is_directory(folder / "drive_c", ec)) {
        return folder;
    }
    for (fs::path inside = folder; inside.has_relative_path(); inside = inside.parent_path()) {
        if (inside.filename() == "drive_c") {
            return inside.parent_path();
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> lutris_game_folders(const fs::path& database)
{
    std::vector<std::string> folders;
    try {
        // Opening creates no file: a missing database stays missing.
        std::error_code ec;
        if (!fs::is_regular_file(database, ec)) {
            return folders;
        }
        auto db = platform::SqliteDatabase::open_read_only(database);
        auto rows = db.prepare("SELECT directory FROM games ORDER BY rowid");
        while (rows.step()) {
            if (auto folder = rows.column_optional_text(0); folder && !folder->empty()) {
                folders.push_back(*folder);
            }
        }
    } catch (const std::exception&) {
        // A database that cannot be read as Lutris' names no folder at all.
        folders.clear();
    }
    return folders;
}

std::vector<std::string> lutris_game_folders()
{
    if (auto home = platform::home_dir()) {
        return lutris_game_folders(*home / ".local" / "share" / "lutris" / "pga.db");
    }
    return {};
}

std::optional<fs::path> find_game_in_lutris(const std::vector<std::string>& folders)
{
    for (const auto& folder : folders) {
        if (auto game = game_folder_named(folder)) {
            return game;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_manifest_in_lutris(const std::vector<std::string>& folders)
{
    std::vector<fs::path> prefixes;
    for (const auto& folder : folders) {
        try {
            if (auto prefix = wine_prefix_of(folder)) {
                prefixes.push_back(*prefix);
            }
        } catch (const std::exception&) {
            // A text that no path can be made of.
        }
    }
    return find_manifest_in_wine_prefixes(prefixes);
}

} // namespace tarno
