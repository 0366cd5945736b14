// An archive installed all or nothing: extracted into a work folder beside its place, then
// moved into place file by file, every replaced file kept until the last move has succeeded.
#pragma once

#include "platform/file_operations.hpp"
#include "platform/zip.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Added to the message of a failure that another program caused by holding a file open.
inline constexpr std::string_view IN_USE_HINT = "; close the program that uses it (the game?)";

// The archive would not fit on the target's disk; nothing was written.
class DiskSpaceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The disk holds the new files with room to spare: the free space, less a margin that grows
// with the number of entries, covers the declared total.
bool fits_on_disk(std::uint64_t total, std::uint64_t entries, std::uint64_t available);

// Throws DiskSpaceError when the planned entries would not fit on the disk of target (a disk
// that cannot tell its free space is left to fail while writing, if it must).
void check_disk_space(const std::vector<platform::ZipEntry>& plan,
                      const std::filesystem::path& target,
                      platform::FileOperations& files = platform::system_file_operations());

// Throws when an entry cannot take its place in target: a file of target stands where the
// archive needs a folder, or a folder where it has a file, or the file it replaces is read-only
// or held open by another program, or a top-level folder of the archive is a link in target.
void check_places(const std::vector<platform::ZipEntry>& plan, const std::filesystem::path& target);

// ZipArchive::extract_all after the disk-space check: throws DiskSpaceError before anything is
// written when the archive does not fit.
platform::ExtractResult extract_archive(const platform::ZipArchive& archive,
                                        const std::filesystem::path& target);

// Twelve random hexadecimal digits: what makes the name of a new work folder its own.
std::string unique_suffix();

// Installs every entry below target all or nothing: extracts into a new work folder
// target/<work_prefix><unique> (each file flushed to the disk), keeps a second name of each
// file it replaces, writes and flushes a journal of the moves, then moves the entries into
// place; into an existing folder each file is renamed over the old one, so no file is ever
// half-written. The folders that received a rename are flushed, then the journal goes.
//
// Throws before anything is written: "it holds no files" for an archive without an entry to
// extract, DiskSpaceError when it does not fit, std::runtime_error when an entry cannot take its
// place (ending in "close the program that uses it (the game?)" when another program holds the
// file). Later failures name the first entry that cannot be extracted or the file that cannot be
// moved; the moves made are rolled back and the work folder goes, so target is as before. When
// the roll-back cannot put everything back, the error names what it left and where the old
// copies are, and the work folder stays with its journal for finish_interrupted_install.
platform::ExtractResult
install_into(const platform::ZipArchive& archive, const std::filesystem::path& target,
             std::string_view work_prefix,
             platform::FileOperations& files = platform::system_file_operations());

// Whether the work folder of an install_into holds the journal of moves that had begun.
bool holds_journal(const std::filesystem::path& work);

// Finishes what an interrupted install_into left in the work folder work of target: with a
// journal there the moves are rolled back (the old files back in place); then the folder goes.
// Returns the installed top-level names that were rolled back, joined by ", "; absent when the
// folder held no journal (what of it cannot be removed yet stays for a later call). Throws
// std::runtime_error naming what could not be put back (the folder then stays with its
// journal for the next try).
std::optional<std::string>
finish_interrupted_install(const std::filesystem::path& work, const std::filesystem::path& target,
                           platform::FileOperations& files = platform::system_file_operations());

} // namespace tarno
