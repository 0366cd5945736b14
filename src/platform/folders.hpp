// The program's, the user's home, temporary and working folders, and the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarno::platform {

// The folder that holds the running executable, symbolic links resolved.
std::filesystem::path executable_dir();

// The user's home folder (HOME; USERPROFILE on Windows); empty when it cannot be determined.
std::optional<std::filesystem::path> home_dir();

// The platform's temporary folder for the user.
std::filesystem::path temp_dir();

// The working folder. Throws std::runtime_error naming the cause (a working folder deleted
// while the program runs).
std::filesystem::path current_dir();

// The path made absolute against the working folder. Throws std::runtime_error naming path and
// the cause.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The value of an environment variable as UTF-8; absent when the variable is not set.
std::optional<std::string> get_env(const std::string& name);

// Makes the C library's conversions of local times cheap for the rest of the process: where an
// unset TZ makes it look the zone file up again at every conversion, under a lock that all
// threads share, TZ is set to name that same file. Nothing changes when TZ is set, nor on
// Windows. Call it while no other thread reads the environment.
void settle_time_zone();

// UTF-8 text to path and back; the only conversions the rest of the code uses.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace tarno::platform
