#pragma once

// The operating-system primitives under folders.cpp, one per system (folders_posix.cpp,
// folders_win32.cpp).

#include <string>

namespace tarno::platform::os {

// The environment variable that names the user's home folder.
std::string home_variable();

} // namespace tarno::platform::os
