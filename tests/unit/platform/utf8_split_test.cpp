/*
 * Checks how many bytes at the end of a chunk must wait for the next one: a table of byte strings
 * runs through incomplete_utf8_tail, which gives the length of a cut-off UTF-8 sequence, or 0 when
 * the tail is complete or can never become valid.
 */
#include "platform/utf8_split.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarno::platform {
namespace {

TEST(Utf8Split, OnlyTheBeginningOfACutSequenceIsHeldBack)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t expected;
    };
    const Case cases[] = {
        {"nothing", "", 0},
        {"ASCII", "menu\n", 0},
        {"whole two-byte", "\xC3\xA9", 0},
        {"whole three-byte", "x\xE2\x94\x80", 0},
        {"whole four-byte", "\xF0\x9F\x9A\x80", 0},
        {"two-byte, lead only", "caf\xC3", 1},
        {"three-byte, lead only", "\xE2", 1},
        {"three-byte, one missing", "ab\xE2\x94", 2},
        {"four-byte, one missing", "\xF0\x9F\x9A", 3},
        {"four-byte, two missing", "\xF0\x9F", 2},
        {"cut after a whole one", "\xC3\xA9\xE2\x94", 2},
        // Bytes that nothing can complete are passed on, to be shown as replacement characters.
        {"stray continuation", "a\x80", 0},
        {"four continuations", "\x80\x80\x80\x80", 0},
        {"continuations after a whole sequence", "\xC3\xA9\x80\x80", 0},
        {"invalid lead", "a\xF8", 0},
        {"too many continuations for the lead", "\xC3\xA9\xA9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "ab\xE2\x94" gives 2: E2 announces three bytes and two have come, while the "ab" before
        // them does not count.
        EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.expected);
    }
}

} // namespace
} // namespace tarno::platform
