// The stored paths in config.toml: the Path record, its keys, load_paths and save_paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

inline constexpr std::string_view KEY_MANIFEST_PATH = "ManifestPath";
inline constexpr std::string_view KEY_GAME_PATH = "GamePath";
inline constexpr std::string_view KEY_MOD_LOADER_PATH = "ModLoaderPath";
inline constexpr std::string_view KEY_MOD_LOADER_VERSION = "ModLoaderVersion";
inline constexpr std::string_view KEY_DEPENDENCY_ALLOW_LIST = "DependencyAllowList";

// The five stored values. Absent and empty both mean "not set".
struct PathRecord {
    std::optional<std::string> manifest_path;
    std::optional<std::string> game_path;
    std::optional<std::string> mod_loader_path;
    std::optional<std::string> mod_loader_version;
    std::optional<std::vector<std::string>> allowlist;
};

bool is_set(const std::optional<std::string>& value);
bool is_set(const std::optional<std::vector<std::string>>& value);

// Writes the six-line first-run file to CONFIG_FILE (CR LF line ends, no final line end).
// Throws std::runtime_error on failure.
void write_config_template();

// The stored record; reports a missing or unreadable file and then gives nothing set.
// The allow list is always present (empty when not stored). The file is read as UTF-8, or as
// UTF-16 when it begins with that byte-order mark.
PathRecord load_paths();

// Merges the given values over the stored ones (absent or empty keeps the stored value) and
// rewrites the file in UTF-8: `[paths]` with the five keys in their order, then every other key
// of `paths`, and every other key and table of the file, in file order (top-level keys before
// `[paths]`, as TOML needs them; comments and notation are not kept). Reports its outcome;
// false when the file could not be read or written, in which case it is left untouched.
bool save_paths(const PathRecord& record);

} // namespace tarno
