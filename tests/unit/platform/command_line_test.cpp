/*
 * Checks, by tables of input and exact output, how single arguments are quoted and how a whole
 * Windows command line is joined from them. The tests only compare strings and start no process,
 * so they do not need Windows.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarno::platform {
namespace {

TEST(CommandLine, ArgumentsAreQuotedByTheWindowsSplittingRules)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Quotes appear only where needed: for an empty argument, which would otherwise vanish, and
    // for blanks, control whitespace or a quote inside. Backslashes are doubled only in front of a
    // quote, including the closing one that quoting itself adds.
    const Case cases[] = {
        {"", R"("")"},
        {"-windowed", "-windowed"},
        {R"(C:\Games\Orvandel\ORV.exe)", R"(C:\Games\Orvandel\ORV.exe)"}, // no quote: kept
        {R"(a\\b)", R"(a\\b)"},
        {"\\", "\\"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"vertical\vtab", "\"vertical\vtab\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"("a\"b")"}, // a quote alone makes the argument quoted
        {R"(")", R"("\"")"},
        {R"(a\"b)", R"("a\\\"b")"},    // one backslash before a quote: doubled, plus the escape
        {R"(a\\"b)", R"("a\\\\\"b")"}, // two: four, plus the escape
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"}, // would escape the closing quote
        {R"(C:\Mods dir\\)", R"("C:\Mods dir\\\\")"},
        {R"(a\\ b)", R"("a\\ b")"}, // backslashes before anything else stay as they are
        {"Z:\\\u041C\u043E\u0434\u044B \u00E9t\u00E9",
         "\"Z:\\\u041C\u043E\u0434\u044B \u00E9t\u00E9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quote_windows_argument(c.input), c.expected);
    }
}

TEST(CommandLine, ProgramInQuotesThenEachArgument)
{
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no arguments", R"(C:\Games\ORV.exe)", {}, R"("C:\Games\ORV.exe")"},
        {"blank in the program's path",
         R"(C:\Program Files\Skelder\Skelder.exe)",
         {"-launch"},
         R"("C:\Program Files\Skelder\Skelder.exe" -launch)"},
        {"mixed arguments",
         R"(C:\T\UpdateHelper.exe)",
         {"--pid", "42", "C:\\My Mods\\", ""},
         R"("C:\T\UpdateHelper.exe" --pid 42 "C:\My Mods\\" "")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windows_command_line(c.program, c.args), c.expected);
    }
}

} // namespace
} // namespace tarno::platform
