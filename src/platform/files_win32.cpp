#include "platform/files.hpp"

#include "platform/folders.hpp"
#include "platform/system_win32.hpp"

#include <windows.h>

#include <stdexcept>

namespace tarno::platform {

std::string_view native_line_end()
{
    return "\r\n";
}

void replace_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // Write-through: the rename is on the disk when the call returns, as the atomic
    // replacement of configuration files needs.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Cannot replace " + path_to_utf8(target) + ": " +
                                 system_message(error));
    }
}

} // namespace tarno::platform
