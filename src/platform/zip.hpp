// ZIP archives through libzip: the archive, its entries and their names made safe. Writing the
// entries out is the extraction engine's (extraction.cpp), which ZipArchive drives.
//
// Threads: a ZipArchive is used by one thread at a time; its extraction runs worker threads of
// its own, each with its own libzip handle, and returns only when they are done.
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

// An entry's name made safe to join below a target folder, with the same result on every
// platform: backslashes read as separators; leading separators and drive letters dropped; in
// each part the characters Windows forbids (: < > | " ? * and control characters) replaced
// with "_" and trailing dots and blanks dropped; parts left empty (also "." and "..") dropped;
// device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CONERR$, COM1-COM9, LPT1-LPT9, in any case
// and with any extension) prefixed with "_". The parts are joined with "/"; empty when nothing
// is left.
std::string clean_entry_path(const std::string& name);

// A name as a message shows it: the same cut as shorten_text (start and end around "...",
// between whole UTF-8 characters).
std::string shorten_name(std::string_view name);

// The failure of one entry: "Cannot extract {name}: {cause}", the name shortened.
std::runtime_error entry_error(const std::string& name, const std::string& cause);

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

// What extracting the planned entries writes: their top-level names and the links skipped.
ExtractResult extract_result_of(const std::vector<ZipEntry>& plan);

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

    // Where an extraction writes: into a folder that may hold files already (overwritten in
    // place, a link standing at an entry's place replaced by the file), or into a folder the
    // caller has just made empty, that nothing else writes to while it runs.
    enum class Into { Existing, Fresh };

    // Writes the planned entries (entries(), or some of them) below target, never outside it
    // and never creating links; with flush_files each file's bytes are handed on to the disk as
    // it is closed (a later FileOperations::flush_files of it is then quick). Throws
    // std::runtime_error naming the first entry in central-directory order that fails; entries
    // written before it stay, and entries after it may have been written too. For a folder that
    // is emptied first. digests, when given, gets one text per planned entry: the SHA-256 of
    // each file as written, empty for the others.
    void extract(const std::vector<ZipEntry>& plan, const std::filesystem::path& target, Into into,
                 bool flush_files = false, std::vector<std::string>* digests = nullptr) const;

    // Writes every entry below target, created when missing, as extract does into an existing
    // folder.
    ExtractResult extract_all(const std::filesystem::path& target) const;

    // Reads the data of the entry at this place of entries(), handing it on piece by piece.
    // Throws std::runtime_error naming the entry when it cannot be read or holds another amount
    // than it declares.
    void read_entry(std::size_t index, const std::function<void(std::string_view)>& piece) const;

  private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarno::platform
