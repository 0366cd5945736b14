/*
 * Checks the VDF parser by turning its entry tree back into one line of text and comparing that
 * with the expected line. Refused input becomes the word "error", so good and bad files share one
 * table. Separate tests cover the nesting limit and the key lookup on a block.
 */
#include "paths/vdf.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarno {
namespace {

// The entries in one line: key=text for a value, key{...} for a block; "error" when refused.
std::string dump(const std::vector<VdfEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) {
            text += ' ';
        }
        // Blocks recurse, so a block "a" holding b=1 and c=2 comes out as a{b=1 c=2}. Keys and
        // texts are written unescaped, which lets the table show exactly which characters the
        // parser produced.
        text += entry.key + (entry.is_block ? "{" + dump(entry.entries) + "}" : "=" + entry.text);
    }
    return text;
}

std::string parsed(const std::string& text)
{
    // Only std::runtime_error counts as a refusal; anything else escapes and fails the test.
    try {
        return dump(parse_vdf(text));
    } catch (const std::runtime_error&) {
        return "error";
    }
}

TEST(VdfTest, ReadsTokensBlocksAndComments)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // An empty key with an empty value prints as a lone "=", while an empty file prints nothing,
    // so the two stay distinguishable. The cut files must be refused as a whole, not returned up
    // to the cut.
    const std::vector<Case> cases = {
        {"the current library layout",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/deck/.local/share/Steam\"\n"
         "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"29212173\"\n\t\t}\n\t}\n}\n",
         "libraryfolders{0{path=/home/deck/.local/share/Steam apps{228980=29212173}}}"},
        {"the old library layout, CR LF",
         "\"LibraryFolders\"\r\n{\r\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\r\n"
         "\t\"1\"\t\t\"D:\\\\SteamLibrary\"\r\n}\r\n",
         "LibraryFolders{TimeNextStatsReport=1700000000 1=D:\\SteamLibrary}"},
        {"escapes", R"("k" "a\\b\"c\"\nd\te")", "k=a\\b\"c\"\nd\te"},
        {"a backslash before any other letter stays", R"("k" "C:\Games\Steam")",
         "k=C:\\Games\\Steam"},
        {"unquoted tokens end at blanks, quotes and braces",
         "key value\nblock{inner \"x\"}other\"y\"", "key=value block{inner=x} other=y"},
        {"empty keys and values", R"("" "" "a" {})", "= a{}"},
        {"comments, but not inside quotes",
         "// head\n\"a\" \"b\" // tail\n\"c\" \"//not a comment\"//", "a=b c=//not a comment"},
        {"a byte-order mark before the first key", "\xEF\xBB\xBF\"a\" \"b\"", "a=b"},
        {"UTF-8 text as it is", "\"name\" \"Biblioth\xC3\xA8que\"", "name=Biblioth\xC3\xA8que"},
        {"an empty file", "", ""},
        {"nothing but blanks and comments", " \n\t// only a comment", ""},
        {"a file cut inside a block", "\"libraryfolders\" { \"0\" { \"path\" \"D:\\\\S\"", "error"},
        {"a file cut inside quoted text", "\"libraryfolders\" { \"0\" \"D:\\\\Ste", "error"},
        {"a file cut after an escaping backslash", "\"a\" \"b\\", "error"},
        {"a key without a value", "\"a\" \"b\" \"c\"", "error"},
        {"a key without a value inside a block", "\"a\" { \"b\" }  \"c\"", "error"},
        {"a closing brace too many", "\"a\" { } }", "error"},
        {"a block without a key", "{ \"a\" \"b\" }", "error"},
        {"a block where a key belongs", "\"a\" { { } }", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(c.text), c.expected);
    }
}

TEST(VdfTest, RefusesNestingBeyondAnyRealFile)
{
    // Opens all blocks first and closes them together: depth 2 gives "k" { "k" { }}. The braces
    // balance, so depth is the only reason left to refuse the text.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "\"k\" { ";
        }
        return text + std::string(static_cast<std::size_t>(depth), '}');
    };
    EXPECT_NE(parsed(nested(32)), "error");
    // Deep enough to overflow the stack of a reader without a limit.
    EXPECT_EQ(parsed(nested(200000)), "error");
}

TEST(VdfTest, FindsKeysIgnoringLetterCase)
{
    // The lookup works on an entry's children, so the parsed top-level list is put into a block
    // made by hand.
    VdfEntry block;
    block.is_block = true;
    block.entries = parse_vdf(R"("Path" "first" "PATH" "second" "apps" {})");
    // Stops the test here on a null result, before the next line dereferences it.
    ASSERT_NE(block.find("path"), nullptr);
    // Of two keys that differ only in case, the first in file order wins.
    EXPECT_EQ(block.find("path")->text, "first");
    EXPECT_TRUE(block.find("APPS")->is_block);
    // The whole key has to match; a leading part of "Path" is not enough.
    EXPECT_EQ(block.find("pat"), nullptr);
}

} // namespace
} // namespace tarno
