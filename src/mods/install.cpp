#include "mods/install.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/progress.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/manifest.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/zip.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ARCHIVE_SUFFIX = ".zip";

// The staged archives of the folder in listing order; the suffix is compared with case.
std::vector<fs::path> staged_archives(const fs::path& folder)
{
    std::vector<fs::path> archives;
    for (const fs::path& entry : platform::list_folder(folder)) {
        if (platform::path_to_utf8(entry.filename()).ends_with(ARCHIVE_SUFFIX)) {
            archives.push_back(entry);
        }
    }
    return archives;
}

// Installs one archive into the content folder, then deletes it. An archive that fails leaves
// the content folder as it was and stays staged, so that the user can see to it and try again.
void install_archive(const fs::path& archive, const fs::path& content)
{
    const std::string name = platform::path_to_utf8(archive.filename());
    platform::ExtractResult result;
    try {
        platform::ZipArchive staged = platform::ZipArchive::open_file(archive);
        result = install_archive_into(staged, content);
    } catch (const std::exception& e) {
        ledger.error("Failed to install " + name + ": " + e.what());
        return;
    }
    report_skipped_links(result);
    ledger.success("Installed " + name);
    try {
        platform::remove_tree(archive);
    } catch (const std::exception& e) {
        ledger.error("Could not delete " + name + " from ModSetup: " + e.what());
    }
}

} // namespace

std::string install_work_prefix()
{
    return std::string(WORK_FOLDER_PREFIX) + "install-";
}

platform::ExtractResult install_archive_into(platform::ZipArchive& archive, const fs::path& target)
{
    ExtractionProgress progress(archive);
    return archive.install_into(target, install_work_prefix());
}

void report_skipped_links(const platform::ExtractResult& result)
{
    for (const std::string& name : result.skipped_links) {
        ledger.info("Skipped the link " + platform::shorten_name(name) +
                    " (links are not extracted)");
    }
}

void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    ReadCache cache;
    install_mods(manifest_path, game_path, cache);
}

void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache)
{
    std::vector<fs::path> archives;
    const fs::path content = content_folder(game_path);
    try {
        platform::create_folders(content);
        std::error_code ec;
        if (!fs::is_directory(MOD_SETUP_FOLDER, ec)) {
            ledger.error("No ModSetup folder found.");
            return;
        }
        archives = staged_archives(MOD_SETUP_FOLDER);
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not install mods: ") + e.what());
        return;
    }
    if (archives.empty()) {
        ledger.error("No .zip mods found in ModSetup folder.");
        return;
    }
    for (const fs::path& archive : archives) {
        install_archive(archive, content);
    }
    rebuild_manifest(manifest_path, game_path, cache);
}

} // namespace tarno
