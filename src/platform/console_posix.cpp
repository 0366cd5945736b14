#include "platform/console.hpp"

#include <unistd.h>

#include <iostream>

namespace tarno::platform {

void setup_console()
{
    // Terminals here take UTF-8 and colour sequences as they are.
}

bool output_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::ostream& console_out()
{
    return std::cout;
}

} // namespace tarno::platform
