/*
 * Goes through the companion files of the mod folders in one of two modes: one displays the
 * metadata table, the other reports dependencies that the mod index lacks and runs the installer.
 * Both public overloads end in scan_mods, which settles interrupted installs, loads the library
 * once and has scan_folder handle the companion files in turn. A Scan object carries the index,
 * the cache and the found_missing flag from folder to folder; that flag decides the closing
 * success line.
 */
#include "deps/scan.hpp"

#include "console/ledger.hpp"
#include "deps/companion.hpp"
#include "deps/installer.hpp"
#include "deps/metadata.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/install.hpp"
#include "platform/toml.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

namespace tarno {

namespace fs = std::filesystem;

namespace {

enum class ScanMode { Metadata, Dependencies };

// What a scan shares between its folders' turns.
struct Scan {
    // The reference members borrow from scan_mods and its caller, so a Scan must not outlive that
    // call.
    const std::optional<std::string>& manifest;
    const std::string& game_path;
    std::vector<std::string>* allowlist; // Null in metadata mode
    ScanMode mode;
    const ModsIndex& index;
    ReadCache& cache;
    bool found_missing = false;
};

// The companion file's document; absent after the error line when it is not valid TOML.
std::optional<platform::TomlTable> parse_companion(const std::string& text,
                                                   const std::string& tarno_toml)
{
    // Only syntax errors become an absent result; any other exception passes on to the caller.
    try {
        return platform::parse_toml(text, tarno_toml);
    } catch (const platform::TomlSyntaxError& e) {
        ledger.error("TOML syntax error in " + tarno_toml + ": " + e.what());
        return std::nullopt;
    }
}

// Names are compared exactly and keep the order of first appearance: A, B, A gives A, B.
void add_once(std::vector<std::string>& names, const std::string& name)
{
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

void show_metadata(const platform::TomlTable& document, const ModFolder& folder,
                   const std::string& tarno_toml)
{
    // Stays empty when the table is absent or of another kind; the heading and block are still
    // printed then.
    BlockEntries entries;
    if (const platform::TomlValue* metadata = document.find("metadata")) {
        if (metadata->kind == platform::TomlKind::Table) {
            entries = metadata_entries(metadata->table);
        } else {
            ledger.error("TOML key 'metadata' in " + tarno_toml +
                         " is expected to be a table ({...}), but found type " +
                         std::string(kind_name(*metadata)) +
                         ". Skipping metadata display for this mod.");
        }
    }
    ledger.heading("Metadata for " + folder.name);
    ledger.block(entries);
}

void scan_folder(Scan& scan, const ModFolder& folder, const std::string& tarno_toml)
{
    // Reading may also rewrite the file in normalised form, even in metadata mode. A file with
    // nothing left after cleaning gives no text either and is skipped.
    std::optional<std::string> text = strip_bom_and_get_text(tarno_toml, ledger, scan.cache);
    if (!text) {
        ledger.error("Failed to read/strip BOM from " + tarno_toml + ". Skipping.");
        return;
    }
    std::optional<platform::TomlTable> document = parse_companion(*text, tarno_toml);
    if (!document) {
        return;
    }

    // The items are read in metadata mode too: a malformed one keeps the metadata hidden.
    std::vector<std::string> missing_required;
    std::vector<std::string> missing_optional;
    // Duplicates are dropped per list, so a name under both keys appears in both.
    for (std::string_view key : {REQUIRED_KEY, OPTIONAL_KEY}) {
        std::vector<std::string>& missing =
            key == REQUIRED_KEY ? missing_required : missing_optional;
        for (const platform::TomlValue& item : dependency_items(*document, key)) {
            std::optional<Dependency> dependency = read_dependency(item, key);
            // The empty check must come first, as the name is read through dependency. In metadata
            // mode nothing passes this test, so both lists stay empty.
            if (!dependency || scan.mode != ScanMode::Dependencies ||
                is_installed(scan.index, dependency->name)) {
                continue;
            }
            // Printed per occurrence: a name given twice under one key yields two such lines but
            // one entry in the block.
            ledger.info("Missing dependency detected: " + dependency->name + " (" +
                        std::string(key) + ")");
            add_once(missing, dependency->name);
        }
    }

    if (scan.mode == ScanMode::Metadata) {
        show_metadata(*document, folder, tarno_toml);
        return;
    }
    if (missing_required.empty() && missing_optional.empty()) {
        return;
    }
    scan.found_missing = true;
    ledger.heading("Missing dependencies for " + folder.name);
    ledger.block({{"Required", missing_required}, {"Optional", missing_optional}});
    // The two lists serve the display only and are not handed to the installer. Metadata mode,
    // where allowlist is null, has returned by now.
    install_dependencies(scan.game_path, scan.manifest, *scan.allowlist, scan.cache);
}

void scan_mods(const std::optional<std::string>& manifest, const std::string& game_path,
               std::vector<std::string>* allowlist, ScanMode mode, ReadCache& cache)
{
    // Must precede the loading, so that the library reflects the folder as this step leaves it.
    finish_interrupted_installs_in(content_folder(game_path));
    // Built once: folders and mods that the installer adds during the scan are not seen here.
    const std::optional<ContentLibrary> found = load_content_library(game_path, cache);
    if (!found) {
        return;
    }
    const std::shared_ptr<const ModLibrary>& library = found->library;

    // The index stays as loaded: if mods A and B both need X, installing it for A still leaves B
    // reporting X.
    Scan scan{manifest, game_path, allowlist, mode, library->index, cache};
    for_each_companion(*library, "Error processing file", cache,
                       [&](const ModFolder& folder, const std::string& tarno_toml) {
                           scan_folder(scan, folder, tarno_toml);
                       });
    if (mode == ScanMode::Dependencies && !scan.found_missing) {
        ledger.success("No missing dependencies found.");
    }
}

} // namespace

void check_for_metadata(const std::string& game_path)
{
    ReadCache cache;
    // The temporary optional made from nullopt lasts until scan_mods returns, as the reference in
    // Scan requires.
    scan_mods(std::nullopt, game_path, nullptr, ScanMode::Metadata, cache);
}

void check_for_metadata(const std::optional<std::string>& manifest, const std::string& game_path,
                        std::vector<std::string>& allowlist, ReadCache& cache)
{
    scan_mods(manifest, game_path, &allowlist, ScanMode::Dependencies, cache);
}

} // namespace tarno
