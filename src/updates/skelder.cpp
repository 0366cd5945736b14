/*
 * Installs the mod loader's latest release, or updates it in its folder. Both entry points fetch
 * the release, choose its ZIP asset, download that to a temporary file, install it into the loader
 * folder and then see to the settings file. The order matters: the loader's files are not touched
 * until the archive has been downloaded and opened. install_skelder writes fresh settings and
 * saves the paths, while update_skelder only completes existing settings and returns the tag
 * without saving it. Both catch std::exception and report it on the ledger, so a caller learns of
 * a failure from absent values.
 */
#include "updates/skelder.hpp"

#include "config/config.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/download.hpp"
#include "mods/install.hpp"
#include "mods/install_transaction.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform/zip.hpp"
#include "updates/release.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// The keys a settings file should hold: install_skelder writes both, and update_skelder adds
// whichever is absent.
constexpr std::string_view KEY_GAME_LOCATION = "GameLocation";
constexpr std::string_view KEY_REPOSITORY_LOCATION = "RepositoryLocation";

bool ends_with_zip(const std::string& name)
{
    return name.ends_with(".zip");
}

} // namespace

std::optional<ZipAsset> find_zip_asset(const platform::JsonView& release)
{
    platform::JsonView assets = release.at("assets");
    if (!assets.is_array()) {
        throw std::runtime_error("the release has no assets list");
    }
    for (std::size_t i = 0; i < assets.size(); ++i) {
        platform::JsonView asset = assets.at(i);
        // Assets are checked as the loop reaches them, so one without a name matters only ahead of
        // the first ZIP: "notes.txt", "a.zip" and then a nameless asset still give "a.zip". The
        // message counts assets from 1.
        if (!asset.at("name").is_string()) {
            throw std::runtime_error("asset " + std::to_string(i + 1) +
                                     " of the release has no name");
        }
        std::string name = asset.at("name").as_string();
        if (!ends_with_zip(name)) {
            continue;
        }
        // The first ZIP asset settles the search: when it has no address this throws, and no later
        // archive is tried in its place.
        platform::JsonView url = asset.at("browser_download_url");
        if (!url.is_string()) {
            throw std::runtime_error("the asset " + platform::shorten_text(name) +
                                     " has no download address");
        }
        return ZipAsset{name, url.as_string()};
    }
    return std::nullopt;
}

bool loader_download_failed(long status)
{
    return status >= 400;
}

namespace {

// The archive arrives in the temporary file; nothing is written to the loader folder before it
// opened as a ZIP archive.
platform::ZipArchive download_archive(const ZipAsset& asset, const TemporaryDownload& file)
{
    ledger.info("Downloading " + platform::shorten_text(asset.name) + "...");
    const long status = download_to_file(asset.url, file.path(), {}, false).status;
    if (loader_download_failed(status)) {
        throw std::runtime_error("HTTP status " + std::to_string(status));
    }
    // The caller owns the temporary file, because the returned archive goes on reading from it
    // after this function has ended.
    return platform::ZipArchive::open_file(file.path());
}

// Installs the archive into the loader folder all or nothing, each file renamed over the old one.
void install_archive(platform::ZipArchive& archive, const ZipAsset& asset, const fs::path& folder)
{
    platform::ExtractResult result;
    try {
        result = install_archive_into(archive, folder);
    } catch (const DiskSpaceError& e) {
        // Only a lack of disk space gets the asset's name put before it; other errors pass
        // unchanged to the handlers of install_skelder and update_skelder.
        throw std::runtime_error(platform::shorten_text(asset.name) + ": " + e.what());
    }
    report_skipped_links(result);
}

// Settings text as the loader reads it: the platform's line end, no final one.
void write_settings(const fs::path& file, const platform::Json& settings)
{
    // Both entry points write through here, so the file has the same form whichever of them wrote
    // it last.
    platform::write_text_atomic(file, settings.dump_pretty(), platform::native_line_end());
}

} // namespace

std::pair<std::optional<std::string>, std::optional<std::string>>
install_skelder(const std::optional<std::string>& manifest_path,
                const std::optional<std::string>& game_path)
{
    ledger.info("Installing the latest version of Skelder...");
    // Both results stand outside the try block and are filled in as steps complete, so the return
    // at the end hands back what was reached: a failed download still gives the version, but no
    // folder.
    std::optional<std::string> loader_path;
    std::optional<std::string> version;
    try {
        platform::Json release = fetch_release(SKELDER_DOWNLOAD);
        version = release_tag(release);
        auto asset = find_zip_asset(release);
        if (!asset) {
            // The paths found so far are still the caller's to save; the process goes on.
            ledger.error("No .zip release found!");
            return {loader_path, version};
        }
        const TemporaryDownload file; // outlives the archive, which holds it open
        platform::ZipArchive archive = download_archive(*asset, file);

        fs::path install_path = platform::current_dir() / std::string(SKELDER_INSTALL_FOLDER);
        platform::create_folders(install_path);
        install_archive(archive, *asset, install_path);
        ledger.info("Skelder installed to " + platform::path_to_utf8(install_path));

        platform::Json settings = platform::Json::object();
        // The key is written even without a game folder, then with a default Json value in place
        // of a text. is_set has to come first, as the optional may be dereferenced only when it
        // holds something.
        settings.set(std::string(KEY_GAME_LOCATION),
                     is_set(game_path) ? platform::Json::string(*game_path) : platform::Json());
        settings.set(std::string(KEY_REPOSITORY_LOCATION), platform::Json::string(""));
        fs::path config_path = install_path / std::string(SKELDER_CONFIG_FILE);
        write_settings(config_path, settings);
        ledger.info("Skelder automatically configured! Config saved at " +
                    platform::path_to_utf8(config_path));
        // Set only once the loader's files and its settings are both written, so a folder in the
        // result stands for a configured installation.
        loader_path = platform::path_to_utf8(install_path);

        // The tag is stored as released, any "v" included; check_skelder_update takes that off
        // when it compares. A field left absent, as the allow list is here, does not erase what
        // the configuration already holds.
        PathRecord record;
        record.manifest_path = manifest_path;
        record.game_path = game_path;
        record.mod_loader_path = loader_path;
        record.mod_loader_version = version;
        // save_paths reports its own failure; claiming the save then would be false.
        if (save_paths(record)) {
            ledger.info("Paths and version saved to TARNO config.");
        }
    } catch (const std::exception& e) {
        ledger.error(std::string("Error installing Skelder: ") + e.what());
    }
    return {loader_path, version};
}

std::optional<std::string> update_skelder(const std::optional<std::string>& mod_loader_path)
{
    if (!is_set(mod_loader_path)) {
        ledger.error("Mod loader path not set. Cannot update Skelder.");
        return std::nullopt;
    }
    ledger.info("Updating Skelder...");
    try {
        platform::Json release = fetch_release(SKELDER_DOWNLOAD);
        std::optional<std::string> version = release_tag(release);
        auto asset = find_zip_asset(release);
        if (!asset) {
            ledger.error("No .zip release found!");
            return std::nullopt;
        }
        const TemporaryDownload file; // outlives the archive, which holds it open
        platform::ZipArchive archive = download_archive(*asset, file);

        // The path is kept as UTF-8 text, the form install_skelder gives it. Building a path
        // straight from the string would read it in the native narrow encoding, which on Windows
        // need not be UTF-8.
        fs::path folder = platform::path_from_utf8(*mod_loader_path);
        platform::create_folders(folder);
        install_archive(archive, *asset, folder);
        ledger.info("Skelder updated to " +
                    (version ? platform::shorten_text(*version) : "an untagged release") + " at " +
                    *mod_loader_path);

        fs::path config_path = folder / std::string(SKELDER_CONFIG_FILE);
        std::error_code ec;
        // A folder without a settings file gets none: the update only completes a file that is
        // there. With an error code, a location that cannot be examined counts as having no file
        // instead of throwing.
        if (fs::exists(config_path, ec)) {
            platform::Json settings = platform::Json::parse(platform::read_file(config_path));
            // Keys can be added only to an object. A file holding a list or a single value is
            // refused before anything is written, so it stays as it was; the new loader files are
            // already in place by then, but the update is reported as failed.
            if (!settings.is_object()) {
                throw std::runtime_error(platform::path_to_utf8(config_path) +
                                         " does not hold a JSON object");
            }
            for (auto key : {KEY_GAME_LOCATION, KEY_REPOSITORY_LOCATION}) {
                // Values already present are kept, as are keys not named here: a file holding only
                // a GameLocation of "D:/Game" keeps it and gains an empty RepositoryLocation.
                if (!settings.contains(std::string(key))) {
                    settings.set(std::string(key), platform::Json::string(""));
                }
            }
            // The whole document is written back even when no key was added, so the file's layout
            // becomes that of dump_pretty.
            write_settings(config_path, settings);
            ledger.info("SkelderConfig.json updated at " + platform::path_to_utf8(config_path));
        }
        return version;
    } catch (const std::exception& e) {
        ledger.error(std::string("Error updating Skelder: ") + e.what());
        return std::nullopt;
    }
}

} // namespace tarno
