// ZIP archives through libzip: entry names made safe, extraction kept inside its target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {

// The data is not a ZIP archive at all (no central directory could be found).
class NotZipError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The archive would not fit on the target's disk; nothing was written.
class DiskSpaceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An entry's name made safe to join below a target folder, with the same result on every
// platform: backslashes read as separators; leading separators and drive letters dropped; in
// each part the characters Windows forbids (: < > | " ? * and control characters) replaced
// with "_" and trailing dots and blanks dropped; parts left empty (also "." and "..") dropped;
// device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension)
// prefixed with "_". The parts are joined with "/"; empty when nothing is left.
std::string clean_entry_path(const std::string& name);

// A name as a message shows it: a long one keeps its start and its end around "...", cut only
// between whole UTF-8 characters.
std::string shorten_name(std::string_view name);

// A byte count for people: "512 bytes", "1.5 KiB", "2.0 GiB".
std::string format_size(std::uint64_t bytes);

// A count for people, its thousands grouped: "5,000".
std::string format_count(std::uint64_t count);

// The disk holds the new files with room to spare: the free space, less a margin that grows
// with the number of entries, covers the declared total.
bool fits_on_disk(std::uint64_t total, std::uint64_t entries, std::uint64_t available);

struct ZipEntry {
    enum class Kind { File, Folder, Link };
    std::string name;  // as stored
    std::string clean; // clean_entry_path(name); empty when nothing of it is extracted
    Kind kind;
    std::uint64_t size; // the declared uncompressed size
};

// What an extraction wrote.
struct ExtractResult {
    // The first part of every extracted entry's cleaned path, in entry order, each once.
    std::vector<std::string> top_level;
    // Link entries, which are never extracted, by their stored names.
    std::vector<std::string> skipped_links;
};

class ZipArchive {
  public:
    // Throw NotZipError when the data is no archive, std::runtime_error for other failures.
    static ZipArchive open_file(const std::filesystem::path& path);
    static ZipArchive open_memory(std::string data);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Entry names as stored, in central-directory order.
    std::vector<std::string> entry_names() const;

    // Every entry in central-directory order, with its kind: a name ending in a separator or
    // folder attributes (MS-DOS or UNIX) make a folder, UNIX link attributes a link.
    std::vector<ZipEntry> entries() const;

    // The first part of each cleaned path that extraction would write, in entry order, each
    // once (links and names with nothing left after cleaning give none).
    std::vector<std::string> top_level_names() const;

    // Extraction shares the files out among count workers, each with its own handle on the
    // archive; 0, the default, gives one for each core this process may use, 8 at most.
    void set_worker_count(std::size_t count);

    // Called as files are written, from the extracting threads but one at a time: the number
    // written so far (never smaller than at the call before) and the number of files the
    // extraction writes in all.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    void set_progress(Progress progress);

    // Writes every entry below target (created when missing), overwriting existing files in
    // place and never writing outside it or creating links. Throws DiskSpaceError before
    // writing anything when the archive does not fit, std::runtime_error naming the first entry
    // in central-directory order that fails; entries written before it stay, and entries after
    // it may have been written too. For a folder that is emptied first.
    ExtractResult extract_all(const std::filesystem::path& target) const;

    // Installs every entry below target all or nothing: extracts into a new work folder
    // target/<work_prefix><unique>, then moves its top-level entries into place; into an
    // existing folder each file is renamed over the old one, so no file is ever half-written.
    // Throws as extract_all does; on failure the work folder goes and target is as before.
    // Work folders that an interrupted run left are the caller's to remove.
    ExtractResult install_into(const std::filesystem::path& target,
                               std::string_view work_prefix) const;

  private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarno::platform
