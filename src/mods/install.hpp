// Installation of the archives staged in ModSetup into Content, all or nothing each.
#pragma once

#include "platform/zip.hpp"

#include <optional>
#include <string>

namespace tarno {

class ReadCache;

// Extracts every ".zip" staged in "ModSetup" into the game's "Content", deletes each one
// after its extraction, and rebuilds the manifest once.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path);
// The same within a menu action, the rebuild reading through its cache.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache);

// The start of the name of the work folder that an archive is extracted into before its entries
// move into place; the listing of mods skips it.
std::string install_work_prefix();

// Installs every entry of the archive below target all or nothing (ZipArchive::install_into
// with install_work_prefix()), with the extraction's progress line on a terminal.
platform::ExtractResult install_archive_into(platform::ZipArchive& archive,
                                             const std::filesystem::path& target);

// One info line for each link entry that an extraction skipped.
void report_skipped_links(const platform::ExtractResult& result);

} // namespace tarno
