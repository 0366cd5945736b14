#include "mods/manifest.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/record.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <algorithm>
#include <any>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;

// What a rebuild of this action wrote: the names it merged and the document it gave. Merging
// the written entries with the same names gives them unchanged (every entry finds its folder in
// order, and no folder is left without one), so the same names give the same document again.
struct WrittenManifest {
    std::optional<std::string> core;
    std::vector<std::string> ids;
    bool unreadable = false;
    std::string document;
};

// The names that the mod folders of Content give, and whether a descriptor could not be read.
struct LibraryNames {
    std::optional<std::string> core;
    std::vector<std::string> ids;
    bool unreadable = false;
};

// Reads every mod folder's name; a descriptor that cannot be read is reported as any reading
// reports it. Throws std::runtime_error when content cannot be listed.
LibraryNames library_names(const fs::path& content, ReadCache& cache)
{
    LibraryNames names;
    // Each folder is read first with its lines held back: a line says that the descriptor is
    // there but cannot be used. The cache then gives the same lines again to the ledger.
    std::ostringstream said;
    Ledger held_back(said);
    for (const ReadCache::Folder& folder : read_mod_folders(content, cache)) {
        std::optional<std::string> name = folder_mod_name(folder, held_back, cache);
        if (said.tellp() > 0) {
            said.str({});
            name = folder_mod_name(folder, ledger, cache);
            names.unreadable = names.unreadable || !name;
        }
        if (!is_set(name)) {
            continue;
        }
        if (folder.core) {
            names.core = std::move(name);
        } else {
            names.ids.push_back(std::move(*name));
        }
    }
    return names;
}

// What a rebuild keeps of the manifest it replaces.
struct EarlierManifest {
    std::vector<ManifestEntry> entries;
    platform::TomlTable rest; // the top-level members other than `mods`, in file order
    std::optional<WrittenManifest> written; // absent when read from the file
};

ManifestEntry entry_of(const std::string& id, const platform::TomlTable& table)
{
    ManifestEntry entry{id, true, {}};
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        const std::string& key = table.keys[i];
        const platform::TomlValue& value = table.values[i];
        if (key == "enabled") {
            entry.enabled = value.kind != platform::TomlKind::Boolean || value.boolean;
        } else if (key != "id") {
            entry.other.keys.push_back(key);
            entry.other.values.push_back(value);
        }
    }
    return entry;
}

// The manifest being replaced, or nothing when it does not count: missing, unreadable, not
// valid TOML, or with a `mods` that is not an array of tables.
// Strict: such a manifest is an error (std::runtime_error naming what is wrong with it).
std::optional<EarlierManifest>
parse_earlier_manifest(const std::string& bytes, const std::string& manifest, bool strict = false)
{
    if (std::optional<std::vector<ManifestEntry>> entries = quick_manifest_entries(bytes)) {
        EarlierManifest earlier;
        earlier.entries = std::move(*entries);
        return earlier;
    }
    platform::TomlTable document;
    try {
        document = platform::parse_toml(bytes, manifest);
    } catch (const std::exception&) {
        if (strict) {
            throw;
        }
        // Not an error of the rebuild: such a manifest is replaced as if there were none, and a
        // write that fails reports itself and leaves it in place.
        return std::nullopt;
    }
    const auto refuse = [&]() -> std::optional<EarlierManifest> {
        if (strict) {
            throw std::runtime_error(manifest + ": `mods` is not an array of tables");
        }
        return std::nullopt;
    };
    EarlierManifest earlier;
    for (std::size_t i = 0; i < document.keys.size(); ++i) {
        const platform::TomlValue& value = document.values[i];
        if (document.keys[i] != "mods") {
            earlier.rest.keys.push_back(document.keys[i]);
            earlier.rest.values.push_back(value);
            continue;
        }
        if (value.kind != platform::TomlKind::Array) {
            return refuse();
        }
        for (const platform::TomlValue& element : value.array) {
            if (element.kind != platform::TomlKind::Table) {
                return refuse();
            }
            const platform::TomlValue* id = element.table.find("id");
            // An entry without a text id names no mod folder, so it has nothing to keep.
            if (id != nullptr && id->kind == platform::TomlKind::String) {
                earlier.entries.push_back(entry_of(id->string, element.table));
            }
        }
    }
    return earlier;
}

// The manifest being replaced, read through the action's cache: after a rebuild of this action
// the cache holds what that rebuild wrote.
std::optional<EarlierManifest> read_earlier_manifest(const std::string& manifest, ReadCache& cache)
{
    if (!cache.exists(manifest)) {
        return std::nullopt;
    }
    ReadCache::File* file = nullptr;
    try {
        file = &cache.read(manifest);
    } catch (const std::exception&) {
        return std::nullopt; // unreadable: replaced as if there were none
    }
    if (!file->derived.has_value()) {
        file->derived = parse_earlier_manifest(file->bytes, manifest);
    }
    // Taken, not copied: the rebuild replaces the file, and remembers what it wrote instead.
    auto& held = std::any_cast<std::optional<EarlierManifest>&>(file->derived);
    std::optional<EarlierManifest> earlier = std::move(held);
    cache.forget(manifest);
    return earlier;
}

// The manifest as it stands, for a change of it: nothing when there is none; throws when it
// exists but cannot be used.
std::optional<EarlierManifest> read_manifest_strictly(const std::string& manifest, ReadCache& cache)
{
    if (!cache.exists(manifest)) {
        return std::nullopt;
    }
    ReadCache::File& file = cache.read(manifest);
    std::optional<EarlierManifest> earlier = parse_earlier_manifest(file.bytes, manifest, true);
    cache.forget(manifest);
    return earlier;
}

// The installed mods of content: the core folder's name (the last core folder's) and the
// others' in listing order, each with its folder.
struct InstalledNames {
    std::optional<std::string> core;
    const ReadCache::Folder* core_folder = nullptr;
    std::vector<std::string> ids;
    std::vector<const ReadCache::Folder*> folders;
};

InstalledNames installed_names(const fs::path& content, ReadCache& cache)
{
    InstalledNames names;
    for (InstalledMod& mod : installed_mods(content, ledger, cache)) {
        if (mod.folder->core) {
            names.core = std::move(mod.name);
            names.core_folder = mod.folder;
        } else {
            names.ids.push_back(std::move(mod.name));
            names.folders.push_back(mod.folder);
        }
    }
    return names;
}

// The pieces of the lines a rebuild writes, which quick_manifest_entries reads back.
constexpr std::string_view NO_MODS_LINE = "mods = []";
constexpr std::string_view MODS_OPEN_LINE = "mods = [";
constexpr std::string_view MODS_CLOSE_LINE = "]";
constexpr std::string_view ENTRY_OPEN = "    { id = ";
constexpr std::string_view ENTRY_ENABLED = ", enabled = ";
constexpr std::string_view ENTRY_CLOSE = " },";

// The manifest document: `mods` as an array of inline tables, one line per mod, then the rest.
std::string manifest_document(const std::vector<ManifestEntry>& entries,
                              const platform::TomlTable& rest)
{
    std::string document(entries.empty() ? NO_MODS_LINE : MODS_OPEN_LINE);
    document += '\n';
    for (const auto& entry : entries) {
        document += ENTRY_OPEN;
        document += platform::toml_string(entry.id);
        document += ENTRY_ENABLED;
        document += entry.enabled ? "true" : "false";
        for (std::size_t i = 0; i < entry.other.keys.size(); ++i) {
            document += ", " + platform::toml_key(entry.other.keys[i]) + " = " +
                        platform::toml_value(entry.other.values[i]);
        }
        document += ENTRY_CLOSE;
        document += '\n';
    }
    if (!entries.empty()) {
        document += MODS_CLOSE_LINE;
        document += '\n';
    }
    return document + platform::toml_document(rest);
}

} // namespace

std::optional<std::vector<ManifestEntry>> quick_manifest_entries(std::string_view text)
{
    if (!platform::is_valid_utf8(text)) {
        return std::nullopt;
    }
    // A CR anywhere but before an LF is not of the form. Looked for before the lines are taken:
    // a line that holds one must not pass for the end of the text.
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
         cr = text.find('\r', cr + 1)) {
        if (cr + 1 == text.size() || text[cr + 1] != '\n') {
            return std::nullopt;
        }
    }
    // The lines, each without its LF or CR LF.
    std::size_t pos = 0;
    bool more = true;
    const auto next_line = [&](std::string_view& line) {
        if (!more) {
            return false;
        }
        std::size_t end = text.find('\n', pos);
        more = end != std::string_view::npos;
        if (!more) {
            end = text.size();
        }
        line = text.substr(pos, end - pos);
        pos = end + 1;
        if (more && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Absent after the last line when it ended in a line end.
        return more || !line.empty();
    };
    std::string_view line;
    std::vector<ManifestEntry> entries;
    if (!next_line(line)) {
        return std::nullopt;
    }
    if (line == NO_MODS_LINE) {
        return next_line(line) ? std::nullopt : std::optional(std::move(entries));
    }
    if (line != MODS_OPEN_LINE) {
        return std::nullopt;
    }
    while (next_line(line)) {
        if (line == MODS_CLOSE_LINE) {
            // An empty array written on several lines is of no form a rebuild writes.
            if (entries.empty() || next_line(line)) {
                return std::nullopt;
            }
            return entries;
        }
        // The id is a basic string between the quotes that toml_string writes round it.
        if (!line.starts_with(ENTRY_OPEN) || !line.ends_with(ENTRY_CLOSE)) {
            return std::nullopt;
        }
        line.remove_prefix(ENTRY_OPEN.size());
        line.remove_suffix(ENTRY_CLOSE.size());
        bool enabled = false;
        if (line.ends_with("true")) {
            enabled = true;
            line.remove_suffix(4);
        } else if (line.ends_with("false")) {
            line.remove_suffix(5);
        } else {
            return std::nullopt;
        }
        if (!line.ends_with(ENTRY_ENABLED) || line.size() < ENTRY_ENABLED.size() + 2) {
            return std::nullopt;
        }
        line.remove_suffix(ENTRY_ENABLED.size());
        if (line.front() != '"' || line.back() != '"') {
            return std::nullopt;
        }
        line = line.substr(1, line.size() - 2);
        const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F || c == '"' || c == '\\';
        });
        if (!plain) {
            return std::nullopt;
        }
        entries.push_back({std::string(line), enabled, {}});
    }
    return std::nullopt;
}

std::vector<ManifestEntry> merge_load_order(std::vector<ManifestEntry> earlier,
                                            const std::optional<std::string>& core,
                                            const std::vector<std::string>& installed,
                                            bool unreadable)
{
    // Per name, the mod folders not yet given an entry and those that took one; the names stay
    // in installed while this counts them, and earlier's entries move on.
    struct Folders {
        std::size_t free = 0;
        std::size_t matched = 0;
    };
    std::unordered_map<std::string_view, Folders> folders;
    folders.reserve(installed.size());
    for (const auto& name : installed) {
        ++folders[name].free;
    }
    std::vector<ManifestEntry> merged;
    merged.reserve(earlier.size() + installed.size() + 1);
    if (core) {
        merged.push_back({*core, true, {}});
    }
    bool core_matched = false;
    for (auto& entry : earlier) {
        if (core && !core_matched && entry.id == *core) {
            merged.front() = std::move(entry);
            core_matched = true;
            continue;
        }
        const auto found = folders.find(entry.id);
        if (found != folders.end() && found->second.free > 0) {
            --found->second.free;
            ++found->second.matched;
            merged.push_back(std::move(entry));
        } else if (unreadable) {
            merged.push_back(std::move(entry));
        }
    }
    // The first folders of each name took the entries; the later ones are new to the manifest.
    for (const auto& name : installed) {
        std::size_t& taken = folders.find(name)->second.matched;
        if (taken > 0) {
            --taken;
        } else {
            merged.push_back({name, true, {}});
        }
    }
    return merged;
}

std::vector<LoadOrderRow> current_load_order(const fs::path& manifest, const fs::path& content,
                                             ReadCache& cache)
{
    // Descriptors normalised on the way are noted in the install record together.
    const OwnRewriteBatch rewrites;
    InstalledNames names = installed_names(content, cache);
    std::optional<EarlierManifest> earlier =
        read_manifest_strictly(platform::path_to_utf8(manifest), cache);
    std::vector<ManifestEntry> entries =
        merge_load_order(earlier ? std::move(earlier->entries) : std::vector<ManifestEntry>{},
                         names.core, names.ids);
    // The k-th entry of an id (after the core entry) is the k-th folder giving it, in listing
    // order, as merge_load_order assigns them: each id leads to its next folder not yet given,
    // and each folder to the next one of the same id.
    std::unordered_map<std::string_view, std::size_t> next_of_id;
    next_of_id.reserve(names.ids.size());
    std::vector<std::size_t> next_of_folder(names.ids.size(), names.ids.size());
    for (std::size_t i = names.ids.size(); i-- > 0;) {
        auto [found, added] = next_of_id.try_emplace(names.ids[i], i);
        if (!added) {
            next_of_folder[i] = found->second;
            found->second = i;
        }
    }
    std::vector<LoadOrderRow> rows;
    rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ReadCache::Folder* folder = nullptr;
        if (i == 0 && names.core) {
            folder = names.core_folder;
        } else {
            std::size_t& next = next_of_id.at(entries[i].id);
            folder = names.folders[next];
            next = next_of_folder[next];
        }
        rows.push_back({std::move(entries[i]), folder});
    }
    return rows;
}

bool edit_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path,
                   ReadCache& cache, const LoadOrderEdit& edit)
{
    try {
        const std::optional<fs::path> found = existing_content_folder(game_path);
        if (!found) {
            return false;
        }
        if (!is_set(manifest_path)) {
            throw std::runtime_error("manifest path not set");
        }
        std::optional<OwnRewriteBatch> rewrites(std::in_place);
        const InstalledNames names = installed_names(*found, cache);
        rewrites.reset();
        const fs::path manifest = platform::path_from_utf8(*manifest_path);
        const std::string manifest_text = platform::path_to_utf8(manifest);
        EarlierManifest written =
            read_manifest_strictly(manifest_text, cache).value_or(EarlierManifest{});
        written.entries = merge_load_order(std::move(written.entries), names.core, names.ids);
        edit(written.entries, names.core.has_value());
        const std::string document = manifest_document(written.entries, written.rest);
        platform::write_file_atomic(manifest, document);
        cache.forget(manifest_text);
        ledger.success("manifest.toml rebuilt.");
        return true;
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not rebuild manifest.toml: ") + e.what());
        return false;
    }
}

LoadOrderChange order_like(std::vector<ManifestEntry>& entries, bool core,
                           const std::vector<NamedEntry>& named)
{
    LoadOrderChange change;
    std::vector<bool> taken(entries.size(), false);
    std::vector<ManifestEntry> ordered;
    if (core) {
        ordered.push_back(entries.front());
        taken.front() = true;
    }
    bool core_named = false;
    for (const NamedEntry& name : named) {
        if (core && !core_named && name.id == entries.front().id) {
            ordered.front().enabled = name.enabled;
            core_named = true;
            continue;
        }
        std::size_t found = core ? 1 : 0;
        while (found < entries.size() && (taken[found] || entries[found].id != name.id)) {
            ++found;
        }
        if (found == entries.size()) {
            change.missing.push_back(name.id);
            continue;
        }
        taken[found] = true;
        ordered.push_back(entries[found]);
        ordered.back().enabled = name.enabled;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!taken[i]) {
            change.unnamed.push_back(entries[i].id);
            ordered.push_back(entries[i]);
            ordered.back().enabled = false;
        }
    }
    entries = std::move(ordered);
    return change;
}

bool rebuild_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path)
{
    ReadCache cache;
    return rebuild_manifest(manifest_path, game_path, cache);
}

bool rebuild_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path,
                      ReadCache& cache)
{
    try {
        const std::optional<fs::path> found = existing_content_folder(game_path);
        if (!found) {
            return false;
        }
        const fs::path& content = *found;
        if (!is_set(manifest_path)) {
            throw std::runtime_error("manifest path not set");
        }

        std::optional<OwnRewriteBatch> rewrites(std::in_place);
        LibraryNames names = library_names(content, cache);
        rewrites.reset();

        const fs::path manifest = platform::path_from_utf8(*manifest_path);
        const std::string manifest_text = platform::path_to_utf8(manifest);
        EarlierManifest written =
            read_earlier_manifest(manifest_text, cache).value_or(EarlierManifest{});
        if (!written.written || written.written->core != names.core ||
            written.written->ids != names.ids || written.written->unreadable != names.unreadable) {
            written.entries = merge_load_order(std::move(written.entries), names.core, names.ids,
                                               names.unreadable);
            written.written =
                WrittenManifest{std::move(names.core), std::move(names.ids), names.unreadable,
                                manifest_document(written.entries, written.rest)};
        }
        platform::write_file_atomic(manifest, written.written->document);
        // What a reading of the written manifest gives: the entries and the rest as written.
        cache.remember(manifest_text, std::optional<EarlierManifest>(std::move(written)));
        ledger.success("manifest.toml rebuilt.");
        return true;
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not rebuild manifest.toml: ") + e.what());
        return false;
    }
}

} // namespace tarno
