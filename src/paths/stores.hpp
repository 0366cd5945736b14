// What the readers of the game stores' data share: the test of a folder that a store names,
// bounded reads of the stores' files, listings, and the manifest in a Wine prefix.
#pragma once

#include "platform/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Whether path is a folder, a plain file; false also when it cannot be looked at.
bool is_folder(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

// A store's file larger than this is passed over unread: none of those read comes near it.
inline constexpr std::uint64_t MAX_STORE_FILE = 16 * 1024 * 1024;

// The folder that a store's text (UTF-8) names when that is an absolute path of a folder that
// holds the game executable as a file; with the platform's separators and no trailing one.
// Absent for a relative path, a file, a folder without the game and an empty text.
std::optional<std::filesystem::path> game_folder_named(const std::string& text);

// The document in a store's file; absent when the file is missing, unreadable, no plain file,
// larger than MAX_STORE_FILE, not JSON or nested deeper than the JSON reader's bound. The file is
// only read.
std::optional<platform::Json> read_store_json(const std::filesystem::path& path);

// The sub-folders of folder in listing order; none when it cannot be listed.
std::vector<std::filesystem::path> sub_folders(const std::filesystem::path& folder);

// The files directly in folder whose names end in suffix (ASCII letters in either case), in the
// order of their names; none when the folder cannot be listed.
std::vector<std::filesystem::path> files_in_name_order(const std::filesystem::path& folder,
                                                       std::string_view suffix);

// The manifest file in a Windows "Documents" folder: in its "My Games/Orvandel", else in its
// "Orvandel". Absent when neither holds one.
std::optional<std::filesystem::path>
find_manifest_in_documents(const std::filesystem::path& documents);

// The first manifest file in the Wine prefixes, prefixes in their order: for each user folder
// of the prefix's "drive_c/users" in listing order, its "Documents/My Games/Orvandel", then
// "Documents/Orvandel". Absent when there is none.
std::optional<std::filesystem::path>
find_manifest_in_wine_prefixes(const std::vector<std::filesystem::path>& prefixes);

} // namespace tarno
