/*
 * Counts the processors in the calling thread's affinity mask, and falls back on the standard
 * library's hint.
 */
#include "platform/cores.hpp"

#include <sched.h>

#include <thread>

namespace tarno::platform {

unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // The hint is 0 when the count is unknown.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

} // namespace tarno::platform
