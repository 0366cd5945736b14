#include "platform/link.hpp"

#include <windows.h>

namespace tarno::platform {

bool is_link(const std::filesystem::path& path)
{
    // GetFileAttributesW reports the reparse point itself, never what it points to.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace tarno::platform
