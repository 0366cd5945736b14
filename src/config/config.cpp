#include "config/config.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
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

enum class Report { WrongKinds, Nothing };

const platform::TomlValue* paths_table(const platform::TomlTable& document)
{
    const platform::TomlValue* paths = document.find("paths");
    if (paths != nullptr && paths->kind != platform::TomlKind::Table) {
        throw std::runtime_error("'paths' is not a table");
    }
    return paths;
}

// The stored record of a parsed document. A value of the wrong kind counts as not set, and an
// allow list keeps its texts without the items that are not texts; each is reported when the
// record is loaded (a save reads the same file again and says nothing of them).
PathRecord stored_record(const platform::TomlTable& document, Report report)
{
    PathRecord record;
    record.allowlist = std::vector<std::string>{};
    const platform::TomlValue* paths = paths_table(document);
    if (paths == nullptr) {
        return record;
    }
    for (const TextKey& text : TEXT_KEYS) {
        const platform::TomlValue* value = paths->table.find(text.key);
        if (value == nullptr) {
            continue;
        }
        if (value->kind != platform::TomlKind::String) {
            if (report == Report::WrongKinds) {
                report_wrong_kind(text.key, "a text");
            }
            continue;
        }
        record.*text.member = value->string;
    }
    if (const platform::TomlValue* list = paths->table.find(KEY_DEPENDENCY_ALLOW_LIST)) {
        if (list->kind != platform::TomlKind::Array) {
            if (report == Report::WrongKinds) {
                report_wrong_kind(KEY_DEPENDENCY_ALLOW_LIST, "a list of texts");
            }
            return record;
        }
        for (std::size_t i = 0; i < list->array.size(); ++i) {
            if (list->array[i].kind == platform::TomlKind::String) {
                record.allowlist->push_back(list->array[i].string);
            } else if (report == Report::WrongKinds) {
                ledger.error("Error reading config: item " + std::to_string(i + 1) + " of '" +
                             std::string(KEY_DEPENDENCY_ALLOW_LIST) +
                             "' is not a text; it is left out of the allow list.");
            }
        }
    }
    return record;
}

// The file as its text: UTF-8, or UTF-16 with its byte-order mark as an editor may save it.
platform::TomlTable read_config()
{
    const std::string text = platform::text_from_unicode_bytes(platform::read_file(CONFIG_FILE));
    return platform::parse_toml(text, platform::path_to_utf8(CONFIG_FILE));
}

bool is_record_key(std::string_view key)
{
    return key == KEY_DEPENDENCY_ALLOW_LIST ||
           std::any_of(std::begin(TEXT_KEYS), std::end(TEXT_KEYS),
                       [&](const TextKey& text) { return text.key == key; });
}

// What a save keeps besides the five values: the other members of `paths` and of the document,
// in file order, the document's split into the members that must stand before `[paths]` (one
// line each) and the sections that follow it.
struct KeptContent {
    platform::TomlTable paths;
    platform::TomlTable before;
    platform::TomlTable after;
};

void keep(platform::TomlTable& table, const std::string& key, const platform::TomlValue& value)
{
    table.keys.push_back(key);
    table.values.push_back(value);
}

KeptContent kept_content(const platform::TomlTable& document, const platform::TomlValue* paths)
{
    KeptContent kept;
    if (paths != nullptr) {
        for (std::size_t i = 0; i < paths->table.keys.size(); ++i) {
            if (!is_record_key(paths->table.keys[i])) {
                keep(kept.paths, paths->table.keys[i], paths->table.values[i]);
            }
        }
    }
    for (std::size_t i = 0; i < document.keys.size(); ++i) {
        const platform::TomlValue& value = document.values[i];
        if (document.keys[i] != "paths") {
            keep(platform::stands_on_one_line(value) ? kept.before : kept.after, document.keys[i],
                 value);
        }
    }
    return kept;
}

// The notation a save writes for one text key: the given value, else the stored text, else a
// stored value of another kind as it stands (it is the user's to mend), else the empty text.
std::string merged_text(const std::optional<std::string>& given,
                        const std::optional<std::string>& stored,
                        const platform::TomlValue* stored_value)
{
    if (is_set(given)) {
        return platform::toml_string(*given);
    }
    if (is_set(stored)) {
        return platform::toml_string(*stored);
    }
    if (stored_value != nullptr && stored_value->kind != platform::TomlKind::String) {
        return platform::toml_value(*stored_value);
    }
    return platform::toml_string("");
}

// The notation a save writes for the allow list. A given list replaces the stored texts, and
// the stored items that are not texts follow it; without one, the stored value stays as it is.
std::string merged_allowlist(const std::optional<std::vector<std::string>>& given,
                             const platform::TomlValue* stored_value)
{
    const bool stored_array =
        stored_value != nullptr && stored_value->kind == platform::TomlKind::Array;
    std::vector<const platform::TomlValue*> others;
    if (stored_array) {
        for (const auto& item : stored_value->array) {
            if (item.kind != platform::TomlKind::String) {
                others.push_back(&item);
            }
        }
    }
    if (!is_set(given)) {
        if (stored_value == nullptr) {
            return "[]";
        }
        if (stored_array && others.empty()) {
            std::vector<std::string> texts;
            for (const auto& item : stored_value->array) {
                texts.push_back(item.string);
            }
            return platform::toml_string_array(texts);
        }
        return platform::toml_value(*stored_value);
    }
    if (others.empty()) {
        return platform::toml_string_array(*given);
    }
    std::string text = "[ ";
    for (std::size_t i = 0; i < given->size(); ++i) {
        text += (i > 0 ? ", " : "") + platform::toml_string((*given)[i]);
    }
    for (const auto* item : others) {
        text += ", " + platform::toml_value(*item);
    }
    return text + " ]";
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
        return stored_record(read_config(), Report::WrongKinds);
    } catch (const std::exception& e) {
        ledger.error(std::string("Error reading config: ") + e.what());
        return empty;
    }
}

bool save_paths(const PathRecord& record)
{
    try {
        platform::TomlTable document;
        std::error_code ec;
        if (std::filesystem::exists(CONFIG_FILE, ec)) {
            document = read_config();
        }
        const PathRecord stored = stored_record(document, Report::Nothing);
        const platform::TomlValue* paths = paths_table(document);
        auto stored_value = [&](std::string_view key) {
            return paths != nullptr ? paths->table.find(key) : nullptr;
        };
        // The five keys first, in their order, then what else the file held, which the save
        // keeps: the player's or another tool's keys and tables.
        const KeptContent kept = kept_content(document, paths);
        std::string text = platform::toml_document(kept.before);
        text += text.empty() ? "[paths]\n" : "\n[paths]\n";
        for (const TextKey& key : TEXT_KEYS) {
            text += std::string(key.key) + " = " +
                    merged_text(record.*key.member, stored.*key.member, stored_value(key.key)) +
                    "\n";
        }
        text += std::string(KEY_DEPENDENCY_ALLOW_LIST) + " = " +
                merged_allowlist(record.allowlist, stored_value(KEY_DEPENDENCY_ALLOW_LIST)) + "\n";
        text += platform::toml_document(kept.paths, "paths");
        text += platform::toml_document(kept.after);
        platform::write_file_atomic(CONFIG_FILE, text);
    } catch (const std::exception& e) {
        ledger.error(std::string("Error saving config: ") + e.what());
        return false;
    }
    ledger.success("Paths saved!");
    return true;
}

} // namespace tarno
