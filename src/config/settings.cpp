#include "config/settings.hpp"

#include "config/config.hpp"
#include "config/names.hpp"
#include "console/ledger.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tarno {

namespace {

Settings g_settings;

std::string setting(const char* name, const char* built_in)
{
    auto value = platform::get_env(std::string("TARNO_") + name);
    return value && !value->empty() ? *value : std::string(built_in);
}

} // namespace

// Bound to the one settings object; reading through them always sees the settings in force.
const std::filesystem::path& SCRIPT_DIR = g_settings.script_dir;
const std::filesystem::path& CONFIG_FILE = g_settings.config_file;
const std::filesystem::path& MOD_SETUP_FOLDER = g_settings.mod_setup_folder;
const std::string& GITHUB_RELEASES_API = g_settings.github_releases_api;
const std::string& QUAYHOLD_DOWNLOAD = g_settings.quayhold_download;
const std::string& SKELDER_DOWNLOAD = g_settings.skelder_download;
const platform::TlsContext& ssl_context = g_settings.ssl_context;

const Settings& settings()
{
    return g_settings;
}

Settings program_folder_settings(const std::filesystem::path& folder)
{
    Settings value;
    value.script_dir = folder;
    value.config_file = folder / std::string(CONFIG_FILE_NAME);
    value.mod_setup_folder = folder / std::string(MOD_SETUP_FOLDER_NAME);
    return value;
}

Settings load_settings(const std::filesystem::path& folder)
{
    Settings value = program_folder_settings(folder);
    value.github_releases_api = setting("GITHUB_RELEASES_API", TARNO_DEFAULT_GITHUB_RELEASES_API);
    value.quayhold_download = setting("QUAYHOLD_DOWNLOAD", TARNO_DEFAULT_QUAYHOLD_DOWNLOAD);
    value.skelder_download = setting("SKELDER_DOWNLOAD", TARNO_DEFAULT_SKELDER_DOWNLOAD);
    value.ssl_context = platform::load_tls_context(folder / std::string(CA_BUNDLE_FILE_NAME));
    value.ssl_context.limits = transfer_limits();
    return value;
}

void set_settings(Settings value)
{
    g_settings = std::move(value);
}

bool colour_wanted()
{
    return !is_set(platform::get_env("NO_COLOR"));
}

bool start_process()
{
    platform::setup_console();
    ledger.set_colour(colour_wanted());
    try {
        set_settings(load_settings(platform::executable_dir()));
    } catch (const std::exception& e) {
        ledger.error(e.what());
        return false;
    }
    return true;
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
