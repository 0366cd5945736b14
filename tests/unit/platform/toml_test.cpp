#include "platform/toml.hpp"

#include <gtest/gtest.h>

namespace tarno::platform {
namespace {

// Characters that toml++'s own white-space test was never written for, met where white space
// may stand: the reader gives its usual answer, in every build of it.
TEST(Toml, NonAsciiCharactersWhereWhiteSpaceMayStand)
{
    struct Case {
        std::string text;
        std::string expected; // the value of "s", or the error's description
    };
    const Case cases[] = {
        {"\u00e9", "Error while parsing root table: expected keys, tables, whitespace or comments, "
                   "saw '\u00e9' (line 1, column 1)"},
        {"a = 1\u00e9", "Error while parsing decimal integer: expected digit, saw '\u00e9' "
                        "(line 1, column 6)"},
        {"s = \"x\"\u0416", "Error while parsing key-value pair: expected a comment or "
                            "whitespace, saw '\u0416' (line 1, column 8)"},
        // After a line-ending backslash white space is skipped up to the next character.
        {"s = \"\"\"\\\n   \u00e9t\u00e9\"\"\"", "\u00e9t\u00e9"},
        {"s = \"\"\"\\\n\t\u3001\u3057\"\"\"", "\u3001\u3057"},
        {"s = \"\"\"\\\n \ufefc\"\"\"", "\ufefc"},
        {"s = \"\"\"a \\\n \u3000b\"\"\"", "a b"}, // U+3000 is white space there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string got;
        try {
            TomlTable table = parse_toml(c.text);
            const TomlValue* value = table.find("s");
            got = value != nullptr ? value->string : "(no s)";
        } catch (const TomlSyntaxError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace tarno::platform
