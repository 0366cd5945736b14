#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

class ReadCache;

enum class ScanMode { Metadata, Dependencies };

// Goes through the companion file of every mod folder: shows its metadata, or reports its
// missing dependencies and runs the dependency installer for them. Only the dependencies mode
// uses (and may grow) the allow list.
void check_for_metadata(const std::optional<std::string>& manifest, const std::string& game_path,
                        std::vector<std::string>& allowlist, ScanMode mode = ScanMode::Metadata);
// The same within a menu action, reading through its cache.
void check_for_metadata(const std::optional<std::string>& manifest, const std::string& game_path,
                        std::vector<std::string>& allowlist, ScanMode mode, ReadCache& cache);

} // namespace tarno
