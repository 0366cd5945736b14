/*
 * Checks how a typed answer is matched: is_yes against the letter y, is_word against a word that
 * is given here in lower case. Neither trims the answer, so a blank makes it fail, as does a
 * leftover carriage return for is_yes.
 */
#include "console/prompt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarno {
namespace {

TEST(Answers, OnlyYInEitherCaseIsYes)
{
    struct Case {
        std::optional<std::string> answer;
        bool yes;
    };
    const Case cases[] = {
        {"y", true},
        {"Y", true},
        {"yes", false},
        {"n", false},
        {"", false},
        {" y", false},
        {"y ", false},
        {"y\r", false},
        {"\xEF\xBC\xB9", false}, // a full-width Y lower-cases to a full-width y
        {std::nullopt, false},   // the end of input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? "'" + *c.answer + "'" : std::string("(end of input)"));
        EXPECT_EQ(is_yes(c.answer), c.yes);
    }
}

TEST(Answers, WordsMatchWithoutRegardToLetterCase)
{
    struct Case {
        const char* answer;
        const char* word;
        bool matches;
    };
    // Letter case is ignored, but the whole answer must match: cance is too short, qq too long,
    // and the blank after cancel counts.
    const Case cases[] = {
        {"cancel", "cancel", true}, {"CaNcEl", "cancel", true}, {"cancel ", "cancel", false},
        {"cance", "cancel", false}, {"q", "q", true},           {"Q", "q", true},
        {"qq", "q", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " as " + c.word);
        EXPECT_EQ(is_word(std::string(c.answer), c.word), c.matches);
    }
}

} // namespace
} // namespace tarno
