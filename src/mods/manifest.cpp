#include "mods/manifest.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/toml.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// The manifest document: `mods` as an array of inline tables, one line per mod.
std::string manifest_document(const std::vector<std::string>& ids)
{
    if (ids.empty()) {
        return "mods = []\n";
    }
    std::string document = "mods = [\n";
    for (const auto& id : ids) {
        document += "    { id = " + platform::toml_string(id) + ", enabled = true },\n";
    }
    document += "]\n";
    return document;
}

} // namespace

void rebuild_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    try {
        const fs::path content = mods::content_folder(game_path);
        std::error_code ec;
        if (!fs::is_directory(content, ec)) {
            ledger.error("No Content folder found.");
            return;
        }
        if (!is_set(manifest_path)) {
            throw std::runtime_error("manifest path not set");
        }

        std::optional<std::string> core;
        std::vector<std::string> ids;
        for (const fs::path& folder : mods::list_mod_folders(content)) {
            const fs::path descriptor =
                folder / platform::path_from_utf8(std::string(MOD_DESCRIPTOR));
            if (!fs::exists(descriptor, ec)) {
                continue;
            }
            std::optional<std::string> name =
                read_mod_name(platform::path_to_utf8(descriptor), ledger);
            if (!is_set(name)) {
                continue;
            }
            if (mods::is_core_folder(folder)) {
                core = std::move(name);
            } else {
                ids.push_back(std::move(*name));
            }
        }
        if (core) {
            ids.insert(ids.begin(), std::move(*core));
        }

        platform::write_file_atomic(platform::path_from_utf8(*manifest_path),
                                    manifest_document(ids));
        ledger.success("manifest.toml rebuilt.");
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not rebuild manifest.toml: ") + e.what());
    }
}

} // namespace tarno
