// Whether a path is a symbolic link, junction or other reparse point, never followed.
#pragma once

#include <filesystem>

namespace tarno::platform {

// Whether the path itself is a symbolic link (on Windows also a junction or another reparse
// point); the link is never followed. False when nothing is there.
bool is_link(const std::filesystem::path& path);

} // namespace tarno::platform
