#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

class ReadCache;

// Installs the missing dependencies that the companion files name, asking before optional ones
// and before links off the allow list, which grows in place and is saved. Rebuilds the manifest.
void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist);
// The same within a menu action, reading through its cache.
void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist, ReadCache& cache);

// Downloads a ZIP archive and extracts it below extract_dir. Returns the archive's top folder
// name; absent when the installation failed.
std::optional<std::string> install_mod_from_link(const std::string& download_url,
                                                 const std::string& extract_dir);

} // namespace tarno
