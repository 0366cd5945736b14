#include "config/settings.hpp"

#include "platform/folders.hpp"

#include <algorithm>
#include <charconv>

namespace tarno {

namespace {

std::string setting(const char* name, const char* built_in)
{
    auto value = platform::get_env(std::string("TARNO_") + name);
    return value && !value->empty() ? *value : std::string(built_in);
}

} // namespace

void set_program_folder(const std::filesystem::path& folder)
{
    SCRIPT_DIR = folder;
    CONFIG_FILE = folder / "config.toml";
    MOD_SETUP_FOLDER = folder / "ModSetup";
}

void load_url_settings()
{
    GITHUB_RELEASES_API = setting("GITHUB_RELEASES_API", TARNO_DEFAULT_GITHUB_RELEASES_API);
    QUAYHOLD_DOWNLOAD = setting("QUAYHOLD_DOWNLOAD", TARNO_DEFAULT_QUAYHOLD_DOWNLOAD);
    SKELDER_DOWNLOAD = setting("SKELDER_DOWNLOAD", TARNO_DEFAULT_SKELDER_DOWNLOAD);
}

platform::TransferLimits transfer_limits()
{
    return transfer_limits(platform::get_env("TARNO_TEST_TRANSFER_LIMIT_SECONDS"));
}

platform::TransferLimits transfer_limits(const std::optional<std::string>& test_limit)
{
    platform::TransferLimits limits;
    if (!test_limit) {
        return limits;
    }
    long long seconds = 0;
    const char* end = test_limit->data() + test_limit->size();
    const auto parsed = std::from_chars(test_limit->data(), end, seconds);
    if (parsed.ec != std::errc() || parsed.ptr != end || seconds < 1) {
        return limits;
    }
    const std::chrono::seconds shorter(seconds);
    limits.connect_timeout = std::min(limits.connect_timeout, shorter);
    limits.stall_time = std::min(limits.stall_time, shorter);
    return limits;
}

} // namespace tarno
