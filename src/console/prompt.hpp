#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno {

// Prints the prompt plainly, without a line end, and reads one answer line without its line
// end and untrimmed. Absent when standard input has ended.
std::optional<std::string> ask(std::string_view prompt);

// A yes/no answer: only "y" in either case means yes; the end of input means no.
bool is_yes(const std::optional<std::string>& answer);
bool ask_yes_no(std::string_view prompt);

} // namespace tarno
