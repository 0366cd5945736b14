#pragma once

// Helpers shared by the *_win32.cpp files of the platform layer.

#include <string>
#include <string_view>

namespace tarno::platform {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// The system's description (FormatMessageW) of an error code from GetLastError(), without its
// line end; "Windows error N" when the system has none.
std::string system_message(unsigned long code);

} // namespace tarno::platform
