// An archive installed all or nothing: extracted into a work folder beside its place, then
// moved into place file by file, every replaced file kept until the last move has succeeded.
#pragma once

#include "platform/file_operations.hpp"
#include "platform/zip.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace tarno {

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

// ZipArchive::extract_all after the disk-space check: throws DiskSpaceError before anything is
// written when the archive does not fit.
platform::ExtractResult extract_archive(const platform::ZipArchive& archive,
                                        const std::filesystem::path& target);

// Installs every entry below target all or nothing: extracts into a new work folder
// target/<work_prefix><unique>, then moves its top-level entries into place; into an existing
// folder each file is renamed over the old one, so no file is ever half-written. Throws
// DiskSpaceError before writing anything when the archive does not fit, std::runtime_error
// naming the first entry that cannot be extracted or the file that cannot be moved; on failure
// the work folder goes and target is as before. Work folders that an interrupted run left are
// the caller's to remove.
platform::ExtractResult
install_into(const platform::ZipArchive& archive, const std::filesystem::path& target,
             std::string_view work_prefix,
             platform::FileOperations& files = platform::system_file_operations());

} // namespace tarno
