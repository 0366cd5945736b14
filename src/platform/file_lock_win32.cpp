#include "platform/file_lock.hpp"

#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tarno::platform {

namespace {

// The lock covers one byte far beyond any data, so that writes through other handles of this
// process go on; every handle shares deletion, so that the file can still be renamed and
// removed while locked.
HANDLE open_locked(const std::filesystem::path& file, DWORD disposition, DWORD& error)
{
    HANDLE handle = CreateFileW(win32_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return handle;
    }
    OVERLAPPED region{};
    region.OffsetHigh = 0x40000000;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &region)) {
        error = GetLastError();
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

FileLock::FileLock(const std::filesystem::path& file)
{
    DWORD error = 0;
    HANDLE handle = open_locked(file, OPEN_ALWAYS, error);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("Cannot lock " + path_to_utf8(file) + ": " +
                                 system_message(error));
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
}

FileLock::~FileLock()
{
    if (m_handle != -1) {
        // Closing the handle releases its lock.
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle)
{
    other.m_handle = -1;
}

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& file)
{
    DWORD error = 0;
    HANDLE handle = open_locked(file, OPEN_EXISTING, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FileLock lock;
    lock.m_handle = reinterpret_cast<std::intptr_t>(handle);
    return lock;
}

} // namespace tarno::platform
