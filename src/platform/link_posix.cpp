/*
 * Asks lstat, which describes the link itself, so a dangling link still counts.
 */
#include "platform/link.hpp"

#include <sys/stat.h>

namespace tarno::platform {

bool is_link(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace tarno::platform
