// Helpers shared by the *_win32.cpp files: UTF-16 text, error text, long paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarno::platform {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// The system's description (FormatMessageW) of an error code from GetLastError(), without its
// line end; "Windows error N" when the system has none.
std::string system_message(unsigned long code);

// The form of a path that every file call of Windows accepts, whatever its length: the path
// itself while it is short, beyond that its absolute, normalised form with the \\?\ prefix
// (\\?\UNC\ for a network share).
std::wstring win32_path(const std::filesystem::path& path);

// The final path of an open file or folder (a HANDLE) in the \\?\ form that
// GetFinalPathNameByHandleW gives; empty when the system cannot tell.
std::wstring final_path(void* handle);

// A final path from GetFinalPathNameByHandleW in its usual form, without the \\?\ prefix.
std::wstring without_long_prefix(std::wstring path);

} // namespace tarno::platform
