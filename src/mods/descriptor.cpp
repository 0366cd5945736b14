#include "mods/descriptor.hpp"

#include "config/config.hpp"
#include "config/names.hpp"
#include "config/settings.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/record.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tarno {

namespace {

// Normalised descriptors carry CR LF on every platform, so that the bytes are the same on
// Linux as on Windows.
constexpr std::string_view DESCRIPTOR_LINE_END = "\r\n";

// The description of the first invalid sequence in text that is known not to be valid UTF-8.
std::string invalid_utf8_description(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        while (length <= 4 && pos + length <= text.size() &&
               !platform::is_valid_utf8(text.substr(pos, length))) {
            ++length;
        }
        if (length > 4 || pos + length > text.size()) {
            break;
        }
        pos += length;
    }
    return "invalid UTF-8 byte sequence at offset " + std::to_string(pos);
}

// CR LF and lone CR become LF; every U+FEFF goes, a leading byte-order mark with them.
std::string unify_line_ends(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (true) {
        // Only CR and the first byte of U+FEFF call for a change; the runs between are copied.
        std::size_t special = pos;
        while (special < bytes.size() && bytes[special] != '\r' && bytes[special] != '\xEF') {
            ++special;
        }
        text.append(bytes.substr(pos, special - pos));
        if (special == bytes.size()) {
            return text;
        }
        pos = special + 1;
        if (bytes[special] == '\r') {
            text += '\n';
            if (pos < bytes.size() && bytes[pos] == '\n') {
                ++pos;
            }
        } else if (bytes.substr(special, platform::UTF8_BOM.size()) == platform::UTF8_BOM) {
            // In valid UTF-8 these three bytes can only be U+FEFF itself.
            pos = special + platform::UTF8_BOM.size();
        } else {
            text += bytes[special];
        }
    }
}

// Whether bytes are text with each LF as DESCRIPTOR_LINE_END: the normalised form.
bool in_line_end_form(std::string_view bytes, std::string_view text)
{
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (bytes.substr(at, line.size()) != line) {
            return false;
        }
        at += line.size();
        if (end == std::string_view::npos) {
            return at == bytes.size();
        }
        if (bytes.substr(at, DESCRIPTOR_LINE_END.size()) != DESCRIPTOR_LINE_END) {
            return false;
        }
        at += DESCRIPTOR_LINE_END.size();
        text.remove_prefix(end + 1);
    }
}

// The cleaning of strip_bom_and_get_text worked out on the bytes, without touching the file.
void clean(ReadCache::File& file, const std::string& file_path)
{
    if (file.cleaned) {
        return;
    }
    file.cleaned = true;
    if (!platform::is_valid_utf8(file.bytes)) {
        file.clean_lines.push_back({false, "Failed to decode " + file_path +
                                               ". It might not be a standard text format: " +
                                               invalid_utf8_description(file.bytes)});
        return;
    }
    std::string text = unify_line_ends(file.bytes);
    if (const std::string_view stripped = platform::whitespace_stripped(text);
        stripped.size() != text.size()) {
        text = std::string(stripped);
    }
    if (text.empty()) {
        file.clean_lines.push_back(
            {true, file_path + " resulted in empty content after stripping. Skipping rewrite."});
        return;
    }
    if (!in_line_end_form(file.bytes, text)) {
        file.normalised = platform::with_line_ends(text, DESCRIPTOR_LINE_END);
    }
    file.text = std::move(text);
}

std::string unexpected_strip_error(const std::string& file_path, const std::exception& e)
{
    return "An unexpected error occurred during file stripping/rewrite for " + file_path + ": " +
           e.what();
}

// strip_bom_and_get_text, giving the cached file too while it still holds this reading: nullptr
// after a rewrite (the file has changed) and when the text is absent. Without copy_held, a text
// still held comes back empty: the caller reads it from held.
std::optional<std::string> strip_cached(ReadCache::File& entry, Ledger& report, ReadCache& cache,
                                        ReadCache::File*& held, bool copy_held = true)
{
    held = nullptr;
    const std::string file_path = entry.path;
    ReadCache::File* file = nullptr;
    try {
        file = &cache.read(entry);
    } catch (const std::exception& e) {
        report.error(unexpected_strip_error(file_path, e));
        return std::nullopt;
    }
    clean(*file, file_path);
    replay(file->clean_lines, report);
    if (!file->text) {
        return std::nullopt;
    }
    // A file already in normalised form would get the same bytes back; sparing the write
    // changes nothing a user can see.
    if (!file->normalised.empty()) {
        std::optional<std::string> text = file->text;
        const std::string normalised = std::move(file->normalised);
        cache.forget(file_path);
        try {
            platform::write_file_atomic(platform::path_from_utf8(file_path), normalised);
        } catch (const std::exception& e) {
            report.error(unexpected_strip_error(file_path, e));
            return std::nullopt;
        }
        try {
            record_own_rewrite(platform::path_from_utf8(file_path), normalised);
        } catch (const std::exception& e) {
            report.warning("Could not note the rewrite of " + file_path +
                           " in the install record: " + e.what());
        }
        return text;
    }
    held = file;
    if (!copy_held) {
        return std::string();
    }
    return file->text;
}

// What read_mod_name gives for cleaned text, with the lines it reports.
void name_of(const std::string& text, const std::string& file_path,
             std::optional<std::string>& name, std::vector<ReadLine>& lines)
{
    if (QuickName quick = quick_mod_name(text); quick.simple) {
        name = std::move(quick.name);
        return;
    }
    try {
        const platform::TomlTable document = platform::parse_toml(text, file_path);
        const platform::TomlValue* value = document.find("name");
        // A name that is not a text leaves the folder without a name.
        if (value != nullptr && value->kind == platform::TomlKind::String) {
            name = value->string;
        }
    } catch (const platform::TomlSyntaxError& e) {
        lines.push_back({false, "Error decoding TOML in " + file_path + ": " + e.what()});
    } catch (const std::exception& e) {
        lines.push_back({false, "An unexpected error occurred while processing TOML in " +
                                    file_path + ": " + e.what()});
    }
}

std::optional<std::string> cached_mod_name(ReadCache::File& entry, Ledger& report, ReadCache& cache)
{
    const std::string& file_path = entry.path;
    ReadCache::File* file = nullptr;
    try {
        // Held and named already: the same name and lines again.
        if (ReadCache::File& held = cache.read(entry); held.named) {
            replay(held.name_lines, report);
            return held.name;
        }
    } catch (const std::exception&) {
        // strip_cached reads again and reports it.
    }
    const std::optional<std::string> text = strip_cached(entry, report, cache, file, false);
    if (!text) {
        return std::nullopt;
    }
    if (file == nullptr) {
        std::optional<std::string> name;
        std::vector<ReadLine> lines;
        name_of(*text, file_path, name, lines);
        replay(lines, report);
        return name;
    }
    if (!file->named) {
        name_of(*file->text, file_path, file->name, file->name_lines);
        file->named = true;
    }
    replay(file->name_lines, report);
    return file->name;
}

// TOML's white space inside a line.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_bare_key_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Control characters other than tab may stand neither in comments nor in basic strings.
bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Whether the rest of a line, from pos, is blanks and an optional comment.
bool ends_line(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && is_blank(line[pos])) {
        ++pos;
    }
    if (pos == line.size()) {
        return true;
    }
    if (line[pos] != '#') {
        return false;
    }
    return std::none_of(line.begin() + static_cast<std::ptrdiff_t>(pos) + 1, line.end(),
                        is_control);
}

// The end of a bare key starting at pos (pos itself when there is none).
std::size_t bare_key_end(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && is_bare_key_char(line[pos])) {
        ++pos;
    }
    return pos;
}

std::size_t skip_blanks(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && is_blank(line[pos])) {
        ++pos;
    }
    return pos;
}

// The end of a simple value starting at pos, or npos when none starts there: a basic string
// without escapes or control characters (text then holds its content), a decimal integer
// without underscores that surely fits 64 bits, true or false.
std::size_t simple_value_end(std::string_view line, std::size_t pos,
                             std::optional<std::string_view>& text)
{
    constexpr std::size_t NONE = std::string_view::npos;
    if (pos == line.size()) {
        return NONE;
    }
    if (line[pos] == '"') {
        const std::size_t start = ++pos;
        while (pos < line.size() && line[pos] != '"') {
            if (line[pos] == '\\' || is_control(line[pos])) {
                return NONE;
            }
            ++pos;
        }
        if (pos == line.size()) {
            return NONE;
        }
        text = line.substr(start, pos - start);
        return pos + 1;
    }
    for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
        if (line.substr(pos, word.size()) == word) {
            const std::size_t end = pos + word.size();
            return end < line.size() && is_bare_key_char(line[end]) ? NONE : end;
        }
    }
    if (line[pos] == '+' || line[pos] == '-') {
        ++pos;
    }
    const std::size_t digits = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        ++pos;
    }
    const std::size_t count = pos - digits;
    // Leading zeros are a TOML error; 18 digits cannot overflow.
    if (count == 0 || count > 18 || (count > 1 && line[digits] == '0')) {
        return NONE;
    }
    return pos;
}

// One line of the simple form: false when it is of another. A key-value line gives its key
// (and text, for a basic string), a table header its name in header; both stay empty for a
// line without either.
bool simple_line(std::string_view line, std::string_view& key,
                 std::optional<std::string_view>& text, std::string_view& header)
{
    std::size_t pos = skip_blanks(line, 0);
    if (pos == line.size() || line[pos] == '#') {
        return ends_line(line, pos);
    }
    if (line[pos] == '[') {
        const std::size_t start = skip_blanks(line, pos + 1);
        const std::size_t end = bare_key_end(line, start);
        pos = skip_blanks(line, end);
        if (end == start || pos == line.size() || line[pos] != ']') {
            return false;
        }
        header = line.substr(start, end - start);
        return ends_line(line, pos + 1);
    }
    const std::size_t end = bare_key_end(line, pos);
    key = line.substr(pos, end - pos);
    pos = skip_blanks(line, end);
    if (key.empty() || pos == line.size() || line[pos] != '=') {
        return false;
    }
    pos = simple_value_end(line, skip_blanks(line, pos + 1), text);
    return pos != std::string_view::npos && ends_line(line, pos);
}

} // namespace

std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& report)
{
    ReadCache cache;
    return strip_bom_and_get_text(file_path, report, cache);
}

std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& report,
                                                  ReadCache& cache)
{
    ReadCache::File* held = nullptr;
    return strip_cached(cache.file(file_path), report, cache, held);
}

std::optional<std::string> read_mod_name(const std::string& file_path, Ledger& report)
{
    ReadCache cache;
    ReadCache::File& file = cache.file(file_path);
    if (!cache.exists(file)) {
        report.error("TOML file missing: " + file_path);
        return std::nullopt;
    }
    return cached_mod_name(file, report, cache);
}

std::optional<std::string> folder_mod_name(const ReadCache::Folder& folder, Ledger& report,
                                           ReadCache& cache, bool* found)
{
    const bool exists = cache.exists(*folder.descriptor);
    if (found != nullptr) {
        *found = exists;
    }
    if (!exists) {
        return std::nullopt;
    }
    return cached_mod_name(*folder.descriptor, report, cache);
}

const std::vector<ReadCache::Folder>& read_mod_folders(const std::filesystem::path& content,
                                                       ReadCache& cache)
{
    const std::vector<ReadCache::Folder>& folders = cache.list_mod_folders(content);
    // The descriptors first, then the companion files.
    std::vector<ReadCache::File*> files;
    files.reserve(2 * folders.size());
    for (const ReadCache::Folder& folder : folders) {
        files.push_back(folder.descriptor);
    }
    for (const ReadCache::Folder& folder : folders) {
        files.push_back(folder.companion);
    }
    // What cached_mod_name and strip_cached would work out first, short of a rewrite.
    cache.read_ahead(content, files,
                     [count = folders.size()](ReadCache::File& file, std::size_t i) {
                         clean(file, file.path);
                         if (i < count && file.text && file.normalised.empty()) {
                             name_of(*file.text, file.path, file.name, file.name_lines);
                             file.named = true;
                         }
                     });
    return folders;
}

std::vector<InstalledMod> installed_mods(const std::filesystem::path& content, Ledger& report,
                                         ReadCache& cache, CoreFolder core)
{
    std::vector<InstalledMod> mods;
    for (const ReadCache::Folder& folder : read_mod_folders(content, cache)) {
        if (core == CoreFolder::Skip && folder.core) {
            continue;
        }
        std::optional<std::string> name = folder_mod_name(folder, report, cache);
        if (is_set(name)) {
            mods.push_back({&folder, std::move(*name)});
        }
    }
    return mods;
}

QuickName quick_mod_name(std::string_view text)
{
    // The keys of the table that the lines are in, and the tables named so far.
    std::vector<std::string_view> keys;
    std::vector<std::string_view> top_level_keys;
    std::vector<std::string_view> tables;
    bool in_table = false;
    std::optional<std::string> name;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string_view key;
        std::optional<std::string_view> value;
        std::string_view header;
        if (!simple_line(line, key, value, header)) {
            return {};
        }
        if (!header.empty()) {
            // A table named twice, or named like a top-level key, is a TOML error.
            if (std::find(tables.begin(), tables.end(), header) != tables.end()) {
                return {};
            }
            if (!in_table) {
                top_level_keys = std::move(keys);
                in_table = true;
            }
            if (std::find(top_level_keys.begin(), top_level_keys.end(), header) !=
                top_level_keys.end()) {
                return {};
            }
            tables.push_back(header);
            keys.clear();
        } else if (!key.empty()) {
            // A key given twice is a TOML error, which only the parse describes.
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                return {};
            }
            keys.push_back(key);
            if (key == "name" && !in_table && value) {
                name = std::string(*value);
            }
        }
        if (end == std::string_view::npos) {
            return {true, std::move(name)};
        }
        start = end + 1;
    }
}

} // namespace tarno
