#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno::platform {

bool is_valid_utf8(std::string_view text);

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

} // namespace tarno::platform
