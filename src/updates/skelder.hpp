// The mod loader's installation and update from its latest release.
#pragma once

#include "platform/json.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tarno {

struct ZipAsset {
    std::string name;
    std::string url;
};

// The first asset of a release whose name ends with ".zip", letter case counting; absent when
// there is none. Throws std::runtime_error when the release has no assets list or an asset
// before it has no name, or it has no download address.
std::optional<ZipAsset> find_zip_asset(const platform::JsonView& release);

// Whether the loader archive's final status is a failure: 400 or more. A 3xx that was no
// redirect (304 and the like) ends the transfer too, and what it left is opened as the archive.
bool loader_download_failed(long status);

// First installation of the mod loader into "Skelder" under the working folder. Returns
// (loader folder, version tag), each absent when not reached.
std::pair<std::optional<std::string>, std::optional<std::string>>
install_skelder(const std::optional<std::string>& manifest_path,
                const std::optional<std::string>& game_path);

// Extracts the latest loader release over the given folder. Returns the installed tag; absent
// when the update failed.
std::optional<std::string> update_skelder(const std::optional<std::string>& mod_loader_path);

} // namespace tarno
