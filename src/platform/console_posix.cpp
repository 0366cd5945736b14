#include "platform/console.hpp"

#include <unistd.h>

#include <iostream>

namespace tarno::platform {

void setup_console()
{
    // Terminals here take UTF-8 and colour sequences as they are. Nothing here mixes C stdio
    // with the streams: unsynchronised, std::cin reads in blocks rather than a character at a
    // time, which a pasted line of many megabytes makes felt.
    std::ios::sync_with_stdio(false);
}

void restore_console() {}

bool output_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::ostream& console_out()
{
    return std::cout;
}

std::ostream& console_err()
{
    return std::cerr;
}

} // namespace tarno::platform
