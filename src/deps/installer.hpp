// Dependency installer: downloads missing dependencies from their links into Content.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

class InstallTarget;
class ReadCache;

// Installs the missing dependencies that the companion files name, asking before optional ones
// and before links off the allow list, which grows in place and is saved. A dependency that an
// earlier download of the call provides (a mod of that name among the folders it installed) is
// not downloaded again. Rebuilds the manifest; the closing line follows only a rebuild that
// succeeded.
// The menu reaches it through check_for_metadata (deps/scan.hpp) in its dependencies mode, which
// reports each mod's missing dependencies and then calls it.
void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist);
// The same within a menu action, reading through its cache.
void install_dependencies(const std::string& game_path,
                          const std::optional<std::string>& manifest_path,
                          std::vector<std::string>& allowlist, ReadCache& cache);

struct DependencyDownload {
    // The installed top folder: the first part of the first extracted entry's path; absent when
    // the installation failed.
    std::optional<std::string> folder;
    // The archive was refused, with its own error line, because it would overwrite something
    // that the target folder holds.
    bool refused = false;
    // Every top-level name that the installation wrote, in entry order.
    std::vector<std::string> top_level;
};

// Downloads a ZIP archive to a temporary file and installs it into the target folder, all or
// nothing, unless one of its top-level names exists there already (dep_name names it in that
// error line) or, with sha256 given (64 hexadecimal digits), its SHA-256 differs from it. The
// target is the installer call's: it keeps what it knows of the folder between downloads.
DependencyDownload install_mod_from_link(const std::string& download_url, InstallTarget& target,
                                         const std::string& dep_name,
                                         const std::optional<std::string>& sha256 = std::nullopt);

} // namespace tarno
