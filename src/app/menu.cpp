#include "app/menu.hpp"

#include "config/config.hpp"
#include "config/names.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "deps/scan.hpp"
#include "launch/launch.hpp"
#include "mods/descriptor.hpp"
#include "mods/download.hpp"
#include "mods/install.hpp"
#include "mods/removal.hpp"
#include "paths/dialogue.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/interrupt.hpp"
#include "platform/text.hpp"
#include "updates/release.hpp"
#include "updates/self_update.hpp"
#include "updates/skelder.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarno {

namespace {

// Loads the stored paths for an entry that needs the game folder; absent after the guard's
// message when none is stored.
std::optional<PathRecord> load_with_game_path()
{
    PathRecord record = load_paths();
    if (!is_set(record.game_path)) {
        ledger.error("Game path not set.");
        return std::nullopt;
    }
    return record;
}

void install_mods_entry()
{
    auto record = load_with_game_path();
    if (!record) {
        return;
    }
    // One cache for the action: each descriptor and companion file is read once in it.
    ReadCache cache;
    install_mods(record->manifest_path, *record->game_path, cache);
    std::vector<std::string> allowlist = record->allowlist.value_or(std::vector<std::string>{});
    check_for_metadata(record->manifest_path, *record->game_path, allowlist, cache);
}

void manage_mods_entry()
{
    if (auto record = load_with_game_path()) {
        manage_mods(record->manifest_path, *record->game_path);
    }
}

void launch_entry()
{
    if (auto record = load_with_game_path()) {
        launch_game(*record->game_path, record->mod_loader_path);
    }
}

void metadata_entry()
{
    if (auto record = load_with_game_path()) {
        check_for_metadata(*record->game_path);
    }
}

void update_entry()
{
    PathRecord record = load_paths();
    if (is_set(record.mod_loader_path)) {
        VersionPair loader = check_skelder_update();
        // The look-up gives an address only for a release newer than the stored one.
        if (is_set(loader.version) && loader.address &&
            ask_yes_no("New Skelder version, " + platform::shorten_text(*loader.version) +
                       ", install now? (y/n)")) {
            PathRecord updated = record;
            updated.mod_loader_version = update_skelder(record.mod_loader_path);
            save_paths(updated);
        }
    }
    VersionPair own = check_for_updates();
    if (is_set(own.version) && own.address && can_update_in_place() &&
        ask_yes_no("Install now? (y/n): ")) {
        install_update(*own.address);
    }
}

// One row of the main menu: the key the user types (letter case ignored), the line shown for it
// and what it runs; no action means quitting.
struct MenuEntry {
    std::string_view key;
    std::string_view label;
    void (*action)();
};

constexpr MenuEntry MENU[] = {
    {"1", "Set paths", set_paths},
    {"2", "Install mods", install_mods_entry},
    {"3", "Manage installed mods", manage_mods_entry},
    {"4", "Check for updates", update_entry},
    {"5", "Launch game", launch_entry},
    {"6", "Show metadata", metadata_entry},
    {"q", "Quit", nullptr},
};

void print_menu()
{
    ledger.header("TARNO Main Menu");
    std::string lines;
    for (const MenuEntry& entry : MENU) {
        lines += std::string(entry.key) + ". " + std::string(entry.label) + "\n";
    }
    platform::console_out() << lines;
}

// Runs one menu choice; false when the user quits (or input has ended).
bool dispatch(const std::optional<std::string>& choice)
{
    if (!choice) {
        return false;
    }
    const std::string key = platform::to_lower(*choice);
    for (const MenuEntry& entry : MENU) {
        if (key == entry.key) {
            if (entry.action == nullptr) {
                return false;
            }
            // The downloads of one action share their connections; the next action starts afresh.
            platform::HttpSession session;
            entry.action();
            return true;
        }
    }
    ledger.error("Invalid choice.");
    return true;
}

// Prints the banner, prepares the program folder and shows the release notice.
void initialize()
{
    ledger.header("Orvandel Mod Manager " + std::string(TARNO_VERSION));
    ledger.info("Checking required folders and config files...");
    // What could not be done, for the closing line.
    std::vector<std::string> failed;
    if (!finish_interrupted_update()) {
        failed.push_back("an interrupted update is not finished");
    }
    std::error_code ec;
    if (!std::filesystem::exists(CONFIG_FILE, ec)) {
        try {
            write_config_template();
        } catch (const std::exception& e) {
            ledger.error(std::string("Could not create config.toml: ") + e.what());
            failed.push_back("no config.toml");
        }
    }
    if (!std::filesystem::exists(MOD_SETUP_FOLDER, ec)) {
        try {
            platform::create_folders(MOD_SETUP_FOLDER);
        } catch (const std::exception& e) {
            ledger.error(std::string("Could not create ModSetup folder: ") + e.what());
            failed.push_back("no ModSetup folder");
        }
    }
    remove_download_leftovers();
    if (failed.empty()) {
        ledger.success("Initialization complete.");
    } else {
        std::string list;
        for (const std::string& each : failed) {
            list += (list.empty() ? "" : ", ") + each;
        }
        ledger.warning("Initialization finished with errors: " + list + ".");
    }
    startup_update_warn();
}

} // namespace

int run_tarno()
{
    if (!start_process()) {
        return 1;
    }
    try {
        initialize();
        while (true) {
            print_menu();
            const bool more = dispatch(ask("Choose an option: "));
            // Ctrl+C came while a download was under way: its files are cleaned up by now.
            if (platform::interrupt_requested()) {
                throw platform::Interrupted();
            }
            if (!more) {
                return 0;
            }
        }
    } catch (const platform::Interrupted&) {
        platform::end_interrupted();
    } catch (const std::exception& e) {
        // The operations report their own failures; this is the last boundary for the rest.
        ledger.error(std::string("Unexpected error: ") + e.what());
        return 1;
    }
}

} // namespace tarno
