/*
 * Checks how parsed TOML is turned into text for display: key names, values, rows and type names.
 * Small documents go through the real parser and value_of picks out the value under v, so the
 * results depend on the reader's types as well as on the display functions. The row test hands
 * over a whole table, because order and clashing keys show only there.
 */
#include "deps/metadata.hpp"

#include "deps/companion.hpp"
#include "platform/toml.hpp"

#include <gtest/gtest.h>

namespace tarno {
namespace {

// The value of `v` in a one-line document.
platform::TomlValue value_of(const std::string& document)
{
    platform::TomlTable table = platform::parse_toml(document);
    const platform::TomlValue* value = table.find("v");
    if (value == nullptr) {
        throw std::runtime_error("no key v in: " + document);
    }
    // Copied out, since value points into table, which is destroyed on return.
    return *value;
}

TEST(MetadataView, KeysLoseUnderscoresAndAreTitleCased)
{
    struct Case {
        const char* key;
        const char* expected;
    };
    // An underscore becomes one space, without trimming or merging, and a letter starts a word
    // after anything that is not a letter: x2y gives X2Y. A capital inside a word is lowered,
    // which turns U+0130 into i plus U+0307 in the last but one case.
    const Case cases[] = {
        {"mod_version", "Mod Version"},
        {"MOD_NAME", "Mod Name"},
        {"x2y", "X2Y"},
        {"o'neil", "O'Neil"},
        {"_lead__twice_", " Lead  Twice "},
        {"author-name", "Author-Name"},
        // Full mappings, which differ from the simple one-letter ones.
        {"\u00DFig_\uFB01sh", "Ssig Fish"},
        {"\u01C6ungla_\u01C4", "\u01C5ungla \u01C5"},
        {"mod_\u0130D", "Mod \u0130d"},
        {"x\u0130", "Xi\u0307"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(display_key(c.key), c.expected);
    }
}

TEST(MetadataView, ValuesShowAsText)
{
    struct Case {
        const char* document;
        const char* expected;
    };
    // Text stands bare at the top level but gets single quotes and escapes inside a list or table.
    // Integers are shown by value, not spelling, so 0x1F gives 31, while 1.0 stays recognisable as
    // a float.
    const Case cases[] = {
        {"v = 'plain'", "plain"},
        {"v = \"two\\nlines\\r\\n\"", "two\nlines\r\n"},
        {"v = \"it's\"", "it's"},
        {"v = 42", "42"},
        {"v = -7", "-7"},
        {"v = 0x1F", "31"},
        {"v = true", "True"},
        {"v = false", "False"},
        {"v = 3.14", "3.14"},
        {"v = 1.0", "1.0"},
        {"v = 1e20", "1e+20"},
        {"v = -0.0", "-0.0"},
        {"v = inf", "inf"},
        {"v = -inf", "-inf"},
        {"v = nan", "nan"},
        {"v = 1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
        {"v = 1979-05-27T00:32:00.5-07:00", "1979-05-27T00:32:00.5-07:00"},
        {"v = 1979-05-27T07:32:00", "1979-05-27T07:32:00"},
        {"v = 1979-05-27", "1979-05-27"},
        {"v = 07:32:00", "07:32:00"},
        {"v = []", "[]"},
        {"v = ['a', 'b']", "['a', 'b']"},
        {"v = [1, true, 'x', 2.5]", "[1, True, 'x', 2.5]"},
        {"v = [\"it's\", 'back\\slash']", "['it\\'s', 'back\\\\slash']"},
        {"v = [[1, 2], []]", "[[1, 2], []]"},
        {"v = [{ name = 'A' }, { name = 'B', n = 2 }]", "[{name: 'A'}, {name: 'B', n: 2}]"},
        {"v = { zeta = 1, alpha = 'x' }", "{zeta: 1, alpha: 'x'}"},
        {"v = {}", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(display_value(value_of(c.document)), c.expected);
    }
}

TEST(MetadataView, RowsKeepFileOrderAndRepeatedKeysTheirFirstPlace)
{
    // TOML keys are case-sensitive, so the three spellings are separate keys to the parser and
    // meet only as Mod Name. The row stays second, where mod_name put it, and ends with the last
    // value, third.
    platform::TomlTable metadata = platform::parse_toml("zeta = 1\n"
                                                        "mod_name = 'first'\n"
                                                        "alpha = true\n"
                                                        "MOD_NAME = 'second'\n"
                                                        "Mod_Name = 'third'\n");
    BlockEntries expected = {
        {"Zeta", std::string("1")},
        {"Mod Name", std::string("third")},
        {"Alpha", std::string("True")},
    };
    EXPECT_EQ(metadata_entries(metadata), expected);
    EXPECT_EQ(metadata_entries(platform::TomlTable{}), BlockEntries{});
}

TEST(MetadataView, KindNamesFollowTheReadersType)
{
    struct Case {
        const char* document;
        const char* expected;
    };
    // A date with a time is datetime with or without an offset. The last two documents define v
    // through a header instead of an assignment.
    const Case cases[] = {
        {"v = 'x'", "str"},
        {"v = 1", "int"},
        {"v = 1.5", "float"},
        {"v = nan", "float"},
        {"v = false", "bool"},
        {"v = 1979-05-27T07:32:00+01:00", "datetime"},
        {"v = 1979-05-27T07:32:00", "datetime"},
        {"v = 1979-05-27", "date"},
        {"v = 07:32:00", "time"},
        {"v = []", "list"},
        {"[[v]]\na = 1\n[[v]]\na = 2", "list"},
        {"[v]\na = 1", "table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(kind_name(value_of(c.document)), c.expected);
    }
}

} // namespace
} // namespace tarno
