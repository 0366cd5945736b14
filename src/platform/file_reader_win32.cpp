/*
 * Reads a file through a HANDLE that the constructor opens and the destructor closes, kept as an
 * integer so that the header needs no Windows types. read_at passes the offset with each ReadFile
 * call and loops until the buffer is full or the file ends.
 */
#include "platform/file_reader.hpp"

#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarno::platform {

namespace {

[[noreturn]] void throw_read_error(const char* action, const std::filesystem::path& path,
                                   DWORD cause)
{
    throw std::runtime_error(std::string("Cannot ") + action + " " + path_to_utf8(path) + ": " +
                             system_message(cause));
}

HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

FileReader::FileReader(const std::filesystem::path& path) : m_path(path)
{
    // Others may read the file meanwhile, but not change it under the reader.
    HANDLE file = CreateFileW(win32_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw_read_error("open", path, GetLastError());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        // CloseHandle may change the last error, so the cause is kept first. The destructor does
        // not run when a constructor throws, hence the close by hand.
        const DWORD cause = GetLastError();
        CloseHandle(file);
        throw_read_error("open", path, cause);
    }
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    m_handle = reinterpret_cast<std::intptr_t>(file);
}

FileReader::~FileReader()
{
    CloseHandle(handle_of(m_handle));
}

std::size_t FileReader::read_at(std::uint64_t offset, char* buffer, std::size_t length) const
{
    std::size_t got = 0;
    while (got < length) {
        // A read on a handle opened without FILE_FLAG_OVERLAPPED waits for its end; the
        // OVERLAPPED structure only gives its offset, so threads never share a file position.
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        // The 64-bit offset goes in as two halves: 5 GiB is 0x140000000, which gives Offset
        // 0x40000000 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile takes a 32-bit length, so a longer request is read in pieces of at most 1 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(handle_of(m_handle), buffer + got, piece, &read, &at)) {
            const DWORD cause = GetLastError();
            // With an OVERLAPPED offset, a read that starts at or past the end fails with this
            // error instead of reading zero bytes. It is the normal end here, and the bytes read
            // so far are returned.
            if (cause == ERROR_HANDLE_EOF) {
                break;
            }
            throw_read_error("read", m_path, cause);
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}

} // namespace tarno::platform
