/*
 * Checks the paths that stores name, reads their JSON files, lists folders and looks for the
 * manifest. Disk errors in the probes, the listings and the JSON reader become false, an empty
 * list or an absent value, so that a caller can move on to its next candidate. The manifest search
 * has two layers: find_manifest_in_wine_prefixes walks the users of each prefix and leaves the
 * choice inside one Documents folder to find_manifest_in_documents.
 */
#include "paths/stores.hpp"

#include "game/constants.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    // The size test has to come first: with a shorter text the subtraction would wrap round and
    // substr would throw. For "a.item" and ".item" it compares from position 6 - 5 = 1.
    return text.size() >= suffix.size() &&
           platform::ascii_equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace

bool is_folder(const fs::path& path)
{
    // The overload with an error code does not throw; on an error it returns false. Links are
    // followed, so a link to a folder counts as one.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> game_folder_named(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    fs::path folder;
    try {
        // lexically_normal works on the text alone: "/games/x/../orvandel/" becomes
        // "/games/orvandel/", with no link resolved.
        folder = platform::path_from_utf8(text).make_preferred().lexically_normal();
    } catch (const std::exception&) {
        return std::nullopt; // no text a path can be made of
    }
    // A trailing separator leaves the file name empty, and parent_path then removes just that
    // separator. A bare root such as "/" has no relative part and stays whole.
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    if (!folder.is_absolute() || !is_folder(folder) ||
        !is_file(folder / platform::path_from_utf8(std::string(GAME_EXE)))) {
        return std::nullopt;
    }
    return folder;
}

std::optional<platform::Json> read_store_json(const fs::path& path)
{
    try {
        // The size is looked at first so that a huge file is never read; a file that grew past
        // the bound in between is refused after the reading.
        auto stamp = platform::file_stamp(path);
        // A file of exactly MAX_STORE_FILE bytes (16777216) still passes; one byte more is
        // refused.
        if (!stamp || stamp->folder || stamp->size > MAX_STORE_FILE) {
            return std::nullopt;
        }
        std::string bytes = platform::read_file(path);
        if (bytes.size() > MAX_STORE_FILE) {
            return std::nullopt;
        }
        return platform::Json::parse(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<fs::path> sub_folders(const fs::path& folder)
{
    std::vector<fs::path> found;
    try {
        for (const fs::path& entry : platform::list_folder(folder)) {
            if (is_folder(entry)) {
                found.push_back(entry);
            }
        }
    } catch (const std::exception&) {
        // A folder that cannot be looked through is passed over.
    }
    return found;
}

std::vector<fs::path> files_in_name_order(const fs::path& folder, std::string_view suffix)
{
    // The name stands first in the pair so that the sort goes by it. It compares bytes, so
    // "B.item" comes before "a.item", although the suffix test ignores case.
    std::vector<std::pair<std::string, fs::path>> named;
    try {
        for (const fs::path& entry : platform::list_folder(folder)) {
            std::string name = platform::path_to_utf8(entry.filename());
            if (ends_with_ignoring_case(name, suffix) && is_file(entry)) {
                named.emplace_back(std::move(name), entry);
            }
        }
    } catch (const std::exception&) {
        // An exception midway also drops the names gathered so far: the caller gets the full list
        // or none.
        return {};
    }
    std::sort(named.begin(), named.end());
    std::vector<fs::path> files;
    for (auto& [name, path] : named) {
        files.push_back(std::move(path));
    }
    return files;
}

std::optional<fs::path> find_manifest_in_documents(const fs::path& documents)
{
    const fs::path manifest = platform::path_from_utf8(std::string(MANIFEST_FILE));
    for (const auto& folder : {documents / "My Games" / "Orvandel", documents / "Orvandel"}) {
        if (is_file(folder / manifest)) {
            return folder / manifest;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_manifest_in_wine_prefixes(const std::vector<fs::path>& prefixes)
{
    for (const auto& prefix : prefixes) {
        // The user's name differs between prefixes, so each user folder is tried, and one prefix
        // is finished before the next begins.
        for (const auto& user : sub_folders(prefix / "drive_c" / "users")) {
            if (auto found = find_manifest_in_documents(user / "Documents")) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace tarno
