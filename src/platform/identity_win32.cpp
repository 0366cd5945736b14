#include "platform/identity.hpp"

#include "platform/system_win32.hpp"

#include <windows.h>

#include <string>

namespace tarno::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    HANDLE handle =
        CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
}

std::filesystem::path long_name(const std::filesystem::path& path)
{
    const std::wstring given = win32_path(path);
    const DWORD size = GetLongPathNameW(given.c_str(), nullptr, 0);
    if (size != 0) {
        std::wstring resolved(size, L'\0');
        const DWORD length = GetLongPathNameW(given.c_str(), resolved.data(), size);
        if (length != 0 && length < size) {
            resolved.resize(length);
            // The same form as given: the \\?\ prefix only where win32_path added it.
            return given == path.native() ? std::filesystem::path(resolved)
                                          : std::filesystem::path(without_long_prefix(resolved));
        }
    }
    // Only existing parts have long names: resolve the folder, keep the rest as given.
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path || !path.has_filename()) {
        return path;
    }
    return long_name(parent) / path.filename();
}

} // namespace tarno::platform
