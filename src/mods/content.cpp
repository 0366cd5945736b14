/*
 * Locates the mods folder inside a game folder and sorts its entries by name: TARNO's own folders
 * are filtered out of listings, while the core folder stays in and is left to callers to
 * recognise.
 */
#include "mods/content.hpp"

#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <system_error>

namespace tarno {

namespace fs = std::filesystem;

fs::path content_folder(const std::string& game_path)
{
    return platform::path_from_utf8(game_path) / platform::path_from_utf8(std::string(MODS_FOLDER));
}

std::optional<fs::path> existing_content_folder(const std::string& game_path)
{
    fs::path content = content_folder(game_path);
    std::error_code ec;
    // With the error code a failed query does not throw; it counts as no folder, as does a plain
    // file of that name.
    if (!fs::is_directory(content, ec)) {
        ledger.error("No Content folder found.");
        return std::nullopt;
    }
    return content;
}

std::vector<std::string> list_content_names(const fs::path& content)
{
    std::vector<std::string> names = platform::list_folder_names(content);
    std::erase_if(names, [](const std::string& name) { return is_own_folder_name(name); });
    return names;
}

bool is_own_folder_name(std::string_view name)
{
    const std::string lower = platform::to_lower(name);
    // Both constants must stay lower case to match: ".TARNO" is own, ".tarno-old" is not.
    return lower == RECORD_FOLDER || lower.starts_with(WORK_FOLDER_PREFIX);
}

bool is_core_folder_name(const std::string& name)
{
    return platform::to_lower(name) == CORE_FOLDER;
}

} // namespace tarno
