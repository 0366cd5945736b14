/*
 * Finds the home and working folders and makes paths absolute, turning a failed file-system call
 * into a std::runtime_error with the system's reason.
 */
#include "platform/folders.hpp"

#include "platform/folders_os.hpp"

#include <stdexcept>
#include <system_error>

namespace tarno::platform {

std::optional<std::filesystem::path> home_dir()
{
    auto home = get_env(os::home_variable());
    // A variable that is set but empty counts as unset, so callers do not get an empty path as
    // home.
    if (!home || home->empty()) {
        return std::nullopt;
    }
    return path_from_utf8(*home);
}

std::filesystem::path current_dir()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) {
        throw std::runtime_error("Cannot read the working folder: " + ec.message());
    }
    return dir;
}

std::filesystem::path absolute_path(const std::filesystem::path& path)
{
    std::error_code ec;
    // The path need not exist, and links in it are not resolved.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        throw std::runtime_error("Cannot resolve " + path_to_utf8(path) + ": " + ec.message());
    }
    return absolute;
}

} // namespace tarno::platform
