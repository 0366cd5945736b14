/*
 * Maps a file in three steps: file handle, mapping object, view. Only the view's address and size
 * are kept; both handles are closed before the constructor ends, so the destructor has just the
 * view to release. The error code is read before any handle is closed, because CloseHandle may
 * replace it.
 */
#include "platform/folders.hpp"
#include "platform/mapped_file.hpp"
#include "platform/system_win32.hpp"

#include <stdexcept>
#include <string>
#include <windows.h>

namespace tarno::platform {

namespace {

[[noreturn]] void throw_map_error(const std::filesystem::path& path, DWORD cause)
{
    throw std::runtime_error("Cannot map " + path_to_utf8(path) + ": " + system_message(cause));
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
{
    // Others may read the file meanwhile, but not change it under the mapping.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw_map_error(path, GetLastError());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD cause = GetLastError();
        CloseHandle(file);
        throw_map_error(path, cause);
    }
    // CreateFileMappingW fails for a file of no bytes, so an empty one stays at null and 0.
    if (size.QuadPart > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        const void* data =
            mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        // Belongs to whichever of the two calls failed, as the view is not tried without a
        // mapping; unused on success.
        const DWORD cause = GetLastError();
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        if (data == nullptr) {
            CloseHandle(file);
            throw_map_error(path, cause);
        }
        m_data = static_cast<const char*>(data);
        m_size = static_cast<std::size_t>(size.QuadPart);
    }
    // The view keeps the file and the mapping open by itself.
    CloseHandle(file);
}

MappedFile::~MappedFile()
{
    if (m_data != nullptr) {
        UnmapViewOfFile(m_data);
    }
}

} // namespace tarno::platform
