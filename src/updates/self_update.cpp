/*
 * Replaces the running program with a new build, in steps that end the sequence when one fails.
 * install_update downloads the archive, extracts it, starts the updater on the result and ends
 * this process. The steps pass no data to each other but meet at two fixed names in the temporary
 * folder, which update_location turns into full paths. Their helpers catch std::exception, write a
 * ledger line and return false. At a later start, finish_interrupted_update settles a swap that
 * was cut off.
 */
#include "updates/self_update.hpp"

#include "config/names.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/progress.hpp"
#include "mods/download.hpp"
#include "mods/install.hpp"
#include "mods/install_transaction.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/zip.hpp"
#include "updater/swap_journal.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tarno {

namespace {

constexpr std::string_view UPDATE_ARCHIVE = "brel_update.zip";
constexpr std::string_view UPDATE_EXTRACT_FOLDER = "brel_update_extract";

namespace fs = std::filesystem;

// The updater is handed full paths, so a relative temporary folder is resolved here.
fs::path update_location(std::string_view name)
{
    return platform::absolute_path(platform::temp_dir() / name);
}

// The archive arrives in a file of its own beside the update archive and replaces it once whole,
// so a failed download leaves an earlier archive as it was and no partial one behind.
bool download_update(const std::string& download_url)
{
    try {
        const TemporaryDownload part;
        // The status is checked before the file is moved, so that the body of an error reply does
        // not take the archive's place.
        platform::require_ok_status(download_to_file(download_url, part.path(), {}, false).status);
        platform::replace_file(part.path(), update_location(UPDATE_ARCHIVE));
        return true;
    } catch (const std::exception& e) {
        ledger.error(std::string("Failed to download update: ") + e.what());
        return false;
    }
}

// Replaces the extract folder with the archive's content.
bool extract_update()
{
    try {
        const fs::path archive = update_location(UPDATE_ARCHIVE);
        const fs::path target = update_location(UPDATE_EXTRACT_FOLDER);
        // Files left from an earlier extraction would otherwise stay among the new ones and be
        // handed to the updater as part of the build. As this comes before the archive is opened,
        // an archive that does not open leaves no extract folder behind.
        platform::remove_tree(target);
        platform::ZipArchive update = platform::ZipArchive::open_file(archive);
        platform::ExtractResult result;
        {
            // The inner scope destroys the progress object before any line about skipped links is
            // written.
            const ExtractionProgress progress(update);
            result = extract_archive(update, target);
        }
        report_skipped_links(result);
        return true;
    } catch (const std::exception& e) {
        ledger.error(std::string("Failed to extract update: ") + e.what());
        return false;
    }
}

bool start_updater(const fs::path& updater)
{
    try {
        // The order is the one run_updater expects: first the folder to install from, then the
        // program folder to install over.
        const std::vector<std::string> args = {
            platform::path_to_utf8(update_location(UPDATE_EXTRACT_FOLDER)),
            platform::path_to_utf8(SCRIPT_DIR)};
        // As a child of this process, so that the updater can wait for it to end.
        platform::start_child(updater, args);
        return true;
    } catch (const std::exception& e) {
        ledger.error(std::string("Failed to start updater: ") + e.what());
        return false;
    }
}

} // namespace

bool can_update_in_place()
{
    try {
        // check_writable answers by throwing, and the text of its exception becomes the reason
        // given in the warning.
        platform::check_writable(SCRIPT_DIR);
        return true;
    } catch (const std::exception& e) {
        ledger.warning(std::string("Self-update is not offered: ") + e.what() +
                       ". Install the new version by hand, or run TARNO from a folder you may "
                       "write.");
        return false;
    }
}

void install_update(const std::string& download_url)
{
    ledger.info("Downloading update...");
    if (!download_update(download_url)) {
        return;
    }
    ledger.info("Download complete. Extracting update...");
    if (!extract_update()) {
        return;
    }
    ledger.success("Update extracted.");

    const fs::path updater = SCRIPT_DIR / UPDATER_EXE;
    // With an error code, exists does not throw: a location that cannot be examined counts as
    // having no updater and ends in the error line below.
    std::error_code ec;
    if (!fs::exists(updater, ec)) {
        ledger.error("UpdateHelper.exe not found.");
        return;
    }
    ledger.info("Starting updater...");
    if (!start_updater(updater)) {
        return;
    }
    platform::sleep_ms(200);
    // The updater waits for its parent to end before it installs anything, so the swap of the
    // program folder cannot begin until this call.
    platform::exit_process(0);
}

bool finish_interrupted_update()
{
    try {
        const std::optional<Recovery> recovery = recover_at_start_up(SCRIPT_DIR);
        // No recovery means that no swap was left unfinished. That counts as success and adds
        // nothing to the console or the log.
        if (!recovery) {
            return true;
        }
        const std::string line = recovery_line(*recovery);
        if (recovery->outcome == Recovery::Outcome::Incomplete) {
            ledger.error(line);
        } else {
            ledger.info(line);
        }
        append_update_log(SCRIPT_DIR, line);
        return recovery->outcome != Recovery::Outcome::Incomplete;
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not finish an interrupted update: ") + e.what());
        return false;
    }
}

} // namespace tarno
