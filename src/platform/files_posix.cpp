#include "platform/files.hpp"

#include "platform/files_os.hpp"
#include "platform/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace tarno::platform {

std::string_view native_line_end()
{
    return "\n";
}

namespace os {

namespace {

namespace fs = std::filesystem;

bool is_denial(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

[[noreturn]] void fail(int err)
{
    throw Failure(std::strerror(err), is_denial(err));
}

EntryKind kind_of_mode(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    return S_ISDIR(mode) ? EntryKind::Folder : EntryKind::File;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

EntryKind entry_kind(const fs::path& path)
{
    struct stat info;
    // lstat looks at a link itself, where stat would report what it leads to. ENOTDIR means that a
    // part above the last one is no folder, so nothing can be at the path either.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryKind::Missing;
        }
        fail(errno);
    }
    return kind_of_mode(info.st_mode);
}

namespace {

// Calls visit(dir, entry) for each entry of the folder but "." and "..", in listing order.
template <typename Visit> void visit_folder(const fs::path& folder, bool follow_link, Visit visit)
{
    const int fd =
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        fail(errno);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                fail(errno);
            }
            return;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            visit(dir.get(), *entry);
        }
    }
}

} // namespace

std::vector<Entry> list_entries(const fs::path& folder, bool follow_link)
{
    std::vector<Entry> entries;
    visit_folder(folder, follow_link, [&](DIR* dir, const dirent& entry) {
        EntryKind kind = entry.d_type == DT_DIR   ? EntryKind::Folder
                         : entry.d_type == DT_LNK ? EntryKind::Link
                                                  : EntryKind::File;
        if (entry.d_type == DT_UNKNOWN) {
            // Some file systems give no type in the listing; only then is the entry looked at.
            struct stat info;
            if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(errno);
            }
            kind = kind_of_mode(info.st_mode);
        }
        entries.push_back({fs::path(std::string(entry.d_name)), kind});
    });
    return entries;
}

std::vector<std::string> list_names(const fs::path& folder, bool follow_link,
                                    std::string_view prefix)
{
    std::vector<std::string> names;
    visit_folder(folder, follow_link, [&](DIR*, const dirent& entry) {
        const std::string_view name = entry.d_name;
        if (name.starts_with(prefix)) {
            names.emplace_back(name);
        }
    });
    return names;
}

void check_deletable(const fs::path& path, EntryKind)
{
    // Deleting an entry writes the folder that holds it.
    fs::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        fail(errno);
    }
}

void delete_entry(const fs::path& path, EntryKind kind)
{
    // rmdir refuses a folder that still holds something, so its entries must be deleted before it.
    // unlink removes a link without touching its target.
    const int result = kind == EntryKind::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (result != 0) {
        fail(errno);
    }
}

bool is_folder(const fs::path& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void make_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) == 0) {
        return;
    }
    // Saved before is_folder, whose stat may overwrite errno. EEXIST also comes for a file of that
    // name, so only a folder (or a link to one) passes as success.
    const int err = errno;
    if (err == EEXIST && is_folder(path)) {
        return;
    }
    fail(err);
}

void rename_entry(const fs::path& source, const fs::path& target)
{
    // RENAME_NOREPLACE makes the existence test and the rename one step. EEXIST from it is a real
    // failure and does not reach the fallback below, where std::rename alone would silently
    // replace a file.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        fail(errno);
    }
    // A file system without the no-replace rename.
    if (entry_kind(target) != EntryKind::Missing) {
        fail(EEXIST);
    }
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        fail(errno);
    }
}

fs::path resolve_links(const fs::path& path)
{
    fs::path current = path;
    // As many hops as the system itself follows before it gives up with ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        // For a link, st_size is the length of its target text; where 0 is reported, 255 is
        // assumed. readlink adds no terminator, so the text is cut to the returned length below.
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            fail(errno);
        }
        target.resize(static_cast<std::size_t>(length));
        fs::path next(target);
        // A relative target counts from the link's own folder: link a/b holding ../c gives a/../c,
        // which the next hop looks at.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    fail(ELOOP);
}

void write_new_file(const fs::path& path, std::string_view bytes,
                    const std::optional<fs::path>& mode_of)
{
    struct stat original;
    const bool keep_mode = mode_of && ::stat(mode_of->c_str(), &original) == 0;
    // O_EXCL fails on any existing entry, even a dangling link, so nothing is written through or
    // over it. Without a mode to keep, the file gets 0666 less the umask.
    FdCloser file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
        fail(errno);
    }
    // fchmod ignores the umask, unlike the mode given to open. The mask drops the file-type bits:
    // 0100640 becomes 0640.
    if (keep_mode && ::fchmod(file.fd, original.st_mode & 07777) != 0) {
        fail(errno);
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(file.fd) != 0) {
        fail(errno);
    }
    // Taken out of the guard first so that it is closed only once. Closing by hand lets a write
    // error that shows up as late as close become a failure.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
}

void replace_read_only(const fs::path& source, const fs::path& target)
{
    replace(source, target);
}

void replace(const fs::path& source, const fs::path& target)
{
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        fail(errno);
    }
}

void flush_folder(const fs::path& folder)
{
    FdCloser dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        return; // a folder that may be written but not read: the rename stands unflushed
    }
    // Some file systems cannot flush a folder (EINVAL); only a failed write is a failure.
    if (::fsync(dir.fd) != 0 && errno == EIO) {
        fail(errno);
    }
}

void flush_files(const std::vector<fs::path>& files)
{
    if (files.empty()) {
        return;
    }
    const auto fail_on = [](const fs::path& file) {
        throw Failure(path_to_utf8(file) + ": " + std::strerror(errno));
    };
    const auto open_file = [&fail_on](const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail_on(file);
        }
        return fd;
    };
#ifdef SYNC_FILE_RANGE_WRITE
    // Several files: one commit of the file system writes out all of them (their writeback
    // begun by start_flush) and what records them, where a flush of each would wait and commit
    // once for each.
    if (files.size() > 1) {
        const FdCloser first{open_file(files.front())};
        if (::syncfs(first.fd) == 0) {
            return;
        }
    }
    // A failed commit may be another program's file on the same file system: each file's own
    // flush then tells whether these are on the disk, and names the one that is not (its
    // writeback error is still unseen, so a new handle reports it).
#endif
    for (const fs::path& file : files) {
        const FdCloser handle{open_file(file)};
        if (::fsync(handle.fd) != 0) {
            fail_on(file);
        }
    }
}

void start_flush(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        fail(errno);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a start: which file systems take it is theirs to say, and flush_files waits.
    ::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void check_in_use(const fs::path&) {}

std::FILE* open_file(const fs::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

} // namespace os

} // namespace tarno::platform

namespace tarno::platform {

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
            S_ISDIR(info.st_mode)};
}

std::runtime_error read_error(const char* action, const std::filesystem::path& path, int err)
{
    return std::runtime_error(std::string("Cannot ") + action + " " + path_to_utf8(path) + ": " +
                              std::strerror(err));
}

} // namespace

std::string stored_name(const std::filesystem::path& path)
{
    return path_to_utf8(path.filename());
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // Any failure counts as absent, a denied look-up or a dangling link included.
        return std::nullopt;
    }
    return stamp_of(info);
}

namespace os {

namespace {

// read_stamped of the entry name in the folder open as dir (AT_FDCWD: name is a whole path);
// errors name path.
std::optional<StampedFile> read_stamped_at(int dir, const char* name,
                                           const std::filesystem::path& path, bool may_be_absent)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (may_be_absent && (err == ENOENT || err == ENOTDIR)) {
            return std::nullopt;
        }
        // A folder is "cannot read", also one that cannot be opened.
        struct stat info;
        const bool folder = ::fstatat(dir, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        throw folder ? read_error("read", path, EISDIR) : read_error("open", path, err);
    }
    StampedFile file;
    struct stat info;
    int err = 0;
    if (::fstat(fd, &info) != 0) {
        err = errno;
    } else if (S_ISDIR(info.st_mode)) {
        err = EISDIR;
    } else {
        file.stamp = stamp_of(info);
        // One read more than the size seen, to find the end (or a file that grew).
        file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t got = 0;
        while (true) {
            if (got == file.bytes.size()) {
                file.bytes.resize(file.bytes.size() * 2);
            }
            const std::size_t room = file.bytes.size() - got;
            const ssize_t n = ::read(fd, file.bytes.data() + got, room);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
            // A regular file gives less than asked for only at its end.
            if (S_ISREG(info.st_mode) && static_cast<std::size_t>(n) < room) {
                break;
            }
        }
        file.bytes.resize(got);
    }
    ::close(fd);
    if (err != 0) {
        throw read_error("read", path, err);
    }
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    file.read_at = nanoseconds(now);
    return file;
}

} // namespace

std::optional<StampedFile> read_stamped(const std::filesystem::path& path, bool may_be_absent)
{
    return read_stamped_at(AT_FDCWD, path.c_str(), path, may_be_absent);
}

} // namespace os

FolderFiles::FolderFiles(const std::filesystem::path& folder)
    : m_folder(folder), m_handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_handle < 0) {
        throw read_error("open", folder, errno);
    }
}

FolderFiles::~FolderFiles()
{
    ::close(m_handle);
}

std::optional<StampedFile> FolderFiles::read_if_present(const char* relative) const
{
    try {
        return os::read_stamped_at(m_handle, relative, {}, true);
    } catch (const std::runtime_error&) {
        // Again by the whole path, so that the error names it.
        return os::read_stamped(m_folder / path_from_utf8(relative), true);
    }
}

} // namespace tarno::platform
