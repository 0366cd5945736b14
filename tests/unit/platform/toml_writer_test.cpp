/*
 * Checks the TOML writer from two sides. Documents are parsed, written and parsed again, and both
 * tables are compared as text built by the canonical functions, which ignore the order of keys. A
 * second table of cases then fixes the exact output. Both go through parse_toml, so a case also
 * depends on the parser.
 */
#include "platform/toml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace tarno::platform {
namespace {

// Declared ahead because the two overloads call each other: a table holds values, and a value can
// be a table.
std::string canonical(const TomlValue& value);

// A table's members sorted by key, so that documents compare by content alone.
std::string canonical(const TomlTable& table)
{
    std::vector<std::string> members;
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        // The length in front keeps keys apart from what follows: key "a" starts "1:a=", and a key
        // that itself contains "=" or ";" cannot pass for another member. Keys and values are
        // parallel lists, so index i belongs to both.
        members.push_back(std::to_string(table.keys[i].size()) + ":" + table.keys[i] + "=" +
                          canonical(table.values[i]));
    }
    std::sort(members.begin(), members.end());
    std::string out = "{";
    for (const auto& member : members) {
        out += member + ";";
    }
    return out + "}";
}

std::string canonical(const TomlValue& value)
{
    std::ostringstream out;
    // The kind comes first, so that the integer 1 and the float 1.0 never compare equal.
    out << static_cast<int>(value.kind) << ":";
    switch (value.kind) {
    case TomlKind::String:
        out << value.string.size() << ":" << value.string;
        break;
    case TomlKind::Integer:
        out << value.integer;
        break;
    case TomlKind::Float:
        // Hexadecimal notation loses no digits and keeps -0.0 apart from 0.0. As text, nan also
        // equals nan, which a comparison of the numbers would deny.
        out << std::hexfloat << value.floating;
        break;
    case TomlKind::Boolean:
        out << value.boolean;
        break;
    case TomlKind::DateTime:
    case TomlKind::Date:
    case TomlKind::Time:
        out << value.notation;
        break;
    case TomlKind::Array:
        out << "[";
        // Elements stay in their order, which is part of an array's content, unlike the order of a
        // table's keys.
        for (const auto& element : value.array) {
            out << canonical(element) << ",";
        }
        out << "]";
        break;
    case TomlKind::Table:
        out << canonical(value.table);
        break;
    }
    return out.str();
}

TEST(TomlWriter, WhatIsWrittenReadsBackTheSame)
{
    // The cases gather values at the edges of their types: both ends of the 64-bit integers, the
    // smallest and largest double, an empty key and tables nested in arrays.
    const struct {
        const char* name;
        const char* document;
    } cases[] = {
        {"empty", ""},
        {"keys that need quotes",
         "\"a b\" = 1\n\"\" = 2\n\"\xC3\xA9\" = 3\nbare-key_1 = 4\n\"a.b\" = 5\n'q\"' = 6\n"},
        {"strings",
         "s = \"q \\\" b \\\\ t \\t n \\n c \\u0001 d \\u007f \xC3\xA9 \xF0\x9F\x98\x80\"\n"
         "l = 'C:\\dir'\nm = '''\nline 1\nline 2'''\n"},
        {"integers", "i = -9223372036854775808\nj = 9223372036854775807\nh = 0xff\nb = 0b101\n"},
        {"floats", "f = [0.1, 1e300, -0.0, 0.0, inf, -inf, nan, 5e-324, 1.7976931348623157e308, "
                   "100.0, 1e16, 123456.789e-3, 3.141592653589793238]\n"},
        {"dates and times", "o = 1979-05-27T07:32:00.999999-07:00\nz = 1979-05-27 07:32:00Z\n"
                            "l = 1979-05-27T07:32:00\nd = 1979-05-27\nt = 07:32:00.5\n"},
        {"sections in any order", "[a.b.c]\nx = 1\n[a]\ny = 2\n[a.d]\n[e]\n"},
        {"arrays of tables with their own tables",
         "[[p]]\nn = 1\n[p.q]\nm = 1\n[[p.r]]\nk = 1\n[[p.r]]\n[[p]]\nn = 2\n"},
        {"dotted keys and inline tables",
         "a.b.c = 1\nt = { x.y = 1, z = [{ w = 1 }, []], e = {} }\n[s]\nd.e = 2\nf = 3\n"},
        {"mixed arrays", "m = [1, \"a\", [2, [3]], { k = true }, 1979-05-27]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TomlTable original = parse_toml(c.document);
        const std::string written = toml_document(original);
        SCOPED_TRACE(written);
        const TomlTable again = parse_toml(written);
        // The original text is not compared, since spelling may change: 0xff and 255 are the same
        // integer.
        EXPECT_EQ(canonical(again), canonical(original));
        // Members keep their order, so writing what was read back gives the same bytes.
        EXPECT_EQ(toml_document(again), written);
    }
}

TEST(TomlWriter, WritesOneLineKeysThenSectionsInFileOrder)
{
    // Plain keys come before sections, since a line after "[s]" would belong to s; hence k
    // precedes the dotted s.t. Each section follows a blank line, even at the top. The table a has
    // no keys of its own and gets no header, while the empty z keeps its one.
    const struct {
        const char* document;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"b = 0.1\na = 1e300\nc = 100.0\nd = -0.0\ne = nan\n",
         "b = 0.1\na = 1e+300\nc = 100.0\nd = -0.0\ne = nan\n"},
        {"\"a b\" = { y = [], x = {} }\n", "\"a b\" = { y = [], x = {} }\n"},
        {"[z]\n[a.b]\nx = 1\n[[a.c]]\n", "\n[z]\n\n[a.b]\nx = 1\n\n[[a.c]]\n"},
        {"s.t = 1\nk = 2\n", "k = 2\n\n[s]\nt = 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(toml_document(parse_toml(c.document)), c.expected);
    }
}

} // namespace
} // namespace tarno::platform
