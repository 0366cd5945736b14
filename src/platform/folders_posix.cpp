#include "platform/folders.hpp"

#include "platform/folders_os.hpp"

#include <cstdlib>
#include <system_error>

namespace tarno::platform {

std::filesystem::path executable_dir()
{
    // /proc/self/exe is the running file with every link resolved.
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

namespace os {

std::string home_variable()
{
    return "HOME";
}

} // namespace os

std::filesystem::path temp_dir()
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    // Reported when TMPDIR, say, names no existing folder.
    if (ec) {
        return "/tmp";
    }
    return dir;
}

std::optional<std::string> get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied because a later setenv may overwrite getenv's storage; a variable set to nothing
    // gives an empty string, not an absent one.
    return std::string(value);
}

void settle_time_zone()
{
    // glibc takes an unset TZ for the zone in /etc/localtime and looks that file up again at
    // every mktime; a TZ that names it is read once. libzip converts each entry's time as it
    // opens an archive, once for each extraction worker's handle.
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
    }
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
