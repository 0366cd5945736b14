// check_for_metadata: shows the mods' metadata, or finds and installs missing dependencies.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

class ReadCache;

// Shows the metadata of every mod folder's companion file.
void check_for_metadata(const std::string& game_path);

// Goes through the companion file of every mod folder, reports its missing dependencies and runs
// the dependency installer for them; the allow list may grow (and is then saved). This is how
// "2. Install mods" installs dependencies: see install_dependencies (deps/installer.hpp). Reads
// through the menu action's cache.
void check_for_metadata(const std::optional<std::string>& manifest, const std::string& game_path,
                        std::vector<std::string>& allowlist, ReadCache& cache);

} // namespace tarno
