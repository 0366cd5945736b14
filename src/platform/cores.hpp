// The number of processors this process may use.
#pragma once

namespace tarno::platform {

// How many processors this process may run on (its affinity, not the machine's count); at
// least 1.
unsigned usable_cores();

} // namespace tarno::platform
