// Command-line parsing through CLI11: a table of commands in, the chosen one and its values out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {

// A positional argument of a command: one value, or with many every value that follows.
struct ArgumentSpec {
    std::string name;
    std::string help;
    bool many = false;
    bool required = true;
};

// An on/off option such as "--json".
struct FlagSpec {
    std::string name;
    std::string help;
};

// One command: its words ({"profile", "save"}), what it does, its flags and arguments. A row
// whose words begin other rows' words is a group: it needs one of them after it.
struct CommandSpec {
    std::vector<std::string> words;
    std::string help;
    std::vector<FlagSpec> flags;
    std::vector<ArgumentSpec> arguments;
};

struct ParsedCommand {
    std::size_t command = 0;                      // the row of the table
    std::vector<std::string> flags;               // the flags given, by name
    std::vector<std::vector<std::string>> values; // one list for each ArgumentSpec, in order

    bool flag(std::string_view name) const;
};

struct ParseOutcome {
    enum class Kind { Run, Help, Usage };
    Kind kind = Kind::Usage;
    ParsedCommand parsed; // Run
    std::string text;     // Help: the help text for standard output; Usage: the lines for
                          // standard error
};

// Parses the program's arguments (without its name) against the table. An unknown command or
// option, a missing or extra value gives Usage with the parser's own message and a pointer to
// --help; "--help" anywhere gives Help for the command it follows.
ParseOutcome parse_arguments(std::string_view program, std::string_view description,
                             const std::vector<CommandSpec>& commands,
                             const std::vector<std::string>& args);

} // namespace tarno::platform
