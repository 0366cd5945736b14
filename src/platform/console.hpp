// The console: UTF-8 and colour set-up, standard output, and reading input lines.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace tarno::platform {

// Prepares the console for UTF-8 text and colour sequences; does nothing where no console is.
void setup_console();

// Gives the console back the code pages and mode it had before setup_console.
void restore_console();

// The stream that reaches standard output unchanged, UTF-8 and colour sequences included.
std::ostream& console_out();

// The same for standard error, where usage messages go.
std::ostream& console_err();

// Whether standard output is a terminal (a console on Windows), not a pipe or a file.
bool output_is_terminal();

// One line of standard input without its line end (LF or CR LF); absent at the end of input.
// Flushes console_out() first, so that a prompt is visible before the wait.
std::optional<std::string> read_line();

} // namespace tarno::platform
