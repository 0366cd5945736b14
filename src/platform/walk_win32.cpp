#include "platform/walk.hpp"

#include "platform/system_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tarno::platform {

namespace {

// The search pattern for a folder's entries. Beyond MAX_PATH, only the long-path form of an
// absolute path reaches the folder.
std::wstring search_pattern(const std::filesystem::path& folder)
{
    std::wstring pattern = (folder / L"*").native();
    if (pattern.size() < MAX_PATH) {
        return pattern;
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(folder, ec);
    if (ec) {
        return pattern;
    }
    std::wstring text = (full.lexically_normal() / L"*").make_preferred().native();
    if (text.starts_with(LR"(\\?\)")) {
        return text;
    }
    if (text.starts_with(LR"(\\)")) {
        return LR"(\\?\UNC\)" + text.substr(2);
    }
    return LR"(\\?\)" + text;
}

struct FindCloser {
    HANDLE handle;
    ~FindCloser() { FindClose(handle); }
};

enum class Visit { Match, NoMatch, Unreadable };

// Lists the folder once: a match ends the listing; otherwise the sub-folders to enter are
// appended to subfolders in listing order.
Visit visit_folder(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   std::vector<std::filesystem::path>& subfolders)
{
    WIN32_FIND_DATAW entry;
    // Basic information only (no short names) and larger reads: the walk may cover a whole drive.
    HANDLE find = FindFirstFileExW(search_pattern(folder).c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // Unreadable or missing (an empty drive root, without "." and "..", lands here too):
        // either way there is nothing to walk.
        return Visit::Unreadable;
    }
    FindCloser closer{find};
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // Junctions and folder links are reparse points: neither entered nor files.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                subfolders.push_back(folder / name);
            }
            continue;
        }
        if (std::find(names.begin(), names.end(), from_wide(name)) != names.end()) {
            return Visit::Match;
        }
    } while (FindNextFileW(find, &entry));
    return GetLastError() == ERROR_NO_MORE_FILES ? Visit::NoMatch : Visit::Unreadable;
}

} // namespace

std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names)
{
    // An explicit stack instead of recursion: trees of any depth, in pre-order. Each folder's
    // sub-folders are pushed in reverse, so the first listed is walked next.
    std::vector<std::filesystem::path> pending{root};
    std::vector<std::filesystem::path> subfolders;
    while (!pending.empty()) {
        std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        const Visit visit = visit_folder(folder, names, subfolders);
        if (visit == Visit::Match) {
            return folder;
        }
        if (visit == Visit::NoMatch) {
            std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
        }
    }
    return std::nullopt;
}

} // namespace tarno::platform
