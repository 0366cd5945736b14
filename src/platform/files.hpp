// File operations: reads, durable atomic writes, moves, folders, tree removal, listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {

// Another program holds the file so that it cannot be deleted or replaced now (a sharing
// violation on Windows; elsewhere an open file blocks nothing).
class FileInUseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The platform's text line end: CR LF on Windows, LF elsewhere.
std::string_view native_line_end();

// The whole file as bytes (read_file_stamped without the stamp). Throws std::runtime_error
// naming the cause.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's whole content atomically and durably: the bytes go to a temporary file
// beside it, which is flushed to the disk and renamed over it; then the folder is flushed. A
// symbolic link is kept: the file it leads to is replaced. The replaced file's permission bits
// stay (POSIX). Temporary files of the same target left by an interrupted run are removed.
// Throws std::runtime_error naming path and the cause; the old file stays intact on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file's whole content atomically and durably as write_file_atomic does, with what
// write puts into the temporary file beside it: write gets that file's path and creates it
// (nothing is there yet). The file is then flushed, renamed over path and the folder flushed.
// Throws std::runtime_error naming path; on failure the temporary file goes and path stays.
void write_file_atomic_with(const std::filesystem::path& path,
                            const std::function<void(const std::filesystem::path&)>& write);

// A copy of source replaces target atomically and durably (write_file_atomic_with).
void copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// Text with LF line ends, with each LF turned into the given line end.
std::string with_line_ends(std::string_view text, std::string_view line_end);

// Text with LF line ends, written atomically with each LF turned into the given line end.
void write_text_atomic(const std::filesystem::path& path, std::string_view text,
                       std::string_view line_end);

// Renames source over target, replacing target when it exists, read-only or not (Windows'
// attribute). Throws FileInUseError or std::runtime_error naming target and the cause.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes what path names: a file, a link (never what it points to) or a folder with
// everything in it, never entering a link or junction on the way. Nothing there is no error.
// Throws FileInUseError or std::runtime_error naming the entry that could not be deleted.
void remove_tree(const std::filesystem::path& path);

// Deletes the temporary files that an interrupted write_file_atomic of target left beside it.
// Only housekeeping: a folder that cannot be listed, or a leftover that cannot go, is no error.
void remove_stale_temporaries(const std::filesystem::path& target);

// Deletes the file and the temporary files that an interrupted write_file_atomic of it left
// beside it. Nothing there is no error. Throws std::runtime_error naming what could not go.
void discard_file(const std::filesystem::path& path);

// Throws std::runtime_error naming the folder and the cause when no file can be made in it now;
// tries with a file of its own, which it deletes.
void check_writable(const std::filesystem::path& folder);

// Throws std::runtime_error naming the first entry that remove_tree(path) could not delete now
// (a file in use by another program, a folder that may not be written, a link that cannot be
// removed on its own); deletes nothing.
void check_removable(const std::filesystem::path& path);

// Throws FileInUseError ("Cannot replace {file}: {cause}") when another program holds the
// file so that renaming another one over it would fail now; any other trouble is left to the
// replacement itself.
void check_replaceable(const std::filesystem::path& file);

// Whether the path itself is a symbolic link (on Windows also a junction or another reparse
// point); the link is never followed. False when nothing is there or it cannot be looked at.
bool is_link(const std::filesystem::path& path);

// Renames source to target on the same disk (a link is renamed itself); fails when target
// exists. Throws std::runtime_error naming source and the cause.
void move_entry(const std::filesystem::path& source, const std::filesystem::path& target);

// Creates the folder and every missing folder above it; a folder already there (or a link to
// one) is no error. Throws std::runtime_error naming path and the cause.
void create_folders(const std::filesystem::path& path);

// The entries of a folder in the order the file system gives them. Throws std::runtime_error
// naming the folder and the cause when it cannot be listed, wholly.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);
// The same as names (UTF-8), for a listing that needs no path of each entry; with prefix, only
// the names that begin with it (letter case counts).
std::vector<std::string> list_folder_names(const std::filesystem::path& folder,
                                           std::string_view prefix = {});

// An entry below a folder: its path relative to the folder, parts joined with "/".
struct TreeEntry {
    enum class Kind { File, Folder, Link };
    std::string path;
    Kind kind;
};

// Every entry below root in listing order, each folder before the entries in it; links (and
// on Windows junctions and other reparse points) are listed as links and never entered. Throws
// std::runtime_error naming a folder that cannot be listed.
std::vector<TreeEntry> list_tree(const std::filesystem::path& root);

// Writes bytes to a file in place (created or emptied first). Throws std::runtime_error.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// What the file system records of a file's content: its size and last modification, in
// nanoseconds since 1970. Equal stamps of one path mean no change the file system could tell.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool folder = false;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The name of the entry at path as the file system stores it: on Windows the long name behind an
// 8.3 alias, in its stored letter case; elsewhere path's own last part. That last part when
// nothing is found there.
std::string stored_name(const std::filesystem::path& path);

// The stamp of what path names, links followed; absent when nothing can be found there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A whole file, its stamp taken on the open file, and the clock (in the stamp's units) when it
// had been read.
struct StampedFile {
    std::string bytes;
    FileStamp stamp;
    std::int64_t read_at = 0;
};

// The whole file as bytes with its stamp, from one open and no look-up by path besides. Throws
// std::runtime_error naming the cause.
StampedFile read_file_stamped(const std::filesystem::path& path);

// read_file_stamped, absent when nothing is found at the path (so one open tells that too).
std::optional<StampedFile> read_file_if_present(const std::filesystem::path& path);

// The files inside one folder, read by their paths relative to it, from any thread: where the
// system allows it each open starts at the folder, instead of walking the folder's own path
// again for every file.
class FolderFiles {
  public:
    // Throws std::runtime_error when the folder cannot be opened.
    explicit FolderFiles(const std::filesystem::path& folder);
    ~FolderFiles();
    FolderFiles(const FolderFiles&) = delete;
    FolderFiles& operator=(const FolderFiles&) = delete;

    // read_file_if_present of the folder's path joined with relative (UTF-8, parts joined by
    // the native separator, ended by a NUL); errors name that path.
    std::optional<StampedFile> read_if_present(const char* relative) const;

  private:
    std::filesystem::path m_folder;
    int m_handle = -1; // the open folder, where the system opens files relative to one
};

} // namespace tarno::platform
