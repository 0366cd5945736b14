#include "platform/file_lock.hpp"

#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarno::platform {

namespace {

// flock: the lock belongs to this open file, so that no other descriptor of the same file
// (the one a download writes through) releases it when closed.
int open_locked(const std::filesystem::path& file, int flags, int& err)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | flags, 0600);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FileLock::FileLock(const std::filesystem::path& file)
{
    int err = 0;
    m_handle = open_locked(file, O_CREAT, err);
    if (m_handle < 0) {
        throw std::runtime_error("Cannot lock " + path_to_utf8(file) + ": " + std::strerror(err));
    }
}

FileLock::~FileLock()
{
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
    }
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle)
{
    other.m_handle = -1;
}

std::optional<FileLock> FileLock::try_take(const std::filesystem::path& file)
{
    int err = 0;
    FileLock lock;
    lock.m_handle = open_locked(file, 0, err);
    if (lock.m_handle < 0) {
        return std::nullopt;
    }
    return lock;
}

} // namespace tarno::platform
