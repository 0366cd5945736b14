/*
 * Carries out file operations with Win32 calls: each path passes through win32_path first, and a
 * failed call's GetLastError code becomes an os::Failure, while whole-file reads go through the C
 * library and throw errno texts. Deletions, attribute changes and link checks work on a handle
 * from open_entry, so the entry that was checked is the one that is changed. When a handle closes
 * matters: a deletion takes effect then, and a rename needs its target closed. In an atomic
 * replacement write_new_file must flush and close the new file before replace or replace_read_only
 * moves it, since flush_folder does nothing here.
 */
#include "platform/files.hpp"

#include "platform/files_os.hpp"
#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarno::platform {

std::string_view native_line_end()
{
    return "\r\n";
}

namespace os {

namespace {

namespace fs = std::filesystem;

// Sorts the error into the two flags of Failure: a sharing or lock violation sets in_use, a
// refused access or a write-protected medium sets denied, and other codes set neither.
[[noreturn]] void fail(DWORD error)
{
    throw Failure(system_message(error),
                  error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT,
                  error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
}

// Call it directly after the failing call: another API call in between may overwrite the thread's
// last error.
[[noreturn]] void fail_last()
{
    fail(GetLastError());
}

// The reparse test must come first: a junction has attributes 0x410 (reparse point 0x400, folder
// 0x10) and would otherwise count as a Folder that a walk enters.
EntryKind kind_of_attributes(DWORD attributes)
{
    // Junctions and links to folders are reparse points with the folder attribute: never
    // entered, and deleted as the link itself.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::Link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

// Sole owner of a handle. INVALID_HANDLE_VALUE, which CreateFileW returns on failure, stands for
// "none"; a copy would close the same handle twice, so there is none.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (valid()) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Hands the handle to the caller, who must close it; the destructor then finds nothing to
    // close.
    HANDLE release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE m_handle;
};

// Sharing everything keeps these short opens from blocking other programs, and from failing merely
// because another program already has the file open for reading or writing.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself, a link not followed (on Windows: FILE_FLAG_OPEN_REPARSE_POINT).
HANDLE open_entry(const fs::path& path, DWORD access, bool follow_link = false)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it the checks and
    // deletions of folders would fail.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(win32_path(path).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// Compares by code units with case folded, independent of the user's locale. A failed comparison
// counts as different.
bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the open handle reaches the entry that path names in its folder, rather than what a
// link there leads to. Some systems (Wine) resolve links that Windows itself would open as
// links; deleting through such a handle would delete the link's target. Absent when the final
// paths are unknown.
std::optional<bool> is_entry_itself(HANDLE handle, const fs::path& path)
{
    // Example: for C:\a\link leading to D:\b\x, the folder gives C:\a and the expected path is
    // C:\a\link. A handle on the link itself has that path (true); one that followed it has D:\b\x
    // (false).
    const std::wstring own = final_path(handle);
    // Links above the last part are followed here, so they end up in both paths alike and only the
    // last part decides. A bare name has no parent path and is looked up in the current folder.
    Handle folder(open_entry(path.parent_path().empty() ? fs::path(L".") : path.parent_path(),
                             FILE_READ_ATTRIBUTES, true));
    if (own.empty() || !folder.valid()) {
        return std::nullopt;
    }
    std::wstring expected = final_path(folder.get());
    if (expected.empty()) {
        return std::nullopt;
    }
    // A drive root's path already ends in a backslash, other folders' paths do not; a doubled one
    // would make the comparison fail.
    if (expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += path.filename().native();
    return same_text_ignoring_case(own, expected);
}

// Only a definite false refuses. An absent answer is not equal to false, so the caller goes on
// when the final paths are unknown.
void require_entry_itself(HANDLE handle, const fs::path& path)
{
    if (is_entry_itself(handle, path) == false) {
        throw Failure("it is a link that cannot be removed without following it");
    }
}

// True only when the attribute was set and is now cleared. False for an entry that was not
// read-only tells the caller that a second try is pointless. The handle needs the right to read
// and to write attributes.
bool clear_read_only(HANDLE handle)
{
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // Zero means "leave the attributes as they are" to the system, so a file whose sole attribute
    // was read-only (0x1) must get FILE_ATTRIBUTE_NORMAL, or nothing would be cleared.
    if (info.FileAttributes == 0) {
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Needs a handle opened with DELETE. The entry stays until its handles are closed; a folder that
// still has entries is refused.
bool mark_for_deletion(HANDLE handle)
{
    FILE_DISPOSITION_INFO info{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

} // namespace

EntryKind entry_kind(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // The first code means that the last part is missing, the second that a folder above it
        // is; both count as Missing, other errors do not.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return EntryKind::Missing;
        }
        fail(error);
    }
    return kind_of_attributes(attributes);
}

std::vector<Entry> list_entries(const fs::path& folder, bool follow_link)
{
    // Searching "folder\*" would silently go through a link to a folder, so the kind is checked
    // beforehand to keep the promise of follow_link.
    const EntryKind kind = entry_kind(folder);
    if (kind == EntryKind::Missing) {
        fail(ERROR_PATH_NOT_FOUND);
    }
    if (kind == EntryKind::File || (kind == EntryKind::Link && !follow_link)) {
        fail(ERROR_DIRECTORY);
    }
    WIN32_FIND_DATAW found;
    // Basic information only (no short names) and larger reads.
    HANDLE find = FindFirstFileExW(win32_path(folder / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<Entry> entries;
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return entries;
        }
        fail_last();
    }
    // The opening call has already filled in the first entry, so it is handled before
    // FindNextFileW is asked for another.
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        entries.push_back({fs::path(name), kind_of_attributes(found.dwFileAttributes)});
    } while (FindNextFileW(find, &found));
    // Read before FindClose can change it. The loop also ends on a real error, and then the
    // listing fails instead of returning only a part of the entries.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        fail(error);
    }
    return entries;
}

// The listing brings each kind along without a further look-up, so list_entries serves here too.
// The prefix is compared with the UTF-8 bytes: "ab" matches "abc" but not "Abc", and an empty
// prefix matches every name.
std::vector<std::string> list_names(const fs::path& folder, bool follow_link,
                                    std::string_view prefix)
{
    std::vector<std::string> names;
    for (const Entry& entry : list_entries(folder, follow_link)) {
        std::string name = path_to_utf8(entry.name);
        if (std::string_view(name).starts_with(prefix)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// The handle asks for the right to delete but is never marked, so closing it changes nothing. A
// read-only entry passes, as delete_entry clears that attribute.
void check_deletable(const fs::path& path, EntryKind)
{
    // Opening for deletion fails while another program holds the file without allowing it.
    Handle entry(open_entry(path, DELETE | FILE_READ_ATTRIBUTES));
    if (!entry.valid()) {
        fail_last();
    }
    require_entry_itself(entry.get(), path);
}

void delete_entry(const fs::path& path, EntryKind)
{
    // The right to write attributes is asked for now so that clear_read_only can use this same
    // handle, which has been checked to be the entry itself.
    Handle entry(open_entry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    if (!entry.valid()) {
        fail_last();
    }
    // Must come before the marking: through a handle that followed a link, the link's target would
    // be deleted.
    require_entry_itself(entry.get(), path);
    if (mark_for_deletion(entry.get())) {
        return; // gone when the handle closes
    }
    DWORD error = GetLastError();
    // A read-only file (or folder) refuses deletion until the attribute is cleared.
    if (error == ERROR_ACCESS_DENIED && clear_read_only(entry.get())) {
        if (mark_for_deletion(entry.get())) {
            return;
        }
        // The first refusal is dealt with; what is reported is the reason for the second.
        error = GetLastError();
    }
    fail(error);
}

// The attributes are those of the entry itself, so a link is opened once more with links followed.
// A link whose target is gone, or is a file, gives false.
bool is_folder(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return true;
    }
    // A link or junction to a folder: a folder only while what it leads to is one.
    Handle target(open_entry(path, FILE_READ_ATTRIBUTES, true));
    FILE_BASIC_INFO info{};
    return target.valid() &&
           GetFileInformationByHandleEx(target.get(), FileBasicInfo, &info, sizeof info) &&
           (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void make_folder(const fs::path& path)
{
    if (CreateDirectoryW(win32_path(path).c_str(), nullptr)) {
        return;
    }
    const DWORD error = GetLastError();
    // The same error comes when a file has that name, so only a folder, or a link to one, counts
    // as success.
    if (error == ERROR_ALREADY_EXISTS && is_folder(path)) {
        return;
    }
    fail(error);
}

void rename_entry(const fs::path& source, const fs::path& target)
{
    // Without flags the move neither replaces an existing target nor falls back to copying to
    // another volume.
    if (!MoveFileExW(win32_path(source).c_str(), win32_path(target).c_str(), 0)) {
        fail_last();
    }
}

// Opening with links followed reaches the end of a whole chain at once, and the handle's final
// path names it. The path is returned unchanged when it is no link or when that cannot be told.
fs::path resolve_links(const fs::path& path)
{
    Handle file(open_entry(path, FILE_READ_ATTRIBUTES, true));
    if (!file.valid()) {
        return path; // nothing there yet (or nothing to follow)
    }
    if (is_entry_itself(file.get(), path) != false) {
        return path;
    }
    return fs::path(without_long_prefix(final_path(file.get())));
}

// The last parameter has no use here: there are no POSIX permission bits to take over.
void write_new_file(const fs::path& path, std::string_view bytes, const std::optional<fs::path>&)
{
    // CREATE_NEW fails if the name is taken, and share mode 0 keeps others from opening the
    // half-written file.
    Handle file(CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        fail_last();
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger content goes in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5 GiB. Empty content skips the loop and leaves an empty
        // file.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), size, &written, nullptr)) {
            fail_last();
        }
        bytes.remove_prefix(written);
    }
    // On the disk before the rename: MOVEFILE_WRITE_THROUGH flushes nothing on one volume.
    if (!FlushFileBuffers(file.get())) {
        fail_last();
    }
    // Closed by hand because the destructor could not report a failure; release makes sure that it
    // is not closed again.
    if (!CloseHandle(file.release())) {
        fail_last();
    }
}

void replace(const fs::path& source, const fs::path& target)
{
    if (!MoveFileExW(win32_path(source).c_str(), win32_path(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_last();
    }
}

// Moves, and on a refusal clears the target's read-only attribute and moves once more. The plain
// move comes first, so a target that can be replaced directly is never touched.
void replace_read_only(const fs::path& source, const fs::path& target)
{
    const auto move = [&] {
        return MoveFileExW(win32_path(source).c_str(), win32_path(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    };
    if (move()) {
        return;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) {
        fail(error);
    }
    FILE_BASIC_INFO before{};
    bool cleared = false;
    {
        // The rename needs the file unopened: the handle closes before it.
        Handle entry(open_entry(target, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
        // The order counts: before must hold the old attributes when clear_read_only changes them,
        // as they are restored from it.
        cleared =
            entry.valid() &&
            GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &before, sizeof before) &&
            clear_read_only(entry.get());
    }
    // The target was not read-only or could not be changed, so the refusal had another cause and
    // the first error stands.
    if (!cleared) {
        fail(error);
    }
    if (move()) {
        return;
    }
    // Saved now, because the restoring below makes calls of its own. If restoring fails, the
    // rename's error is still the one reported.
    error = GetLastError();
    // Still the old file: it keeps its attribute.
    Handle again(open_entry(target, FILE_WRITE_ATTRIBUTES));
    if (again.valid()) {
        SetFileInformationByHandle(again.get(), FileBasicInfo, &before, sizeof before);
    }
    fail(error);
}

void flush_folder(const fs::path&)
{
    // Windows flushes no folder handle for a standard user; the rename above is written
    // through.
}

void flush_files(const std::vector<fs::path>& files)
{
    for (const fs::path& file : files) {
        // FlushFileBuffers needs a handle that may write.
        Handle handle(open_entry(file, GENERIC_WRITE));
        // When the open fails the flush is not tried, so the error read below belongs to whichever
        // step failed.
        if (!handle.valid() || !FlushFileBuffers(handle.get())) {
            const DWORD error = GetLastError();
            throw Failure(path_to_utf8(file) + ": " + system_message(error));
        }
    }
}

void start_flush(std::FILE* file)
{
    // First the C library's buffer goes to the system; FlushFileBuffers knows nothing of bytes
    // still held in it.
    if (std::fflush(file) != 0) {
        throw Failure(std::strerror(errno));
    }
    // The handle still belongs to the FILE and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        fail_last();
    }
}

void check_in_use(const fs::path& file)
{
    // Replacing a file opens it for deletion, which fails while another program holds it
    // without allowing that; only that failure is looked for here.
    Handle entry(open_entry(file, DELETE | FILE_READ_ATTRIBUTES));
    if (!entry.valid()) {
        const DWORD error = GetLastError();
        // Other failures, such as no file at that path, return normally.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            fail(error);
        }
    }
}

std::FILE* open_file(const fs::path& path, const char* mode)
{
    // Widens character by character, which is enough for ASCII modes such as "rb".
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(win32_path(path).c_str(), wide_mode.c_str());
}

} // namespace os

} // namespace tarno::platform

namespace tarno::platform {

namespace {

// FILETIME counts 100 ns steps since 1601; stamps count nanoseconds since 1970.
std::int64_t nanoseconds(const FILETIME& time)
{
    // The high half is widened before the shift, which would otherwise not fit in 32 bits.
    // Example: 116444736010000000 ticks are 10000000 past 1970, times 100 gives 1000000000 ns, one
    // second. Earlier times come out negative.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

FileStamp stamp_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written)
{
    return {(static_cast<std::uint64_t>(size_high) << 32) | size_low, nanoseconds(written),
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// Describes the file that is open, even if another one has meanwhile taken its path. Absent when
// the system gives no information.
std::optional<FileStamp> stamp_of_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return stamp_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                    info.ftLastWriteTime);
}

// err is an errno value; a GetLastError code would get the wrong text.
std::runtime_error read_error(const char* action, const std::filesystem::path& path, int err)
{
    return std::runtime_error(std::string("Cannot ") + action + " " + path_to_utf8(path) + ": " +
                              std::strerror(err));
}

} // namespace

// The search returns the folder's own record of the entry, so "PROGRA~1" can come back as "Program
// Files". Only the last part is looked up this way.
std::string stored_name(const std::filesystem::path& path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(win32_path(path).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return path_to_utf8(path.filename());
    }
    FindClose(find);
    return from_wide(found.cFileName);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // For a link these data describe the link itself, so only other entries can be answered
    // without opening them.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return stamp_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                        data.ftLastWriteTime);
    }
    // A link: the stamp of what it leads to, as opening it sees it.
    HANDLE handle = CreateFileW(win32_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileStamp> stamp = stamp_of_handle(handle);
    CloseHandle(handle);
    return stamp;
}

namespace os {

std::optional<StampedFile> read_stamped(const std::filesystem::path& path, bool may_be_absent)
{
    // The C library's open, so that failures carry the same errno texts as read_file's.
    const int fd = _wopen(win32_path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        // Kept before file_stamp below, whose calls may change errno.
        const int err = errno;
        if (may_be_absent && (err == ENOENT)) {
            return std::nullopt;
        }
        // A folder cannot be opened this way; its stamp tells it apart, so that the message says
        // it is a directory instead of giving the open's own reason.
        const std::optional<FileStamp> stamp = file_stamp(path);
        throw stamp && stamp->folder ? read_error("read", path, EISDIR)
                                     : read_error("open", path, err);
    }
    StampedFile file;
    int err = 0;
    // Taken before the bytes are read, so that a change during the read can show up as a different
    // stamp later. The handle belongs to fd and goes with _close.
    const std::optional<FileStamp> stamp =
        stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    if (!stamp) {
        err = EIO;
    } else {
        file.stamp = *stamp;
        // The spare byte lets one call find the end: for 10 bytes, 11 are asked for and 10 come,
        // which ends the loop. If the file has grown and all 11 are filled, the buffer doubles to
        // 22 and reading goes on.
        file.bytes.resize(static_cast<std::size_t>(stamp->size) + 1);
        std::size_t got = 0;
        while (true) {
            if (got == file.bytes.size()) {
                file.bytes.resize(file.bytes.size() * 2);
            }
            // _read takes no count above INT_MAX. A full 1 GiB piece equals room, so it is not
            // mistaken for the end.
            const std::size_t room = std::min<std::size_t>(file.bytes.size() - got, 1u << 30);
            const int n = _read(fd, file.bytes.data() + got, static_cast<unsigned>(room));
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
            // A regular file gives less than asked for only at its end.
            if (static_cast<std::size_t>(n) < room) {
                break;
            }
        }
        // Cuts off the unused room, also when the file turned out shorter than its stamp said.
        file.bytes.resize(got);
    }
    _close(fd);
    if (err != 0) {
        throw read_error("read", path, err);
    }
    // Read after the last byte, so read_at is no earlier than the content, and it can be compared
    // with the stamp's modified.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    file.read_at = nanoseconds(now);
    return file;
}

} // namespace os

// Windows opens by whole paths: the folder's path is joined with each relative one.
FolderFiles::FolderFiles(const std::filesystem::path& folder) : m_folder(folder)
{
    // Checked once here, so that a wrong folder fails at construction and does not look like
    // absent files later. Something there that is no folder gives ENOTDIR, anything that cannot be
    // looked at ENOENT.
    const std::optional<FileStamp> stamp = file_stamp(folder);
    if (!stamp || !stamp->folder) {
        throw read_error("open", folder, stamp ? ENOTDIR : ENOENT);
    }
}

// No folder is held open here and m_handle stays -1, so there is nothing to close.
FolderFiles::~FolderFiles() = default;

std::optional<StampedFile> FolderFiles::read_if_present(const char* relative) const
{
    // Only m_folder is read and nothing is changed, so calls from several threads do not disturb
    // each other.
    return os::read_stamped(m_folder / path_from_utf8(relative), true);
}

} // namespace tarno::platform
