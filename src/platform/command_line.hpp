// Windows command lines: quoting arguments so that the C runtime splits them back.
#pragma once

#include <string>
#include <vector>

namespace tarno::platform {

// One argument in the form that the Microsoft C runtime and CommandLineToArgvW split back into
// the same text: unchanged when it is not empty and holds no blank, tab, line feed, vertical
// tab or quote; otherwise in quotes, each quote inside escaped with a backslash and every run of
// backslashes that ends at a quote (or at the closing quote) doubled.
std::string quote_windows_argument(const std::string& arg);

// The command line that starts program with args: the program's path in quotes (Windows reads
// the program name up to the next quote, without escapes), then each argument quoted as above,
// separated by single blanks. UTF-8 in, UTF-8 out.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

} // namespace tarno::platform
