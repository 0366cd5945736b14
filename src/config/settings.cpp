#include "config/settings.hpp"

#include "platform/folders.hpp"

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

} // namespace tarno
