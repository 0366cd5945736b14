#include "mods/install.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/progress.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/install_transaction.hpp"
#include "mods/manifest.hpp"
#include "mods/recorded_install.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/identity.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "platform/zip.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>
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
void install_archive(const fs::path& archive, InstallTarget& content)
{
    const std::string name = platform::path_to_utf8(archive.filename());
    platform::ExtractResult result;
    try {
        // The archive's own hash is read beside the extraction, which keeps the other cores busy.
        std::future<InstallationInfo> info =
            std::async(std::launch::async, [&archive] { return staged_archive_info(archive); });
        platform::ZipArchive staged = platform::ZipArchive::open_file(archive);
        result = content.install(staged, [&info] { return info.get(); });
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

// Finishes an interrupted installation's work folder (name) in folder: one info line when its
// moves were rolled back, an error line when they could not be.
void finish_work_folder(const fs::path& folder, const std::string& name)
{
    try {
        const std::optional<std::string> mods =
            finish_interrupted_install(folder / platform::path_from_utf8(name), folder);
        if (mods) {
            ledger.info("Rolled back the interrupted installation of " + *mods);
        }
    } catch (const std::exception& e) {
        ledger.error("Could not roll back the interrupted installation in " +
                     platform::shorten_name(name) + ": " + e.what());
    }
}

} // namespace

InstallationInfo staged_archive_info(const fs::path& archive)
{
    InstallationInfo info;
    info.archive = platform::path_to_utf8(archive.filename());
    const platform::FileDigest digest = platform::sha256_file(archive);
    info.sha256 = digest.sha256;
    info.size = digest.size;
    info.source = InstallSource::Staged;
    return info;
}

void finish_interrupted_installs(const fs::path& folder)
{
    const std::string prefix = install_work_prefix();
    for (const std::string& name : platform::list_folder_names(folder, prefix)) {
        if (holds_journal(folder / platform::path_from_utf8(name))) {
            finish_work_folder(folder, name);
        }
    }
}

void finish_interrupted_installs_in(const fs::path& folder)
{
    try {
        finish_interrupted_installs(folder);
    } catch (const std::exception&) {
        // The action lists the folder next and reports what keeps it from being listed.
    }
}

std::string install_work_prefix()
{
    return std::string(WORK_FOLDER_PREFIX) + "install-";
}

InstallTarget::InstallTarget(fs::path folder) : m_folder(std::move(folder)) {}

void InstallTarget::list()
{
    m_names.clear();
    const std::string prefix = install_work_prefix();
    for (std::string& name : platform::list_folder_names(m_folder)) {
        if (name.starts_with(prefix)) {
            finish_work_folder(m_folder, name);
            continue;
        }
        // Never a mod, and no archive may write there (install_recorded refuses it by name).
        if (is_own_folder_name(name)) {
            continue;
        }
        std::string lower = platform::to_lower(name);
        m_names.try_emplace(std::move(lower), std::move(name));
    }
    m_listed = true;
}

std::optional<std::string> InstallTarget::taken_name(const std::vector<std::string>& names)
{
    // The listing may be older than the folder: what stands there now decides, so a name seen
    // under another spelling is listed afresh once the entry it came from has gone.
    const auto present = [this](const std::string& name) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(m_folder / platform::path_from_utf8(name), ec));
    };
    const bool listed_before = m_listed;
    if (!m_listed) {
        list();
    }
    for (const std::string& name : names) {
        const auto found = m_names.find(platform::to_lower(name));
        if (found != m_names.end()) {
            if (!listed_before || present(found->second)) {
                return found->second;
            }
            m_listed = false;
            return taken_name(names);
        }
        if (present(name)) {
            m_listed = false;
            // The name the folder is known by, not an 8.3 alias of it that the archive gave.
            return platform::path_to_utf8(
                platform::long_name(m_folder / platform::path_from_utf8(name)).filename());
        }
    }
    return std::nullopt;
}

platform::ExtractResult InstallTarget::install(platform::ZipArchive& archive,
                                               const Identify& identify)
{
    if (!m_listed) {
        list();
    }
    ExtractionProgress progress(archive);
    platform::ExtractResult result;
    try {
        result = identify ? install_recorded(archive, m_folder, install_work_prefix(), identify)
                          : install_into(archive, m_folder, install_work_prefix());
    } catch (...) {
        m_listed = false; // a failed installation leaves the folder as it was, or unknown
        throw;
    }
    for (const std::string& name : result.top_level) {
        m_names.try_emplace(platform::to_lower(name), name);
    }
    return result;
}

platform::ExtractResult install_archive_into(platform::ZipArchive& archive, const fs::path& target)
{
    InstallTarget folder(target);
    return folder.install(archive);
}

void report_skipped_links(const platform::ExtractResult& result)
{
    for (const std::string& name : result.skipped_links) {
        ledger.info("Skipped the link " + platform::shorten_name(name) +
                    " (links are not extracted)");
    }
}

namespace {

// install_mods of every staged archive, or with names of those alone.
void install_staged(const std::optional<std::string>& manifest_path, const std::string& game_path,
                    ReadCache& cache, const std::vector<std::string>* names)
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
        if (names != nullptr) {
            std::erase_if(archives, [names](const fs::path& archive) {
                const std::string name = platform::path_to_utf8(archive.filename());
                return std::find(names->begin(), names->end(), name) == names->end();
            });
        }
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not install mods: ") + e.what());
        return;
    }
    if (archives.empty()) {
        ledger.error("No .zip mods found in ModSetup folder.");
        return;
    }
    recover_install_record(content);
    InstallTarget target(content);
    for (const fs::path& archive : archives) {
        install_archive(archive, target);
    }
    rebuild_manifest(manifest_path, game_path, cache);
}

} // namespace

void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    ReadCache cache;
    install_mods(manifest_path, game_path, cache);
}

void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache)
{
    install_staged(manifest_path, game_path, cache, nullptr);
}

void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache, const std::vector<std::string>& names)
{
    install_staged(manifest_path, game_path, cache, &names);
}

} // namespace tarno