/*
 * Counts the set bits of the process's affinity mask, and falls back on the standard library's
 * hint.
 */
#include "platform/cores.hpp"

#include <windows.h>

#include <bit>
#include <thread>

namespace tarno::platform {

unsigned usable_cores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask is also 0 for a process with threads in several processor groups.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

} // namespace tarno::platform
