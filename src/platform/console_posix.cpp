#include "platform/console.hpp"

#include <iostream>

namespace tarno::platform {

void setup_console()
{
    // Terminals here take UTF-8 and colour sequences as they are.
}

void restore_console() {}

std::ostream& console_out()
{
    return std::cout;
}

} // namespace tarno::platform
