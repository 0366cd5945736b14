/*
 * Maps a regular file through a descriptor that lives only as long as the constructor. Each
 * failure throws from the constructor, so the destructor never runs for a half-built object and
 * the descriptor is closed by hand first. What remains is the mapping, released by the destructor.
 */
#include "platform/folders.hpp"
#include "platform/mapped_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarno::platform {

namespace {

[[noreturn]] void throw_map_error(const std::filesystem::path& path, int cause)
{
    throw std::runtime_error("Cannot map " + path_to_utf8(path) + ": " + std::strerror(cause));
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_map_error(path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int cause = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        throw_map_error(path, cause);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps the null pointer and size 0.
    if (size > 0) {
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            // Saved first, since close may overwrite errno.
            const int cause = errno;
            ::close(fd);
            throw_map_error(path, cause);
        }
        m_data = static_cast<const char*>(data);
        m_size = size;
    }
    // The mapping keeps the file open by itself.
    ::close(fd);
}

MappedFile::~MappedFile()
{
    // Null after an empty file or a move out.
    if (m_data != nullptr) {
        ::munmap(const_cast<char*>(m_data), m_size);
    }
}

} // namespace tarno::platform
