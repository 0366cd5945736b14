// The operating-system primitives under files.cpp (files_posix.cpp, files_win32.cpp).
#pragma once

// Each primitive does one call's worth of work and reports a failure as an os::Failure holding
// the system's own reason; files.cpp names the path.

#include "platform/files.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform::os {

class Failure : public std::runtime_error {
  public:
    // denied: the system refused for want of permission (or a read-only medium); in_use:
    // another program holds the file so that it may not be deleted or replaced (Windows).
    Failure(const std::string& reason, bool denied = false, bool in_use = false)
        : std::runtime_error(reason), m_denied(denied), m_in_use(in_use)
    {
    }
    bool denied() const { return m_denied; }
    bool in_use() const { return m_in_use; }

  private:
    bool m_denied;
    bool m_in_use;
};

// Link: a symbolic link, or on Windows any reparse point (junctions included), whatever it
// leads to. A walk never enters one.
enum class EntryKind { Missing, File, Folder, Link };

struct Entry {
    std::filesystem::path name;
    EntryKind kind;
};

// What path names, without following a link in its last part.
EntryKind entry_kind(const std::filesystem::path& path);

// The folder's entries in listing order, without "." and "..". follow_link: whether a link as
// the folder itself is followed (otherwise its listing fails).
std::vector<Entry> list_entries(const std::filesystem::path& folder, bool follow_link);

// The names of list_entries (as path_to_utf8 gives them) that begin with prefix, without
// learning each entry's kind.
std::vector<std::string> list_names(const std::filesystem::path& folder, bool follow_link,
                                    std::string_view prefix);

// Whether delete_entry could delete the entry now (a file in use by another program, a folder
// that may not be written); deletes nothing.
void check_deletable(const std::filesystem::path& path, EntryKind kind);

// Deletes one entry: a file, a link itself (never what it leads to) or an empty folder.
// Clears the read-only attribute first where the system has one.
void delete_entry(const std::filesystem::path& path, EntryKind kind);

// Whether path names a folder, a link to one followed. A path that cannot be looked at is no
// folder.
bool is_folder(const std::filesystem::path& path);

// Creates one folder in an existing one; a folder already there is no failure.
void make_folder(const std::filesystem::path& path);

// Renames source to target on the same disk; fails when target exists.
void rename_entry(const std::filesystem::path& source, const std::filesystem::path& target);

// Where a write through path lands: a symbolic link's final target (chains followed), path
// itself otherwise.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// Creates a new file (never an existing one), writes the bytes, flushes them to the disk and
// closes it. mode_of: an existing file whose permission bits the new file takes.
void write_new_file(const std::filesystem::path& path, std::string_view bytes,
                    const std::optional<std::filesystem::path>& mode_of);

// Renames source over target, replacing target when it exists.
void replace(const std::filesystem::path& source, const std::filesystem::path& target);

// As replace, and a read-only target (Windows' attribute, which refuses the rename) is replaced
// too: its attribute is cleared first, and set again when the rename fails all the same.
// Elsewhere the same as replace: the folder decides there, not the file.
void replace_read_only(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a folder's entries (a rename in it) to the disk, where the system allows it.
void flush_folder(const std::filesystem::path& folder);

// Flushes written files' bytes, and what the file system records of them, to the disk (a link
// in the last part not followed). On Linux several files are written out by one commit of their
// file system (which waits for the writeback that start_flush began), and each file is flushed
// whole when that fails; one file, and elsewhere each file, is flushed whole. Fails naming the
// file in its reason.
void flush_files(const std::vector<std::filesystem::path>& files);

// Hands the bytes written to an open file on to the disk before it is closed: on Linux the
// writeback starts and flush_files later waits for it; on Windows the file is flushed whole.
void start_flush(std::FILE* file);

// Fails with in_use when another program holds the file so that it cannot be replaced now
// (Windows); nothing elsewhere, where an open file blocks nothing.
void check_in_use(const std::filesystem::path& file);

// read_file_stamped, or with may_be_absent nothing when nothing is found at the path. Throws
// std::runtime_error naming the path.
std::optional<StampedFile> read_stamped(const std::filesystem::path& path, bool may_be_absent);

// std::fopen for any path the system accepts (long ones too); null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

} // namespace tarno::platform::os
