#include "deps/companion.hpp"

#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <any>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarno {

namespace fs = std::filesystem;

namespace {

// A present `name` or `link` of a dependency as text; empty when missing.
std::string dependency_text(const platform::TomlTable& item, std::string_view field,
                            std::string_view key)
{
    const platform::TomlValue* value = item.find(field);
    if (value == nullptr) {
        return {};
    }
    if (value->kind != platform::TomlKind::String) {
        throw std::runtime_error("'" + std::string(field) + "' of an item in '" + std::string(key) +
                                 "' must be a string, but found type " +
                                 std::string(kind_name(*value)));
    }
    return platform::strip_whitespace(value->string);
}

// A library kept with the listing it was built from, with the serials of the files it rests on.
struct StoredLibrary {
    std::shared_ptr<const ModLibrary> library;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> serials; // (entry, descriptor) per folder
};

// Whether a descriptor is missing, or its reading reported nothing and is held with its name, so
// that reading it again within the listing's round gives the same name and no line.
bool read_quietly(const ReadCache::File& descriptor)
{
    if (!descriptor.loaded) {
        // Looked up and not there; a forgotten entry (a descriptor rewritten) holds no round.
        return descriptor.round != 0 && !descriptor.stamp;
    }
    return descriptor.cleaned && descriptor.cleaned && descriptor.clean_lines.empty() &&
           descriptor.named && descriptor.name_lines.empty();
}

// What to keep of a library just built; absent when building it reported anything, which a
// new build would report again.
std::optional<StoredLibrary> store_library(std::shared_ptr<const ModLibrary> library,
                                           const std::vector<ReadCache::Folder>& entries,
                                           ReadCache& cache)
{
    StoredLibrary stored{std::move(library), {}};
    stored.serials.reserve(entries.size());
    for (const ReadCache::Folder& entry : entries) {
        if (!read_quietly(*entry.descriptor)) {
            return std::nullopt;
        }
        stored.serials.emplace_back(cache.folder_entry(entry).serial, entry.descriptor->serial);
    }
    return stored;
}

// Whether nothing that the kept library rests on has been dropped or read again since.
bool still_stands(const StoredLibrary& stored, const std::vector<ReadCache::Folder>& entries,
                  ReadCache& cache)
{
    if (stored.serials.size() != entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stored.serials[i] !=
            std::make_pair(cache.folder_entry(entries[i]).serial, entries[i].descriptor->serial)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::shared_ptr<const ModLibrary> load_mod_library(const fs::path& content, ReadCache& cache)
{
    const std::vector<ReadCache::Folder>* entries = nullptr;
    try {
        entries = &read_mod_folders(content, cache);
    } catch (const std::exception& e) {
        ledger.error("Could not scan the Content folder: " + std::string(e.what()));
        return nullptr;
    }
    if (const auto* held = std::any_cast<StoredLibrary>(&cache.listing_derived(content));
        held != nullptr && still_stands(*held, *entries, cache)) {
        return held->library;
    }
    auto library = std::make_shared<ModLibrary>();
    for (const ReadCache::Folder& entry : *entries) {
        bool has_descriptor = false;
        std::optional<std::string> name = folder_mod_name(entry, ledger, cache, &has_descriptor);
        // Only a folder holds a "mod.toml"; a link or junction to a folder counts as one.
        if (!has_descriptor && !cache.is_folder(cache.folder_entry(entry))) {
            continue;
        }
        library->folders.push_back({entry.name, entry.companion});
        if (name && !name->empty()) {
            library->index[platform::to_lower(*name)] = entry.name;
        }
    }
    std::any& derived = cache.listing_derived(content);
    if (std::optional<StoredLibrary> stored = store_library(library, *entries, cache)) {
        derived = std::move(*stored);
    } else {
        derived.reset();
    }
    return library;
}

void for_each_companion(
    const ModLibrary& library, std::string_view context, ReadCache& cache,
    const std::function<void(const ModFolder&, const std::string& tarno_toml)>& turn)
{
    for (const ModFolder& folder : library.folders) {
        if (!cache.exists(*folder.companion)) {
            continue;
        }
        const std::string& tarno_toml = folder.companion->path;
        try {
            turn(folder, tarno_toml);
        } catch (const std::exception& e) {
            ledger.error(std::string(context) + " " + tarno_toml + ": " + e.what());
        }
    }
}

bool is_installed(const ModsIndex& index, const std::string& dep_name)
{
    return index.count(platform::to_lower(dep_name)) != 0;
}

const std::vector<platform::TomlValue>& dependency_items(const platform::TomlTable& document,
                                                         std::string_view key)
{
    static const std::vector<platform::TomlValue> none;
    const platform::TomlValue* value = document.find(key);
    if (value == nullptr || value->kind != platform::TomlKind::Array) {
        return none;
    }
    return value->array;
}

std::optional<Dependency> read_dependency(const platform::TomlValue& item, std::string_view key)
{
    if (item.kind != platform::TomlKind::Table) {
        return std::nullopt;
    }
    // Both keys are read first: a bad link fails the file even when the name is empty.
    Dependency dependency;
    dependency.name = dependency_text(item.table, "name", key);
    dependency.link = dependency_text(item.table, "link", key);
    if (dependency.name.empty()) {
        return std::nullopt;
    }
    if (const platform::TomlValue* pin = item.table.find("sha256")) {
        dependency.sha256 = pin->kind == platform::TomlKind::String
                                ? platform::strip_whitespace(pin->string)
                                : std::string();
    }
    return dependency;
}

std::string_view kind_name(const platform::TomlValue& value)
{
    switch (value.kind) {
    case platform::TomlKind::String:
        return "str";
    case platform::TomlKind::Integer:
        return "int";
    case platform::TomlKind::Float:
        return "float";
    case platform::TomlKind::Boolean:
        return "bool";
    case platform::TomlKind::DateTime:
        return "datetime";
    case platform::TomlKind::Date:
        return "date";
    case platform::TomlKind::Time:
        return "time";
    case platform::TomlKind::Array:
        return "list";
    case platform::TomlKind::Table:
        break;
    }
    return "table";
}

std::optional<ContentLibrary> load_content_library(const std::string& game_path, ReadCache& cache)
{
    std::optional<fs::path> content = existing_content_folder(game_path);
    if (!content) {
        return std::nullopt;
    }
    std::shared_ptr<const ModLibrary> library = load_mod_library(*content, cache);
    if (!library) {
        return std::nullopt;
    }
    return ContentLibrary{std::move(*content), std::move(library)};
}

} // namespace tarno
