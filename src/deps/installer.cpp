#include "deps/installer.hpp"

#include "config/config.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "deps/companion.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/download.hpp"
#include "mods/install.hpp"
#include "mods/manifest.hpp"
#include "mods/recorded_install.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"
#include "platform/zip.hpp"

#include <algorithm>
#include <any>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace tarno {

namespace fs = std::filesystem;

namespace {

// The file name a download link gives its archive: the last part of its path, without query or
// fragment; the link itself when its path ends in "/".
std::string archive_name_of_link(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? url : name;
}

const std::vector<std::string> DOWNLOAD_HEADERS = {"User-Agent: TARNO-Updater"};

// One dependency that a companion file names, its name lower-cased for the Mods index.
struct NamedDependency {
    Dependency dependency;
    bool optional = false;
    std::string key;
};

// What the installer makes of a companion file: the dependencies in file order, and the failure
// that ends the file's turn after them, if any.
struct StoredCompanion {
    std::vector<NamedDependency> dependencies;
    std::string failure;
};

StoredCompanion read_stored_companion(const std::string& bytes, const std::string& tarno_toml)
{
    StoredCompanion stored;
    // The TOML reader would skip a leading byte-order mark silently, so it is refused here.
    if (std::string_view(bytes).substr(0, platform::UTF8_BOM.size()) == platform::UTF8_BOM) {
        stored.failure = "a byte-order mark is not valid TOML (line 1, column 1)";
        return stored;
    }
    if (!platform::is_valid_utf8(bytes)) {
        stored.failure = "the file is not valid UTF-8";
        return stored;
    }
    try {
        const platform::TomlTable document = platform::parse_toml(bytes, tarno_toml);
        for (std::string_view key : {REQUIRED_KEY, OPTIONAL_KEY}) {
            for (const platform::TomlValue& item : dependency_items(document, key)) {
                if (std::optional<Dependency> dependency = read_dependency(item, key)) {
                    std::string lower = platform::to_lower(dependency->name);
                    stored.dependencies.push_back(
                        {std::move(*dependency), key == OPTIONAL_KEY, std::move(lower)});
                }
            }
        }
    } catch (const std::exception& e) {
        stored.failure = e.what();
    }
    return stored;
}

// The companion file as stored, neither cleaned nor rewritten, read through the cache. Throws
// std::runtime_error when it cannot be read.
std::shared_ptr<const StoredCompanion> read_companion_bytes(ReadCache::File& companion,
                                                            ReadCache& cache)
{
    const std::string& tarno_toml = companion.path;
    ReadCache::File& file = cache.read(companion);
    if (!file.derived.has_value()) {
        file.derived =
            std::make_shared<const StoredCompanion>(read_stored_companion(file.bytes, tarno_toml));
    }
    return std::any_cast<std::shared_ptr<const StoredCompanion>>(file.derived);
}

bool on_allowlist(const std::vector<std::string>& allowlist, const std::string& link)
{
    return std::find(allowlist.begin(), allowlist.end(), link) != allowlist.end();
}

// The Mods index of the library, and the mods that this installer call has installed.
struct InstalledIndex {
    const ModsIndex& library;
    std::unordered_set<std::string> added;

    bool has(const std::string& key) const
    {
        return library.count(key) != 0 || added.count(key) != 0;
    }
};

// The state of one installer call that its folders' turns share.
struct InstallerCall {
    InstallTarget& content;
    InstalledIndex& index;
    std::vector<std::string>& allowlist;
    ReadCache& cache;

    // The user may have changed files while a question waited.
    void expect_changes()
    {
        cache.expect_changes();
        content.expect_changes();
    }
};

// Asks to add the link to the allow list and saves the grown list. False when the user refuses.
// Throws when the list could not be saved; the link then stays in the list in memory.
bool accept_link(std::vector<std::string>& allowlist, const Dependency& dependency,
                 InstallerCall& call)
{
    const bool accepted =
        ask_yes_no("Dependency '" + dependency.name + "' URL '" + dependency.link +
                   "' is not in your allowlist. Add and install? (y/n): ");
    call.expect_changes();
    if (!accepted) {
        ledger.error("Skipping installation of '" + dependency.name + "' due to allowlist.");
        return false;
    }
    allowlist.push_back(dependency.link);
    PathRecord record;
    record.allowlist = allowlist;
    if (!save_paths(record)) {
        throw std::runtime_error("the allow list could not be saved to " +
                                 platform::path_to_utf8(CONFIG_FILE));
    }
    return true;
}

// Enters the mods that an installation brought into the index, so that a later dependency that
// one of them provides is not downloaded again. Read quietly: the closing rebuild reports a
// descriptor that cannot be used.
void index_installed(const std::vector<std::string>& top_level, InstallerCall& call)
{
    std::ostringstream unused;
    Ledger quiet(unused);
    for (const std::string& name : top_level) {
        ReadCache::Folder installed;
        installed.descriptor = &call.cache.file(platform::path_to_utf8(
            call.content.folder() / platform::path_from_utf8(name) / std::string(MOD_DESCRIPTOR)));
        if (const std::optional<std::string> mod = folder_mod_name(installed, quiet, call.cache);
            is_set(mod)) {
            call.index.added.insert(platform::to_lower(*mod));
        }
    }
}

void install_dependency(const NamedDependency& named, const ModFolder& folder, InstallerCall& call)
{
    const Dependency& dependency = named.dependency;
    if (call.index.has(named.key)) {
        return;
    }
    if (named.optional) {
        const bool wanted = ask_yes_no("Optional dependency '" + dependency.name +
                                       "' is missing. Install? (y/n): ");
        call.expect_changes();
        if (!wanted) {
            return;
        }
    }
    ledger.heading("Installing dependency '" + dependency.name + "' for " + folder.name + "...");
    if (dependency.sha256 && !platform::is_sha256_hex(*dependency.sha256)) {
        ledger.error("Invalid sha256 for '" + dependency.name + "' in " + folder.companion->path);
        return;
    }
    if (!on_allowlist(call.allowlist, dependency.link) &&
        !accept_link(call.allowlist, dependency, call)) {
        return;
    }
    const DependencyDownload download =
        install_mod_from_link(dependency.link, call.content, dependency.name, dependency.sha256);
    // The archive may have written any file below "Content".
    call.cache.expect_changes();
    if (download.refused) {
        return;
    }
    const std::optional<std::string>& installed = download.folder;
    index_installed(download.top_level, call);
    if (installed && !installed->empty()) {
        call.index.added.insert(named.key);
        ledger.success("Installed '" + dependency.name + "' into folder '" + *installed + "'");
    } else {
        ledger.error("Failed to install dependency '" + dependency.name + "' from " +
                     dependency.link);
    }
}

void install_for_folder(const ModFolder& folder, InstallerCall& call)
{
    const std::shared_ptr<const StoredCompanion> stored =
        read_companion_bytes(*folder.companion, call.cache);
    for (const NamedDependency& named : stored->dependencies) {
        install_dependency(named, folder, call);
    }
    if (!stored->failure.empty()) {
        throw std::runtime_error(stored->failure);
    }
}

// The archive of a download; absent after the error line when the file is no ZIP archive.
std::optional<platform::ZipArchive> open_download(const fs::path& file,
                                                  const std::string& download_url)
{
    try {
        return platform::ZipArchive::open_file(file);
    } catch (const platform::NotZipError&) {
        ledger.error("Downloaded file from " + download_url + " is not a valid zip.");
        return std::nullopt;
    }
}

} // namespace

void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist)
{
    ReadCache cache;
    install_dependencies(game_path, manifest_path, allowlist, cache);
}

void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist, ReadCache& cache)
{
    const std::optional<ContentLibrary> found = load_content_library(game_path, cache);
    if (!found) {
        return;
    }
    const fs::path& content = found->content;
    const std::shared_ptr<const ModLibrary>& library = found->library;
    // The library may be kept for later calls within the round: what this call installs is
    // indexed beside it.
    InstalledIndex installed{library->index, {}};
    InstallTarget target(content);
    InstallerCall call{target, installed, allowlist, cache};
    {
        // The dependencies' installations share one opening of the install record.
        const RecordSession record;
        for_each_companion(
            *library, "Error reading", cache,
            [&](const ModFolder& folder, const std::string&) { install_for_folder(folder, call); });
    }
    if (rebuild_manifest(manifest_path, game_path, cache)) {
        ledger.success("Dependency installation complete and manifest updated.");
    }
}

DependencyDownload install_mod_from_link(const std::string& download_url, InstallTarget& target,
                                         const std::string& dep_name,
                                         const std::optional<std::string>& sha256)
{
    ledger.info("Downloading mod from " + download_url + "...");
    try {
        // Declared before the archive, which holds the file open until it goes.
        const TemporaryDownload file;
        const DownloadResult download =
            download_to_file(download_url, file.path(), DOWNLOAD_HEADERS, true);
        platform::require_ok_status(download.status);
        if (sha256 && !platform::same_sha256(*sha256, download.sha256)) {
            ledger.error("Checksum mismatch for '" + dep_name + "': expected " + *sha256 +
                         ", got " + download.sha256);
            return {};
        }
        std::optional<platform::ZipArchive> archive = open_download(file.path(), download_url);
        if (!archive) {
            return {};
        }
        const std::vector<std::string> names = archive->top_level_names();
        if (names.empty()) {
            throw std::runtime_error("the archive holds no entries");
        }
        // A download chosen by someone else's companion file never replaces what is installed.
        if (std::optional<std::string> taken = target.taken_name(names)) {
            ledger.error("Dependency '" + dep_name + "' would overwrite '" +
                         platform::shorten_name(*taken) + "' in Content; not installed.");
            return {std::nullopt, true, {}};
        }
        const auto identify = [&] {
            InstallationInfo info;
            info.archive = archive_name_of_link(download_url);
            info.sha256 = download.sha256;
            const std::optional<platform::FileStamp> stamp = platform::file_stamp(file.path());
            info.size = stamp ? stamp->size : 0;
            info.source = InstallSource::Dependency;
            info.link = download_url;
            return info;
        };
        const platform::ExtractResult result = target.install(*archive, identify);
        report_skipped_links(result);
        return {result.top_level.front(), false, result.top_level};
    } catch (const std::exception& e) {
        ledger.error("Failed to install mod from " + download_url + ": " + e.what());
        return {};
    }
}

} // namespace tarno
