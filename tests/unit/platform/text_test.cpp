#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace tarno::platform {
namespace {

TEST(Text, LowerCasingIsFullUnicode)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Two cases rule out a fixed mapping per character. U+0130 becomes two code points, and a
    // capital sigma depends on its place: with a letter before it and none after it, it becomes
    // U+03C2 instead of the usual U+03C3.
    const Case cases[] = {
        {"MyMod", "mymod"},
        {"\u0130stanbul", "i\u0307stanbul"}, // dotted capital I keeps its dot as a combining mark
        {"STRASSE \u1E9E", "strasse \u00DF"},
        {"\u01C4", "\u01C6"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"}, // final sigma
        {"Q", "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_lower(c.input), c.expected);
    }
}

TEST(Text, TitleCasingUsesFullMappingsAfterNonCasedCharacters)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // A letter is lower-cased after a cased letter and title-cased elsewhere. Digits and
    // apostrophes have no case, so "x2y" gives "X2Y" and "o'neil" gives "O'Neil". In the run of
    // three sigmas the first stays capital, the middle one becomes U+03C3 and the last U+03C2.
    const Case cases[] = {
        {"mod version", "Mod Version"},
        {"MOD NAME", "Mod Name"},
        {"x2y", "X2Y"},
        {"o'neil", "O'Neil"},
        {"\u00DFig", "Ssig"},           // sharp s title-cases to "Ss"
        {"\uFB01sh", "Fish"},           // the fi ligature title-cases to "Fi"
        {"\u01C6ungla", "\u01C5ungla"}, // dz with caron takes its title-case form
        {"a\u0130", "Ai\u0307"},        // after a cased letter: full lower-casing
        {"\u03A3\u03A3\u03A3", "\u03A3\u03C3\u03C2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(title_case(c.input), c.expected);
    }
}

TEST(Text, DecimalAnswersCountDigitsOfEveryScriptByValue)
{
    struct Case {
        const char* input;
        std::optional<unsigned long long> expected;
    };
    // The limit passed below is 10 and counts as allowed: a 1 followed by an Arabic-Indic zero
    // gives 10, while "11" gives nothing. The 32 nines exceed 64 bits and must be refused, not
    // wrapped round to a small number.
    const Case cases[] = {
        {"1", 1},
        {"01", 1},
        {"\uFF13", 3},            // fullwidth 3
        {"\u0663", 3},            // Arabic-Indic 3
        {"\U0001D7D1", 3},        // mathematical bold 3
        {"1\u0660", 10},          // mixed scripts
        {"\u00B3", std::nullopt}, // superscript 3
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"11", std::nullopt}, // beyond the limit
        {"99999999999999999999999999999999", std::nullopt},
        {"99999999999999999999999999999999x", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_decimal(c.input, 10), c.expected);
    }
}

TEST(Text, StripRemovesExactlyTheTwentyNineWhiteSpaceCharacters)
{
    const char32_t whitespace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                                   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                   0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                   0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Ties the table to the number in the test's name, so an entry cannot be lost unnoticed.
    static_assert(std::size(whitespace) == 29);
    // Encodes up to three bytes, enough for the table, whose highest entry is U+3000. U+0085 gives
    // C2 85 and U+3000 gives E3 80 80.
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    for (char32_t c : whitespace) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        // The blank inside "a b" has to survive, as only the ends are stripped.
        EXPECT_EQ(strip_whitespace(utf8(c) + "a b" + utf8(c)), "a b");
    }
    // The zero-width space and the byte order mark do not have the Unicode White_Space property,
    // so they stay.
    EXPECT_EQ(strip_whitespace("\u200Bx\u200B"), "\u200Bx\u200B");
    EXPECT_EQ(strip_whitespace("\uFEFFx"), "\uFEFFx");
    EXPECT_EQ(strip_whitespace(" \t\r\n "), "");
}

TEST(Text, Utf8Validity)
{
    EXPECT_TRUE(is_valid_utf8("plain \u00e9 \U0001F600"));
    // A lead byte whose continuation byte is missing.
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // a surrogate
    // These two bytes would decode to "/", which has to be written as the single byte 2F.
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));     // an overlong form
}

TEST(Text, ControlCharactersAndInvalidBytesAreSpelledOut)
{
    struct Case {
        std::string input;
        std::string expected;
        Layout layout = Layout::Replace;
    };
    const Case cases[] = {
        {"plain \u00e9\u2500\U0001F600 C:\\Games", "plain \u00e9\u2500\U0001F600 C:\\Games"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\t\r\x7f", "\\x1b[2J\\x09\\x0d\\x7f"},
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\u00a0"}, // C1 controls; U+00A0 stays
        {"\xFF|\xC3|\xE2\x94|\xED\xA0\x80|\xF4\x90\x80\x80",
         "\uFFFD|\uFFFD|\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"one\ntwo\r\n", "one\\x0atwo\\x0d\\x0a"},
        {"one\ntwo\r\n", "one\ntwo\\x0d\n", Layout::Keep},
        {"a\tb\x1b\x0b", "a\tb\\x1b\\x0b", Layout::Keep},
        // Bidirectional marks, embeddings, overrides and isolates; their neighbours stay.
        {"v1\u202e0.2\u202c", "v1\\u202e0.2\\u202c"},
        {"\u200d\u200e\u200f\u2029\u202a\u202b\u202d\u202f",
         "\u200d\\u200e\\u200f\u2029\\u202a\\u202b\\u202d\u202f"},
        {"\u2065\u2066\u2067\u2068\u2069\u206a", "\u2065\\u2066\\u2067\\u2068\\u2069\u206a",
         Layout::Keep},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(replace_control_characters(c.input, c.layout), c.expected);
    }
}

TEST(Text, Utf16WithItsByteOrderMarkIsReadAsItsText)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"}, // UTF-8 keeps its mark for the TOML reader
        {"\xFF\xFE", ""},
        {std::string("\xFF\xFE"
                     "a\0\xE9\0\x3D\xD8\x00\xDE",
                     10),
         "a\u00e9\U0001F600"},
        {std::string("\xFE\xFF\0a\0\xE9\xD8\x3D\xDE\x00", 10), "a\u00e9\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text_from_unicode_bytes(c.bytes), c.expected);
    }
}

TEST(Text, LongTextsKeepTheirStartAndEnd)
{
    const std::string start(60, 'a');
    const std::string end(60, 'z');
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {start + "123" + end, start + "123" + end},
        {start + "1234" + end, start + "..." + end},
        {start + std::string(1 << 20, 'm') + end, start + "..." + end},
        // Two-byte characters straddling both cuts: neither is split.
        {std::string(59, 'a') + "\u00e9" + std::string(10, 'm') + "\u00e9" + std::string(59, 'z'),
         std::string(59, 'a') + "..." + std::string(59, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(shorten_text(c.input), c.expected);
    }
}

} // namespace
} // namespace tarno::platform
