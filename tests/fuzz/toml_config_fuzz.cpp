// TOML reading and the configuration file: any bytes parse or fail with a syntax error; every
// text the reader gives comes back unchanged through the writer's notation; and config.toml,
// whatever it held, is loaded and saved without a crash, is valid TOML after a save, keeps the
// stored texts a save does not replace and every other key and table it held, and is left
// untouched when the save fails.
#include "config/config.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

using namespace tarno;

namespace {

// The texts of a document, depth first, at most limit of them.
void collect_texts(const platform::TomlValue& value, std::vector<std::string>& texts,
                   std::size_t limit)
{
    if (texts.size() >= limit) {
        return;
    }
    if (value.kind == platform::TomlKind::String) {
        texts.push_back(value.string);
    }
    for (const platform::TomlValue& item : value.array) {
        collect_texts(item, texts, limit);
    }
    for (const platform::TomlValue& member : value.table.values) {
        collect_texts(member, texts, limit);
    }
}

void check_round_trip(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        const platform::TomlTable back = platform::parse_toml("k = " + platform::toml_string(text));
        const platform::TomlValue* value = back.find("k");
        fuzz::check(value != nullptr && value->kind == platform::TomlKind::String &&
                        value->string == text,
                    "a text does not read back from its notation");
    }
    const platform::TomlTable back =
        platform::parse_toml("k = " + platform::toml_string_array(texts));
    const platform::TomlValue* list = back.find("k");
    fuzz::check(list != nullptr && list->kind == platform::TomlKind::Array &&
                    list->array.size() == texts.size(),
                "a list of texts does not read back from its notation");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        fuzz::check(list->array[i].string == texts[i],
                    "an item of a list does not read back from its notation");
    }
}

// What the stored text keys hold as texts, in the order of PathRecord's fields.
std::vector<std::optional<std::string>> text_fields(const PathRecord& record)
{
    return {record.manifest_path, record.game_path, record.mod_loader_path,
            record.mod_loader_version};
}

bool is_record_key(const std::string& key)
{
    return key == KEY_MANIFEST_PATH || key == KEY_GAME_PATH || key == KEY_MOD_LOADER_PATH ||
           key == KEY_MOD_LOADER_VERSION || key == KEY_DEPENDENCY_ALLOW_LIST;
}

// The same value, a table's members in any order: a rewrite writes a table's one-line members
// before its sections.
bool same_value(const platform::TomlValue& a, const platform::TomlValue& b)
{
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == platform::TomlKind::Table) {
        if (a.table.keys.size() != b.table.keys.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.table.keys.size(); ++i) {
            const platform::TomlValue* other = b.table.find(a.table.keys[i]);
            if (other == nullptr || !same_value(a.table.values[i], *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.kind == platform::TomlKind::Array) {
        if (a.array.size() != b.array.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.array.size(); ++i) {
            if (!same_value(a.array[i], b.array[i])) {
                return false;
            }
        }
        return true;
    }
    return platform::toml_value(a) == platform::toml_value(b);
}

// Every member of before, but those skipped, stands in after with the same value.
void check_kept(const platform::TomlTable& before, const platform::TomlTable& after,
                bool (*skipped)(const std::string&))
{
    for (std::size_t i = 0; i < before.keys.size(); ++i) {
        if (skipped(before.keys[i])) {
            continue;
        }
        const platform::TomlValue* kept = after.find(before.keys[i]);
        fuzz::check(kept != nullptr && same_value(*kept, before.values[i]),
                    "a save lost a key or table that the file held");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes = fuzz::input_text(data, size);
    std::vector<std::string> texts;
    try {
        platform::TomlValue root;
        root.kind = platform::TomlKind::Table;
        root.table = platform::parse_toml(bytes, "fuzz.toml");
        collect_texts(root, texts, 16);
    } catch (const platform::TomlSyntaxError&) {
    }
    check_round_trip(texts);

    set_settings(program_folder_settings(fuzz::scratch_folder()));
    platform::write_file(CONFIG_FILE, bytes);
    ledger.redirect(fuzz::null_stream());
    const PathRecord stored = load_paths();

    // A save that sets the game folder to a text the reader gave (or a fixed one) and the rest
    // from what is stored.
    PathRecord given;
    given.game_path =
        texts.empty() || texts.front().empty() ? "C:/Games/Orvandel é" : texts.front();
    const bool saved = save_paths(given);
    if (!saved) {
        fuzz::check(platform::read_file(CONFIG_FILE) == bytes, "a failed save changed the file");
        return 0;
    }
    try {
        platform::parse_toml(platform::read_file(CONFIG_FILE));
    } catch (const platform::TomlSyntaxError&) {
        fuzz::check(false, "a saved file is not valid TOML");
    }
    try {
        const platform::TomlTable was =
            platform::parse_toml(platform::text_from_unicode_bytes(bytes));
        const platform::TomlTable is = platform::parse_toml(platform::read_file(CONFIG_FILE));
        check_kept(was, is, [](const std::string& key) { return key == "paths"; });
        const platform::TomlValue* paths = was.find("paths");
        if (paths != nullptr && paths->kind == platform::TomlKind::Table) {
            const platform::TomlValue* saved_paths = is.find("paths");
            fuzz::check(saved_paths != nullptr, "a save lost the paths table");
            check_kept(paths->table, saved_paths->table, is_record_key);
        }
    } catch (const std::exception&) {
        fuzz::check(false, "a file that was saved could not be read before");
    }
    const PathRecord loaded = load_paths();
    fuzz::check(loaded.game_path == given.game_path, "the saved game folder does not read back");
    const auto before = text_fields(stored);
    const auto after = text_fields(loaded);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i != 1 && is_set(before[i])) {
            fuzz::check(after[i] == before[i], "a save lost a stored text");
        }
    }
    if (is_set(stored.allowlist)) {
        fuzz::check(loaded.allowlist == stored.allowlist, "a save lost the stored allow list");
    }
    return 0;
}
