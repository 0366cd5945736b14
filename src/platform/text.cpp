/*
 * Reads, checks, case-maps, trims and escapes UTF-8 text. Case mapping that needs Unicode's tables
 * goes through ICU's UTF-16 strings and back, while validating, parsing digits, trimming and
 * escaping walk the bytes one code point at a time. Those walks get a negative value for an
 * invalid sequence, and each caller decides what that means: a failed check, no number, the end of
 * the white space, or U+FFFD. No state is kept between calls, so they need no particular order.
 */
#include "platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tarno::platform {

namespace {

// Invalid sequences become U+FFFD here instead of failing, so case mapping accepts any bytes.
icu::UnicodeString from_utf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

bool is_cased(UChar32 c)
{
    // Cased is wider than upper and lower case: a title-case letter such as U+01C5 has it too,
    // while digits and apostrophes do not. title_case relies on this both to pick what it maps and
    // to find where a word begins.
    return u_hasBinaryProperty(c, UCHAR_CASED);
}

bool is_whitespace(UChar32 c)
{
    // An invalid sequence arrives as a negative value and matches no range, so trimming stops at
    // it.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The marks and embeddings that reorder the text around them (U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069): a tag holding them can show another version than it is.
bool is_bidi_control(UChar32 c)
{
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Decodes the code point that starts at offset; -1 for an invalid sequence.
UChar32 next_code_point(std::string_view text, int32_t& offset)
{
    UChar32 c;
    // Moves offset past the sequence even when it is invalid, so loops that call this always
    // advance.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset,
            static_cast<int32_t>(text.size()), c);
    return c;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(text.size())) {
        if (next_code_point(text, offset) < 0) {
            return false;
        }
    }
    return true;
}

std::string text_from_unicode_bytes(std::string_view bytes)
{
    const bool little = bytes.starts_with("\xFF\xFE");
    if (!little && !bytes.starts_with("\xFE\xFF")) {
        return std::string(bytes);
    }
    const std::string_view data = bytes.substr(2);
    if (data.size() % 2 != 0) {
        throw std::runtime_error("the UTF-16 text ends in half a character");
    }
    // ICU counts in int32_t; this has to come before the cast of the length below.
    if (data.size() / 2 > static_cast<std::size_t>(INT32_MAX)) {
        throw std::runtime_error("the UTF-16 text is too long");
    }
    std::vector<UChar> units(data.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(data[2 * i]);
        const auto second = static_cast<unsigned char>(data[2 * i + 1]);
        // The mark decides which byte is the high one: 41 00 after FF FE and 00 41 after FE FF
        // both give 0x0041.
        units[i] = static_cast<UChar>(little ? first | (second << 8) : (first << 8) | second);
    }
    const auto length = static_cast<int32_t>(units.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // Measured first, then converted; an unpaired surrogate is an error, not a replacement.
    u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), length, U_SENTINEL, nullptr, &status);
    // Measuring into no buffer reports an overflow whenever there is text, so that status is the
    // expected one and needed holds the size.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        throw std::runtime_error("the UTF-16 text holds a surrogate without its pair");
    }
    std::string text(static_cast<std::size_t>(needed), '\0');
    // ICU functions return at once when the status passed in is already a failure, so the overflow
    // from measuring must be cleared.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(text.data(), needed, nullptr, units.data(), length, U_SENTINEL, nullptr,
                       &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("the UTF-16 text holds a surrogate without its pair");
    }
    return text;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Bytes from 0x80 up pass unchanged, so É and é differ here.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal takes b's length on trust and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower(std::string_view text)
{
    // Most names are ASCII, which the root locale's lower-casing maps as ASCII does: no need to
    // go through UTF-16 for them.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lower;
    }
    return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

std::string title_case(std::string_view text)
{
    const icu::UnicodeString source = from_utf8(text);
    icu::UnicodeString result;
    bool previous_cased = false;
    // Steps by whole code points, since a character outside the BMP takes two UTF-16 units.
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        UChar32 c = source.char32At(i);
        icu::UnicodeString piece(c);
        if (!is_cased(c)) {
            result += piece;
        } else if (!previous_cased) {
            // Full mapping can give more than one character: ß at the start of a word becomes Ss.
            result += piece.toTitle(nullptr, icu::Locale::getRoot(),
                                    U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT |
                                        U_TITLECASE_NO_LOWERCASE);
        } else if (c == 0x03A3) {
            // A capital sigma lower-cases to the final form when no cased letter follows it.
            int32_t next = source.moveIndex32(i, 1);
            // Each character is mapped alone, so ICU cannot see its neighbours and the choice is
            // made here: ΟΔΟΣ becomes Οδος, with the final form.
            bool followed_by_cased = next < source.length() && is_cased(source.char32At(next));
            result += static_cast<UChar>(followed_by_cased ? 0x03C3 : 0x03C2);
        } else {
            result += piece.toLower(icu::Locale::getRoot());
        }
        // Judged on the source character, not on its mapping. An apostrophe is not cased, so
        // "don't" becomes "Don'T".
        previous_cased = is_cased(c);
    }
    return to_utf8(result);
}

std::optional<unsigned long long> parse_decimal(std::string_view text, unsigned long long limit)
{
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    bool too_large = false;
    int32_t offset = 0;
    while (offset < static_cast<int32_t>(text.size())) {
        UChar32 c = next_code_point(text, offset);
        if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
            return std::nullopt;
        }
        // Digits of different scripts may be mixed, and leading zeros add nothing: "007" is 7 even
        // with a limit of 9.
        auto digit = static_cast<unsigned long long>(u_charDigitValue(c));
        // Keep reading past an overflow: a later non-digit still makes the answer invalid.
        if (!too_large) {
            if (value > limit / 10 || value * 10 + digit > limit) {
                too_large = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    if (too_large || value > limit) {
        return std::nullopt;
    }
    return value;
}

std::string strip_whitespace(std::string_view text)
{
    return std::string(whitespace_stripped(text));
}

// The result points into the caller's buffer and must not outlive it. Text of white space alone
// gives an empty view, because the first loop then reaches the end and the second does not run.
std::string_view whitespace_stripped(std::string_view text)
{
    int32_t begin = 0;
    int32_t size = static_cast<int32_t>(text.size());
    while (begin < size) {
        int32_t next = begin;
        UChar32 c = next_code_point(text, next);
        if (!is_whitespace(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = size;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Reads backwards but not before begin, so the two ends cannot cross.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, previous, c);
        if (!is_whitespace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(begin, end - begin);
}

std::string replace_control_characters(std::string_view text, Layout layout)
{
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // 64-bit offsets: a line read from the console may be longer than 2 GiB.
    const auto size = static_cast<int64_t>(text.size());
    int64_t offset = 0;
    while (offset < size) {
        if (bytes[offset] >= 0x20 && bytes[offset] < 0x7F) {
            result += static_cast<char>(bytes[offset++]);
            continue;
        }
        const int64_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, size, c);
        char escaped[12];
        if (c < 0) {
            result += "\xEF\xBF\xBD";
        } else if ((c == 0x0A || c == 0x09) && layout == Layout::Keep) {
            result += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            result += escaped;
        } else if ((c >= 0x80 && c <= 0x9F) || is_bidi_control(c)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            result += escaped;
        } else {
            result.append(text.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(offset - start)));
        }
    }
    return result;
}

std::string shorten_text(std::string_view text)
{
    constexpr std::size_t KEEP = 60;
    // 60 + 3 + 60 = 123 bytes is the longest shortened form, so a text up to that size would gain
    // nothing.
    if (text.size() <= 2 * KEEP + 3) {
        return std::string(text);
    }
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t head = KEEP;
    // The head only shrinks and the tail below only starts later, so neither part exceeds 60
    // bytes. With a three-byte character at offsets 58 to 60, head goes from 60 to 58 and leaves
    // that character out.
    while (head > 0 && is_continuation(text[head])) {
        --head;
    }
    std::size_t tail = text.size() - KEEP;
    while (tail < text.size() && is_continuation(text[tail])) {
        ++tail;
    }
    return std::string(text.substr(0, head)) + "..." + std::string(text.substr(tail));
}

} // namespace tarno::platform
