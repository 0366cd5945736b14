#include "deps/companion.hpp"

#include "config/names.hpp"
#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <stdexcept>
#include <system_error>

namespace tarno {

namespace fs = std::filesystem;

namespace {

std::vector<ModFolder> list_mod_folders(const fs::path& content)
{
    std::vector<ModFolder> folders;
    for (const fs::path& entry : list_content_entries(content)) {
        std::error_code ec;
        // is_directory follows links, so a link or junction to a folder counts as one.
        if (fs::is_directory(entry, ec)) {
            folders.push_back({platform::path_to_utf8(entry.filename()), entry});
        }
    }
    return folders;
}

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

} // namespace

fs::path companion_path(const ModFolder& folder)
{
    return folder.path / platform::path_from_utf8(std::string(TARNO_FILE));
}

std::optional<ModLibrary> load_mod_library(const fs::path& content)
{
    ModLibrary library;
    try {
        library.folders = list_mod_folders(content);
    } catch (const std::exception& e) {
        ledger.error("Could not scan the Content folder: " + std::string(e.what()));
        return std::nullopt;
    }
    for (const ModFolder& folder : library.folders) {
        const fs::path descriptor =
            folder.path / platform::path_from_utf8(std::string(MOD_DESCRIPTOR));
        std::error_code ec;
        if (!fs::exists(descriptor, ec)) {
            continue;
        }
        std::optional<std::string> name = read_mod_name(platform::path_to_utf8(descriptor), ledger);
        if (name && !name->empty()) {
            library.index[platform::to_lower(*name)] = folder.name;
        }
    }
    return library;
}

void for_each_companion(
    const ModLibrary& library, std::string_view context,
    const std::function<void(const ModFolder&, const std::string& tarno_toml)>& turn)
{
    for (const ModFolder& folder : library.folders) {
        const fs::path companion = companion_path(folder);
        std::error_code ec;
        if (!fs::exists(companion, ec)) {
            continue;
        }
        const std::string tarno_toml = platform::path_to_utf8(companion);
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

} // namespace tarno
