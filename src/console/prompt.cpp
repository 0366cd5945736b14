#include "console/prompt.hpp"

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace tarno {

std::optional<std::string> ask(std::string_view prompt)
{
    // A prompt may carry what a server or an archive sent (a tag, a dependency's name).
    platform::console_out() << platform::replace_control_characters(prompt);
    return platform::read_line();
}

bool is_word(const std::optional<std::string>& answer, std::string_view word)
{
    // Lower-casing never gives fewer code points than it was given, and a code point takes at
    // most four bytes.
    return answer && answer->size() <= 4 * word.size() && platform::to_lower(*answer) == word;
}

bool is_yes(const std::optional<std::string>& answer)
{
    return is_word(answer, "y");
}

namespace {

// Set once, before a command runs; absent: the questions are asked.
std::optional<bool> automatic_answer;

} // namespace

bool ask_yes_no(std::string_view prompt)
{
    if (automatic_answer) {
        return *automatic_answer;
    }
    return is_yes(ask(prompt));
}

void answer_every_question(bool yes)
{
    automatic_answer = yes;
}

} // namespace tarno
