#include "platform/identity.hpp"

#include <sys/stat.h>

namespace tarno::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

std::filesystem::path long_name(const std::filesystem::path& path)
{
    // Names here have one spelling.
    return path;
}

} // namespace tarno::platform
