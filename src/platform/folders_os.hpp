// The operating-system primitives under folders.cpp (folders_posix.cpp, folders_win32.cpp).
#pragma once

#include <string>

namespace tarno::platform::os {

// The environment variable that names the user's home folder.
std::string home_variable();

} // namespace tarno::platform::os
