/*
 * Compares the exact bytes a Ledger writes to a string stream, colour sequences included. Tests
 * that cover many line kinds pass captureless lambdas to printed(), which gives each a new ledger
 * and returns its output; the others mostly drive a ledger directly. The expected texts keep two
 * layers apart: the sequences the ledger adds go out raw, while control characters in the caller's
 * text come out as visible escapes.
 */
#include "console/ledger.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tarno {
namespace {

// The rule above and below a header: the same box-drawing character 60 times, built by a lambda
// that is called on the spot.
const std::string LINE = [] {
    std::string line;
    for (int i = 0; i < 60; ++i) {
        line += "\u2500";
    }
    return line;
}();

std::string printed(void (*print)(Ledger&))
{
    std::ostringstream out;
    Ledger ledger(out);
    print(ledger);
    return out.str();
}

TEST(Ledger, LineForms)
{
    struct Case {
        const char* name;
        void (*print)(Ledger&);
        std::string expected;
    };
    // An empty error still prints its label and an empty block prints (none), so neither leaves a
    // blank line.
    const Case cases[] = {
        {"header", [](Ledger& l) { l.header("Title"); },
         "\x1b[96m" + LINE + "\n\x1b[1m\x1b[96m  Title\x1b[0m\n\x1b[96m" + LINE + "\x1b[0m\n"},
        {"heading", [](Ledger& l) { l.heading("Installed Mods"); },
         "\n\x1b[1m\x1b[93mInstalled Mods\x1b[0m\n"},
        {"info", [](Ledger& l) { l.info("hello"); }, "\x1b[96m  hello\x1b[0m\n"},
        {"success", [](Ledger& l) { l.success("done"); }, "\x1b[92m  OK    : done\x1b[0m\n"},
        {"error", [](Ledger& l) { l.error("bad"); }, "\x1b[91m  ERROR : bad\x1b[0m\n"},
        {"empty error", [](Ledger& l) { l.error(""); }, "\x1b[91m  ERROR : \x1b[0m\n"},
        {"warning", [](Ledger& l) { l.warning("careful"); }, "\x1b[93m  WARN  : careful\x1b[0m\n"},
        {"empty block", [](Ledger& l) { l.block({}); }, "  (none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.print), c.expected);
    }
}

TEST(Ledger, WithoutColourTheLinesAreTheSameWithoutTheirSequences)
{
    void (*const prints[])(Ledger&) = {
        [](Ledger& l) { l.header("Title"); },     [](Ledger& l) { l.heading("Mods"); },
        [](Ledger& l) { l.info("hello"); },       [](Ledger& l) { l.success("done"); },
        [](Ledger& l) { l.error(""); },           [](Ledger& l) { l.warning("careful"); },
        [](Ledger& l) { l.block({{"k", "v"}}); },
    };
    for (auto print : prints) {
        // The coloured output minus its sequences is the expectation, so no second set of literals
        // is needed. A new colour has to join the list below, or its sequence stays in the
        // expected text.
        std::string expected = printed(print);
        for (const char* sequence :
             {"\x1b[0m", "\x1b[96m", "\x1b[92m", "\x1b[91m", "\x1b[93m", "\x1b[1m"}) {
            for (auto at = expected.find(sequence); at != std::string::npos;
                 at = expected.find(sequence)) {
                expected.erase(at, std::string_view(sequence).size());
            }
        }
        std::ostringstream out;
        Ledger plain(out);
        plain.set_colour(false);
        print(plain);
        EXPECT_EQ(out.str(), expected);
        EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    }
}

TEST(Ledger, BlockPadsKeysToTheWidestInCodePoints)
{
    std::ostringstream out;
    Ledger ledger(out);
    BlockEntries entries;
    // Ten entries make the widest key two characters long, so 1 to 9 get one blank of padding and
    // 10 gets none.
    for (int i = 1; i <= 10; ++i) {
        entries.emplace_back(std::to_string(i), "v" + std::to_string(i));
    }
    ledger.block(entries);
    std::string text = out.str();
    EXPECT_EQ(text.substr(0, 10), "  1  : v1\n");
    EXPECT_NE(text.find("  9  : v9\n  10 : v10\n"), std::string::npos);

    std::ostringstream wide;
    Ledger ledger2(wide);
    // The accented key has 3 code points but 5 bytes in UTF-8. Counted in code points it gets one
    // blank to match abcd; counted in bytes, abcd would be padded instead.
    ledger2.block({{"\u00e9t\u00e9", std::string("x")}, {"abcd", std::string("y")}});
    EXPECT_EQ(wide.str(), "  \u00e9t\u00e9  : x\n  abcd : y\n");
}

TEST(Ledger, BlockShowsListsInBracketForm)
{
    std::ostringstream out;
    Ledger ledger(out);
    ledger.block({{"Required", std::vector<std::string>{"A", "B"}},
                  {"Optional", std::vector<std::string>{}}});
    EXPECT_EQ(out.str(), "  Required : ['A', 'B']\n  Optional : []\n");
}

TEST(Ledger, BracketFormEscapesQuotesBackslashesAndControls)
{
    // One literal is split because a hex escape takes in the hex digits after it, and the 2 is
    // one. C2 9B is U+009B in UTF-8 and is shown by its number; FF is not valid UTF-8 and becomes
    // EF BF BD, the replacement character U+FFFD.
    EXPECT_EQ(bracket_form({"it's", "a\\b", "x\ny", "\x01",
                            "\xC2\x9B"
                            "2J",
                            "\xFF"}),
              "['it\\'s', 'a\\\\b', 'x\\ny', '\\x01', '\\u009b2J', '\xEF\xBF\xBD']");
}

// What a server or an archive sent never steers the terminal, whichever line carries it; only
// the ledger's own colour sequences go out raw.
TEST(Ledger, ControlCharactersOfEveryTextAreReplaced)
{
    const std::string hostile = "v1\x1b[2J\x1b]0;owned\x07\r\n\xC2\x9B"
                                "31m";
    // The single-line forms escape CR and LF too, so a text cannot start a line of its own.
    const std::string shown = "v1\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0a\\u009b31m";
    std::ostringstream out;
    Ledger ledger(out);
    ledger.header(hostile);
    ledger.heading(hostile);
    ledger.info(hostile);
    ledger.success(hostile);
    ledger.error(hostile);
    ledger.warning(hostile);
    // Sends the text through three routes. As a key it is escaped like the single lines, as a
    // plain value it keeps LF but not CR, and as a list item both take the short escapes of the
    // bracket form.
    ledger.block({{hostile, hostile}, {"k", std::vector<std::string>{hostile}}});
    // The key k is padded to the length of the escaped key, not the raw one. The escaped text is
    // plain ASCII, so its size in bytes equals its code points.
    const std::string expected =
        "\x1b[96m" + LINE + "\n\x1b[1m\x1b[96m  " + shown + "\x1b[0m\n\x1b[96m" + LINE +
        "\x1b[0m\n" + "\n\x1b[1m\x1b[93m" + shown + "\x1b[0m\n" + "\x1b[96m  " + shown +
        "\x1b[0m\n" + "\x1b[92m  OK    : " + shown + "\x1b[0m\n" + "\x1b[91m  ERROR : " + shown +
        "\x1b[0m\n" + "\x1b[93m  WARN  : " + shown + "\x1b[0m\n" +
        // A block's text value keeps its line ends, and its keys line up as shown.
        "  " + shown + " : v1\\x1b[2J\\x1b]0;owned\\x07\\x0d\n\\u009b31m\n" + "  k" +
        std::string(shown.size() - 1, ' ') +
        " : ['v1\\x1b[2J\\x1b]0;owned\\x07\\r\\n\\u009b31m']\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(Ledger, AnInfoLineMaySpanSeveralLines)
{
    std::ostringstream out;
    Ledger ledger(out);
    // One pair of colour sequences spans both lines. The first gets the ledger's indent of two
    // blanks, while the second brings its own.
    ledger.info_lines({"Tried:", "  Game EXE: C:\\x\x1b"});
    EXPECT_EQ(out.str(), "\x1b[96m  Tried:\n  Game EXE: C:\\x\\x1b\x1b[0m\n");
}

} // namespace
} // namespace tarno
