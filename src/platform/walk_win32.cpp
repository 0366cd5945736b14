#include "platform/system_win32.hpp"
#include "platform/walk_os.hpp"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace tarno::platform {

namespace {

struct FindCloser {
    HANDLE handle;
    ~FindCloser() { FindClose(handle); }
};

} // namespace

namespace os {

// Lists the folder once: a match ends the listing; otherwise the sub-folders to enter are
// appended to subfolders in listing order.
Visit visit_folder(const std::filesystem::path& folder, bool, const std::vector<std::string>& names,
                   std::vector<std::filesystem::path>& subfolders)
{
    WIN32_FIND_DATAW entry;
    // Basic information only (no short names) and larger reads: the walk may cover a whole drive.
    HANDLE find = FindFirstFileExW(win32_path(folder / L"*").c_str(), FindExInfoBasic, &entry,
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

} // namespace os

} // namespace tarno::platform
