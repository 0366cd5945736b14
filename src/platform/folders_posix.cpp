#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace tarno::platform {

std::filesystem::path executable_dir()
{
    // /proc/self/exe is the running file with every link resolved.
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

std::optional<std::filesystem::path> home_dir()
{
    auto home = get_env("HOME");
    if (!home || home->empty()) {
        return std::nullopt;
    }
    return path_from_utf8(*home);
}

std::filesystem::path temp_dir()
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return "/tmp";
    }
    return dir;
}

std::filesystem::path current_dir()
{
    return std::filesystem::current_path();
}

std::optional<std::string> get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::filesystem::path path_from_utf8(const std::string& text)
{
    return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path)
{
    return path.string();
}

} // namespace tarno::platform
