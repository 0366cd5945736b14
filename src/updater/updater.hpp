// The updater program: installs a downloaded build over TARNO's folder, all or nothing.
#pragma once

#include "config/names.hpp"
#include "platform/process.hpp"
#include "updater/swap_journal.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// The whole updater: with the extract folder and the program folder as its two arguments, waits
// for `parent` (the TARNO that started it) to end, installs the new build found in the extract
// folder over the program folder, all or nothing, and starts the new TARNO. Returns the
// process's exit status: 0 installed, 1 failed with everything kept, 2 wrong arguments.
int run_updater(const std::vector<std::string>& args, std::optional<platform::ProcessId> parent);

} // namespace tarno
