// Unicode text through ICU: case mapping, white space, digits, control characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::platform {

bool is_valid_utf8(std::string_view text);

// The UTF-8 byte-order mark.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The text of a file's bytes as UTF-8: bytes that begin with a UTF-16 byte-order mark (FF FE
// little-endian, FE FF big-endian) are read as UTF-16 without the mark; any other bytes are
// given unchanged. Throws std::runtime_error for UTF-16 that is not valid (an odd number of
// bytes, a surrogate without its pair).
std::string text_from_unicode_bytes(std::string_view bytes);

// Whether two texts are equal with the ASCII letters' case ignored (and nothing else changed).
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);

// Every cased letter that begins the text or follows a character that is not a cased letter
// takes its full title-case mapping; every other cased letter its full lower-case mapping.
std::string title_case(std::string_view text);

// The value of an answer made only of decimal digits of any script; absent when it is empty,
// holds any other character, or exceeds limit.
std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long limit);

// Removes the 29 white-space characters (U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string strip_whitespace(std::string_view text);
// strip_whitespace as a view of text.
std::string_view whitespace_stripped(std::string_view text);

enum class Layout { Replace, Keep };

// The text as it may reach a terminal: every control character (U+0000..U+001F, U+007F and
// U+0080..U+009F) and every bidirectional control (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) is spelled as an escape ("\x1b", "\u009b", "\u202e") and every invalid UTF-8
// sequence becomes U+FFFD, so that text from a server or an archive shows what it holds and
// never steers the terminal or reorders what follows it. Layout::Keep leaves U+000A and U+0009
// in place, for values whose line ends and tabs are shown.
std::string replace_control_characters(std::string_view text, Layout layout = Layout::Replace);

// A text as a message shows it when it may be of any length (a server's reply, an archive's
// entry name): one longer than 123 bytes keeps its first and its last 60 bytes around "...",
// cut only between whole UTF-8 characters.
std::string shorten_text(std::string_view text);

} // namespace tarno::platform
