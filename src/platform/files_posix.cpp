#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarno::platform {

std::string_view native_line_end()
{
    return "\n";
}

void replace_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        throw std::runtime_error("Cannot replace " + target.string() + ": " +
                                 std::strerror(errno));
    }
}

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

std::optional<FileStamp> file_stamp(const std::filesystem::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return stamp_of(info);
}

StampedFile read_file_stamped(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A folder is "cannot read", also one that cannot be opened.
        const std::optional<FileStamp> stamp = file_stamp(path);
        throw stamp && stamp->folder ? read_error("read", path, EISDIR)
                                     : read_error("open", path, err);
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
            const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                err = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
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

} // namespace tarno::platform
