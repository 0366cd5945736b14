#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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
