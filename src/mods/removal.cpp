#include "mods/removal.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/install.hpp"
#include "mods/manifest.hpp"
#include "mods/record.hpp"
#include "mods/recorded_install.hpp"
#include "mods/restore.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

struct RemovableMod {
    fs::path folder;
    std::string name;
};

// The installed mods other than the core folder's, in listing order, read afresh.
std::vector<RemovableMod> removal_list(const fs::path& content)
{
    ReadCache cache;
    std::vector<RemovableMod> mods;
    for (InstalledMod& mod : installed_mods(content, ledger, cache, CoreFolder::Skip)) {
        mods.push_back({mod.folder->path(), std::move(mod.name)});
    }
    return mods;
}

void show(const std::vector<RemovableMod>& mods)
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

// A removal moves the mod folder aside under this name, then deletes it there.
const std::string REMOVAL_PREFIX = std::string(WORK_FOLDER_PREFIX) + "remove-";

// Deletes what earlier removals could not delete, or left when they were interrupted.
void remove_leftovers(const fs::path& content)
{
    for (const fs::path& entry : platform::list_folder(content)) {
        const std::string name = platform::path_to_utf8(entry.filename());
        if (!name.starts_with(REMOVAL_PREFIX)) {
            continue;
        }
        try {
            platform::remove_tree(entry);
        } catch (const std::exception& e) {
            ledger.warning("Could not delete the leftovers in " + name + ": " + e.what());
        }
    }
}

fs::path unused_removal_folder(const fs::path& content)
{
    static std::mt19937 generator{std::random_device{}()};
    while (true) {
        const fs::path folder =
            content / platform::path_from_utf8(REMOVAL_PREFIX + std::to_string(generator()));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec))) {
            return folder;
        }
    }
}

// What a removal leaves to say: what could not be deleted after the move, left for the next
// removal, and the lines about the files outside the folder.
struct Removed {
    std::optional<std::string> left;
    std::vector<RemovalPlan::Line> lines;
};

// Removes the mod as a whole or not at all: a file in use or a folder that may not be written
// is found before anything is touched, and the folder is moved out of the listing in one step
// before its content is deleted. With an install record, the files its installations wrote
// elsewhere go and what they replaced comes back; the record takes the outcome together with
// the steps, which a run after a kill completes. Throws naming what blocked it; then nothing
// was deleted.
Removed delete_mod_folder(const fs::path& content, const fs::path& folder)
{
    remove_leftovers(content);
    platform::check_removable(folder);
    const fs::path aside = unused_removal_folder(content);
    Removed removed;
    if (InstallRecord::open_existing(content)) {
        InstallRecord record = open_record(content);
        const std::string name = platform::path_to_utf8(folder.filename());
        const std::string aside_name = platform::path_to_utf8(aside.filename());
        RemovalPlan plan = plan_removal(record, content, name, aside_name);
        for (const std::string& path : plan.deleted) {
            platform::check_removable(content / platform::path_from_utf8(path));
        }
        plan.steps.insert(plan.steps.begin(), {name, aside_name + "/" + name});
        record.apply(plan.change, plan.steps);
        finish_record_steps(record, content);
        removed.lines = std::move(plan.lines);
    } else {
        platform::move_entry(folder, aside);
    }
    try {
        platform::remove_tree(aside);
    } catch (const std::exception& e) {
        removed.left = e.what();
    }
    return removed;
}

} // namespace

void manage_mods(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    // The loop's guard reports a missing folder.
    finish_interrupted_installs_in(content_folder(game_path));
    if (std::error_code ec; fs::is_directory(content_folder(game_path), ec)) {
        recover_install_record(content_folder(game_path));
    }
    while (true) {
        // Looked at again each time round: the folder may have gone meanwhile.
        const std::optional<fs::path> found = existing_content_folder(game_path);
        if (!found) {
            return;
        }
        const fs::path& content = *found;
        std::vector<RemovableMod> mods;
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

        const RemovableMod& chosen = mods[*number - 1];
        remove_mod(manifest_path, game_path, chosen.folder, chosen.name);
    }
}

bool remove_mod(const std::optional<std::string>& manifest_path, const std::string& game_path,
                const fs::path& folder, const std::string& name)
{
    Removed removed;
    try {
        removed = delete_mod_folder(folder.parent_path(), folder);
    } catch (const std::exception& e) {
        ledger.error("Could not delete " + name + ": " + e.what());
        return false;
    }
    ledger.success("Deleted " + name);
    for (const RemovalPlan::Line& line : removed.lines) {
        if (line.warning) {
            ledger.warning(line.text);
        } else {
            ledger.info(line.text);
        }
    }
    if (removed.left) {
        ledger.warning("Some files of " + name +
                       " could not be deleted yet; they go at the next removal: " + *removed.left);
    }
    rebuild_manifest(manifest_path, game_path);
    return true;
}

} // namespace tarno
