// The command line: `tarno <command> ...` for scripts, beside the menu of `tarno` alone.
#pragma once

#include <string>
#include <vector>

namespace tarno {

// Runs the command that the arguments (without the program's name) give. Returns the exit
// status: 0 when it did what was asked, 1 when it showed an error line, 2 for wrong usage
// (the usage line on standard error), 3 when `check` found an update.
int run_command_line(const std::vector<std::string>& args);

} // namespace tarno
