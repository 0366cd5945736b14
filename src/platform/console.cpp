#include "platform/console.hpp"

#include <iostream>

namespace tarno::platform {

// Standard input reaches std::cin already decoded to UTF-8 on every platform (the Windows
// console half installs its own buffer there), so one reader serves both.
std::optional<std::string> read_line()
{
    console_out().flush();
    std::string line;
    if (!std::getline(std::cin, line) && line.empty()) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace tarno::platform
