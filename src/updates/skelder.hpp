#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarno {

// First installation of the mod loader into "Skelder" under the working folder. Returns
// (loader folder, version tag), each absent when not reached.
std::pair<std::optional<std::string>, std::optional<std::string>>
install_skelder(const std::optional<std::string>& manifest_path,
                const std::optional<std::string>& game_path);

// Extracts the latest loader release over the given folder. Returns the installed tag; absent
// when the update failed.
std::optional<std::string> update_skelder(const std::optional<std::string>& mod_loader_path);

} // namespace tarno
