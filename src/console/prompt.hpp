// Prompts: the one place that reads the user's answers, and the yes/no rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno {

// Prints the prompt plainly, without a line end, and reads one answer line without its line
// end and untrimmed. Absent when standard input has ended.
std::optional<std::string> ask(std::string_view prompt);

// Whether the answer, lower-cased, is word (a lower-case word such as "cancel"). An answer too
// long to be the word is not lower-cased at all, so a pasted line of any length costs nothing.
bool is_word(const std::optional<std::string>& answer, std::string_view word);

// A yes/no answer: only "y" in either case means yes; the end of input means no.
bool is_yes(const std::optional<std::string>& answer);
bool ask_yes_no(std::string_view prompt);

// For scripts: from now on every yes/no question takes this answer without being shown or read.
void answer_every_question(bool yes);

} // namespace tarno
