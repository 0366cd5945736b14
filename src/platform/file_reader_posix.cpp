/*
 * Reads a file through a descriptor that the constructor opens and the destructor closes. pread
 * takes its offset with each call and leaves the descriptor's own position alone, so concurrent
 * read_at calls share nothing that changes.
 */
#include "platform/file_reader.hpp"

#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarno::platform {

namespace {

[[noreturn]] void throw_read_error(const char* action, const std::filesystem::path& path, int cause)
{
    throw std::runtime_error(std::string("Cannot ") + action + " " + path_to_utf8(path) + ": " +
                             std::strerror(cause));
}

} // namespace

FileReader::FileReader(const std::filesystem::path& path) : m_path(path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_read_error("open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the cause is kept first. The destructor does not run when
        // a constructor throws, hence the close by hand here and below.
        const int cause = errno;
        ::close(fd);
        throw_read_error("open", path, cause);
    }
    // Opening a folder read-only succeeds on POSIX, so the type needs its own check.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw_read_error("open", path, EINVAL);
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    m_handle = fd;
}

FileReader::~FileReader()
{
    ::close(static_cast<int>(m_handle));
}

std::size_t FileReader::read_at(std::uint64_t offset, char* buffer, std::size_t length) const
{
    std::size_t got = 0;
    // pread may deliver less than asked before the end of the file; only 0 means the end.
    while (got < length) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), buffer + got, length - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw_read_error("read", m_path, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace tarno::platform
