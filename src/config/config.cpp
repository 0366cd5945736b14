#include "config/config.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/toml.hpp"

#include <filesystem>
#include <stdexcept>

namespace tarno {

namespace {

// The text values of the record and the keys they are stored under, in the file's order.
struct TextKey {
    std::string_view key;
    std::optional<std::string> PathRecord::*member;
};

constexpr TextKey TEXT_KEYS[] = {
    {KEY_MANIFEST_PATH, &PathRecord::manifest_path},
    {KEY_GAME_PATH, &PathRecord::game_path},
    {KEY_MOD_LOADER_PATH, &PathRecord::mod_loader_path},
    {KEY_MOD_LOADER_VERSION, &PathRecord::mod_loader_version},
};

void report_wrong_kind(std::string_view key, std::string_view expected)
{
    ledger.error("Config value '" + std::string(key) + "' is not " + std::string(expected) +
                 "; it counts as not set.");
}

// The stored record of a parsed document. Values of the wrong kind are reported and count as
// not set.
PathRecord stored_record(const platform::TomlTable& document)
{
    PathRecord record;
    record.allowlist = std::vector<std::string>{};
    const platform::TomlValue* paths = document.find("paths");
    if (paths == nullptr) {
        return record;
    }
    if (paths->kind != platform::TomlKind::Table) {
        throw std::runtime_error("'paths' is not a table");
    }
    for (const TextKey& text : TEXT_KEYS) {
        const platform::TomlValue* value = paths->table.find(text.key);
        if (value == nullptr) {
            continue;
        }
        if (value->kind != platform::TomlKind::String) {
            report_wrong_kind(text.key, "a text");
            continue;
        }
        record.*text.member = value->string;
    }
    if (const platform::TomlValue* list = paths->table.find(KEY_DEPENDENCY_ALLOW_LIST)) {
        std::vector<std::string> items;
        bool valid = list->kind == platform::TomlKind::Array;
        for (const auto& item : list->array) {
            valid = valid && item.kind == platform::TomlKind::String;
            items.push_back(item.string);
        }
        if (valid) {
            record.allowlist = std::move(items);
        } else {
            report_wrong_kind(KEY_DEPENDENCY_ALLOW_LIST, "a list of texts");
        }
    }
    return record;
}

PathRecord read_stored_record()
{
    std::string text = platform::read_file(CONFIG_FILE);
    return stored_record(platform::parse_toml(text, platform::path_to_utf8(CONFIG_FILE)));
}

std::string merged(const std::optional<std::string>& given, const std::optional<std::string>& stored)
{
    if (is_set(given)) {
        return *given;
    }
    return is_set(stored) ? *stored : std::string();
}

} // namespace

bool is_set(const std::optional<std::string>& value)
{
    return value && !value->empty();
}

bool is_set(const std::optional<std::vector<std::string>>& value)
{
    return value && !value->empty();
}

void write_config_template()
{
    platform::write_file_atomic(CONFIG_FILE, "[paths]\r\n"
                                             "ManifestPath = \"\"\r\n"
                                             "GamePath = \"\"\r\n"
                                             "ModLoaderPath = \"\"\r\n"
                                             "ModLoaderVersion = \"\"\r\n"
                                             "DependencyAllowList = []");
}

PathRecord load_paths()
{
    PathRecord empty;
    empty.allowlist = std::vector<std::string>{};
    std::error_code ec;
    if (!std::filesystem::exists(CONFIG_FILE, ec)) {
        ledger.error("No paths saved yet.");
        return empty;
    }
    try {
        return read_stored_record();
    } catch (const std::exception& e) {
        ledger.error(std::string("Error reading config: ") + e.what());
        return empty;
    }
}

bool save_paths(const PathRecord& record)
{
    try {
        PathRecord stored;
        std::error_code ec;
        if (std::filesystem::exists(CONFIG_FILE, ec)) {
            stored = read_stored_record();
        }
        std::string document = "[paths]\n";
        for (const TextKey& text : TEXT_KEYS) {
            document += std::string(text.key) + " = " +
                        platform::toml_string(merged(record.*text.member, stored.*text.member)) +
                        "\n";
        }
        std::vector<std::string> allowlist;
        if (is_set(record.allowlist)) {
            allowlist = *record.allowlist;
        } else if (is_set(stored.allowlist)) {
            allowlist = *stored.allowlist;
        }
        document += std::string(KEY_DEPENDENCY_ALLOW_LIST) + " = " +
                    platform::toml_string_array(allowlist) + "\n";
        platform::write_file_atomic(CONFIG_FILE, document);
    } catch (const std::exception& e) {
        ledger.error(std::string("Error saving config: ") + e.what());
        return false;
    }
    ledger.success("Paths saved!");
    return true;
}

} // namespace tarno
