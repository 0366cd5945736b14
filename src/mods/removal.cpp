#include "mods/removal.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/manifest.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

struct InstalledMod {
    fs::path folder;
    std::string name;
};

// The named mod folders of "Content" other than the core folder, in listing order.
std::vector<InstalledMod> removal_list(const fs::path& content)
{
    std::vector<InstalledMod> mods;
    for (const fs::path& folder : mods::list_mod_folders(content)) {
        if (mods::is_core_folder(folder)) {
            continue;
        }
        const fs::path descriptor = folder / platform::path_from_utf8(std::string(MOD_DESCRIPTOR));
        std::error_code ec;
        if (!fs::exists(descriptor, ec)) {
            continue;
        }
        std::optional<std::string> name = read_mod_name(platform::path_to_utf8(descriptor), ledger);
        if (is_set(name)) {
            mods.push_back({folder, std::move(*name)});
        }
    }
    return mods;
}

void show(const std::vector<InstalledMod>& mods)
{
    ledger.heading("Installed Mods");
    BlockEntries rows;
    rows.reserve(mods.size());
    for (std::size_t i = 0; i < mods.size(); ++i) {
        rows.emplace_back(std::to_string(i + 1),
                          mods[i].name + " (" + platform::path_to_utf8(mods[i].folder.filename()) +
                              ")");
    }
    ledger.block(rows);
}

// Deletes the mod's folder with everything in it; throws naming the cause when any of it stays.
void delete_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        throw std::runtime_error("Cannot delete " + platform::path_to_utf8(folder) + ": " +
                                 ec.message());
    }
}

} // namespace

void manage_mods(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    const fs::path content = mods::content_folder(game_path);
    while (true) {
        std::error_code ec;
        if (!fs::is_directory(content, ec)) {
            ledger.error("No Content folder found.");
            return;
        }
        std::vector<InstalledMod> mods;
        try {
            mods = removal_list(content);
        } catch (const std::exception& e) {
            ledger.error(std::string("Could not list installed mods: ") + e.what());
            return;
        }
        if (mods.empty()) {
            ledger.error("No installed mods found.");
            return;
        }
        show(mods);

        const std::optional<std::string> answer = ask("Enter number to delete, or 'q' to quit: ");
        if (!answer || platform::to_lower(*answer) == "q") {
            return;
        }
        const std::optional<unsigned long long> number =
            platform::parse_decimal(*answer, mods.size());
        if (!number || *number == 0) {
            ledger.error("Invalid choice.");
            continue;
        }

        const InstalledMod& chosen = mods[*number - 1];
        try {
            delete_folder(chosen.folder);
            ledger.success("Deleted " + chosen.name);
        } catch (const std::exception& e) {
            ledger.error("Could not delete " + chosen.name + ": " + e.what());
        }
        // Also after a partial deletion, so that the manifest matches what is left.
        rebuild_manifest(manifest_path, game_path);
    }
}

} // namespace tarno
