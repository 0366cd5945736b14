#include "paths/detect.hpp"

#include "console/ledger.hpp"

namespace tarno {

PathRecord find_paths()
{
    ledger.heading("Attempting to find paths.");
    return {};
}

} // namespace tarno
