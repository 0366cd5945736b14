#include "platform/walk_os.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace tarno::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Sub-folders are opened with O_NOFOLLOW, so that a folder replaced by a link between the
// listing and the opening is not entered either. The root itself may be a link.
DirHandle open_folder(const std::filesystem::path& folder, bool is_root)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
    int fd = ::open(folder.c_str(), flags);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
    }
    return DirHandle(dir);
}

enum class EntryKind { Folder, Link, Other };

EntryKind kind_of(DIR* dir, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Other;
    }
    // Some file systems give no type in the listing; only then is the entry looked at.
    struct stat info;
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::Other;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::Folder;
    }
    return S_ISLNK(info.st_mode) ? EntryKind::Link : EntryKind::Other;
}

// A link counts as a folder when it leads to one, as it does in the listings of other tools;
// any other link (dangling ones too) is a file entry.
bool link_leads_to_folder(DIR* dir, const char* name)
{
    struct stat info;
    return ::fstatat(::dirfd(dir), name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

namespace os {

// Reads the folder once: a match ends the reading; otherwise the sub-folders to enter are
// appended to subfolders in listing order.
Visit visit_folder(const std::filesystem::path& folder, bool is_root,
                   const std::vector<std::string>& names,
                   std::vector<std::filesystem::path>& subfolders)
{
    DirHandle dir = open_folder(folder, is_root);
    if (!dir) {
        return Visit::Unreadable;
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0 ? Visit::NoMatch : Visit::Unreadable;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        EntryKind kind = kind_of(dir.get(), *entry);
        if (kind == EntryKind::Folder) {
            subfolders.push_back(folder / name);
            continue;
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            continue;
        }
        if (kind == EntryKind::Other || !link_leads_to_folder(dir.get(), entry->d_name)) {
            return Visit::Match;
        }
    }
}

} // namespace os

} // namespace tarno::platform
