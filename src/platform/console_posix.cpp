#include "platform/console.hpp"

#include <iostream>

namespace tarno::platform {

void setup_console()
{
    // Terminals here take UTF-8 and colour sequences as they are.
}

std::ostream& console_out()
{
    return std::cout;
}

std::optional<std::string> read_line()
{
    std::cout.flush();
    std::string line;
    if (!std::getline(std::cin, line)) {
        if (line.empty()) {
            return std::nullopt;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace tarno::platform
