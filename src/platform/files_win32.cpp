#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <windows.h>

namespace tarno::platform {

std::string_view native_line_end()
{
    return "\r\n";
}

void replace_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // Write-through: the rename is on the disk when the call returns, as the atomic
    // replacement of configuration files needs.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Cannot replace " + path_to_utf8(target) + ": " +
                                 system_message(error));
    }
}

} // namespace tarno::platform

namespace tarno::platform {

namespace {

// FILETIME counts 100 ns steps since 1601; stamps count nanoseconds since 1970.
std::int64_t nanoseconds(const FILETIME& time)
{
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

FileStamp stamp_of(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& written)
{
    return {(static_cast<std::uint64_t>(size_high) << 32) | size_low, nanoseconds(written),
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

std::optional<FileStamp> stamp_of_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return stamp_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                    info.ftLastWriteTime);
}

std::runtime_error read_error(const char* action, const std::filesystem::path& path, int err)
{
    return std::runtime_error(std::string("Cannot ") + action + " " + path_to_utf8(path) + ": " +
                              std::strerror(err));
}

} // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return stamp_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                        data.ftLastWriteTime);
    }
    // A link: the stamp of what it leads to, as opening it sees it.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileStamp> stamp = stamp_of_handle(handle);
    CloseHandle(handle);
    return stamp;
}

StampedFile read_file_stamped(const std::filesystem::path& path)
{
    // The C library's open, so that failures carry the same errno texts as read_file's.
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const int err = errno;
        const std::optional<FileStamp> stamp = file_stamp(path);
        throw stamp && stamp->folder ? read_error("read", path, EISDIR)
                                     : read_error("open", path, err);
    }
    StampedFile file;
    int err = 0;
    const std::optional<FileStamp> stamp =
        stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    if (!stamp) {
        err = EIO;
    } else {
        file.stamp = *stamp;
        file.bytes.resize(static_cast<std::size_t>(stamp->size) + 1);
        std::size_t got = 0;
        while (true) {
            if (got == file.bytes.size()) {
                file.bytes.resize(file.bytes.size() * 2);
            }
            const std::size_t room = std::min<std::size_t>(file.bytes.size() - got, 1u << 30);
            const int n = _read(fd, file.bytes.data() + got, static_cast<unsigned>(room));
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        file.bytes.resize(got);
    }
    _close(fd);
    if (err != 0) {
        throw read_error("read", path, err);
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    file.read_at = nanoseconds(now);
    return file;
}

} // namespace tarno::platform
