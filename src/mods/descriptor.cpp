#include "mods/descriptor.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tarno {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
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
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else if (bytes.substr(i, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
            // In valid UTF-8 these three bytes can only be U+FEFF itself.
            i += BYTE_ORDER_MARK.size() - 1;
        } else {
            text += bytes[i];
        }
    }
    return text;
}

} // namespace

std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& report)
{
    try {
        const std::filesystem::path path = platform::path_from_utf8(file_path);
        const std::string bytes = platform::read_file(path);
        if (!platform::is_valid_utf8(bytes)) {
            report.error(
                "Failed to decode " + file_path +
                ". It might not be a standard text format: " + invalid_utf8_description(bytes));
            return std::nullopt;
        }

        std::string text = platform::strip_whitespace(unify_line_ends(bytes));
        if (text.empty()) {
            report.warning(file_path +
                           " resulted in empty content after stripping. Skipping rewrite.");
            return std::nullopt;
        }

        // A file already in normalised form would get the same bytes back; sparing the write
        // changes nothing a user can see.
        const std::string normalised = platform::with_line_ends(text, DESCRIPTOR_LINE_END);
        if (normalised != bytes) {
            platform::write_file_atomic(path, normalised);
        }
        return text;
    } catch (const std::exception& e) {
        report.error("An unexpected error occurred during file stripping/rewrite for " + file_path +
                     ": " + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> read_mod_name(const std::string& file_path, Ledger& report)
{
    std::error_code ec;
    if (!std::filesystem::exists(platform::path_from_utf8(file_path), ec)) {
        report.error("TOML file missing: " + file_path);
        return std::nullopt;
    }
    const std::optional<std::string> text = strip_bom_and_get_text(file_path, report);
    if (!text) {
        return std::nullopt;
    }
    try {
        const platform::TomlTable document = platform::parse_toml(*text, file_path);
        const platform::TomlValue* name = document.find("name");
        // A name that is not a text leaves the folder without a name.
        if (name == nullptr || name->kind != platform::TomlKind::String) {
            return std::nullopt;
        }
        return name->string;
    } catch (const platform::TomlSyntaxError& e) {
        report.error("Error decoding TOML in " + file_path + ": " + e.what());
    } catch (const std::exception& e) {
        report.error("An unexpected error occurred while processing TOML in " + file_path + ": " +
                     e.what());
    }
    return std::nullopt;
}

} // namespace tarno
