// Installation of the archives staged in ModSetup into Content, all or nothing each.
#pragma once

#include "mods/recorded_install.hpp"
#include "platform/zip.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarno {

class ReadCache;

// Extracts every ".zip" staged in "ModSetup" into the game's "Content", deletes each one
// after its extraction, and rebuilds the manifest once.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path);
// The same within a menu action, the rebuild reading through its cache.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache);
// The same for the staged archives of these file names alone; the others stay staged.
void install_mods(const std::optional<std::string>& manifest_path, const std::string& game_path,
                  ReadCache& cache, const std::vector<std::string>& names);

// The start of the name of the work folder that an archive is extracted into before its entries
// move into place; the listing of mods skips it.
std::string install_work_prefix();

// Finishes the installations that an interrupted run left in folder (Content, or any folder
// installed into) before an action reads or changes it: the moves of each one that had begun
// are rolled back, with one info line naming its mods; then its work folder goes. (A work
// folder of one that had moved nothing goes at the next installation here.) Throws
// std::runtime_error when the folder cannot be listed.
void finish_interrupted_installs(const std::filesystem::path& folder);
// The same at the start of an action whose own listing of the folder reports a failure to list
// it.
void finish_interrupted_installs_in(const std::filesystem::path& folder);

// A folder that one action installs archives into. Before the first installation its
// top-level entries are listed once: the installations that an interrupted run left there are
// finished (finish_interrupted_installs), and the names of the others are kept, with the names
// that the installations add.
class InstallTarget {
  public:
    explicit InstallTarget(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return m_folder; }

    // The entry of the folder that holds the first of names (letter case ignored, as Windows
    // ignores it), as the listing spells it: of several, the first in listing order. Absent when
    // every name is new. Throws std::runtime_error when the folder cannot be listed.
    std::optional<std::string> taken_name(const std::vector<std::string>& names);

    // Installs every entry of the archive below the folder all or nothing (install_into with
    // install_work_prefix()), with the extraction's progress line on a terminal. With identify,
    // the folder is "Content" and the installation goes into its install record
    // (install_recorded).
    platform::ExtractResult install(platform::ZipArchive& archive, const Identify& identify = {});

    // Something other than this target may have changed the folder: list it again before the
    // next use.
    void expect_changes() { m_listed = false; }

  private:
    void list();

    std::filesystem::path m_folder;
    bool m_listed = false;
    // Each name of the listing lower-cased, and the first entry of the listing that gives it.
    std::unordered_map<std::string, std::string> m_names;
};

// InstallTarget::install into a folder that nothing else installs into in this action.
platform::ExtractResult install_archive_into(platform::ZipArchive& archive,
                                             const std::filesystem::path& target);

// What the record keeps of a staged archive: its file name, size and SHA-256 (read once).
InstallationInfo staged_archive_info(const std::filesystem::path& archive);

// One info line for each link entry that an extraction skipped.
void report_skipped_links(const platform::ExtractResult& result);

} // namespace tarno
