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
    if (!fs::is_directory(content, ec)) {
        ledger.error("No Content folder found.");
        return std::nullopt;
    }
    return content;
}

std::vector<fs::path> list_content_entries(const fs::path& content)
{
    std::vector<fs::path> entries = platform::list_folder(content);
    std::erase_if(entries, [](const fs::path& entry) {
        return platform::path_to_utf8(entry.filename()).starts_with(WORK_FOLDER_PREFIX);
    });
    return entries;
}

bool is_core_folder(const fs::path& folder)
{
    return platform::to_lower(platform::path_to_utf8(folder.filename())) == CORE_FOLDER;
}

} // namespace tarno
