/*
 * Writes, copies, lists and deletes files and folder trees over the system calls in os, adding the
 * action and the path to the bare cause that an os::Failure carries. The atomic writers share one
 * sequence: resolve links, sweep up old temporaries, write a temporary beside the target, rename
 * it over the target, flush the folder. Deleting a tree and checking that it can be deleted share
 * one walk, so both meet the entries in the same order.
 */
#include "platform/files.hpp"

#include "platform/files_os.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

// The caller passes errno, or a code of its own choosing such as EISDIR when it refuses a folder
// before any call has failed.
std::runtime_error file_error(const std::string& action, const fs::path& path, int err)
{
    return std::runtime_error("Cannot " + action + " " + path_to_utf8(path) + ": " +
                              std::strerror(err));
}

std::runtime_error failure(const std::string& action, const fs::path& path,
                           const std::exception& cause)
{
    return std::runtime_error("Cannot " + action + " " + path_to_utf8(path) + ": " + cause.what());
}

// failure(), as a FileInUseError when another program holds the entry.
[[noreturn]] void fail_on(const std::string& action, const fs::path& path, const os::Failure& cause)
{
    if (cause.in_use()) {
        throw FileInUseError(failure(action, path, cause).what());
    }
    throw failure(action, path, cause);
}

// The result of fclose is dropped here, so code that writes through a FileHandle has to flush or
// close explicitly to learn of a late write error.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void write_all(std::FILE* file, std::string_view bytes, const fs::path& path)
{
    // A short count is a failure. An empty view may hold a null pointer, so fwrite is not called
    // for it.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        throw file_error("write", path, errno);
    }
}

constexpr std::string_view TEMPORARY_MARK = ".tmp-";

// The temporary stands in the target's own folder, as a rename replaces a file in one step only
// within one file system. For dir/x.txt the name is, for example, dir/x.txt.tmp-4711. The suffix
// must stay plain digits, or is_temporary_of no longer recognises leftovers.
fs::path temporary_sibling(const fs::path& path)
{
    static std::mt19937_64 generator{std::random_device{}()};
    auto name = path.filename();
    name += std::string(TEMPORARY_MARK) + std::to_string(generator() % 1000000000ULL);
    return path.parent_path() / name;
}

// Whether name is "<target name>.tmp-<digits>": a temporary file of write_file_atomic.
bool is_temporary_of(const std::string& name, const std::string& target_name)
{
    // For the target x.txt, x.txt.tmp-42 matches, while x.txt.tmp- (no digits) and x.txt.tmp-4a do
    // not, so a user's file with a similar name is left alone.
    const std::string prefix = target_name + std::string(TEMPORARY_MARK);
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) {
        return false;
    }
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// A path with nothing there is an answer, EntryKind::Missing, which callers handle themselves; the
// action only words the error.
os::EntryKind kind_of(const fs::path& path, const std::string& action)
{
    try {
        return os::entry_kind(path);
    } catch (const os::Failure& e) {
        throw failure(action, path, e);
    }
}

// What list gives of the folder, its failure reported as a listing of it.
template <typename List> auto listed(const fs::path& folder, const List& list)
{
    try {
        if (folder.empty()) {
            // An empty path would name the working folder on some systems.
            throw os::Failure(std::strerror(ENOENT));
        }
        return list();
    } catch (const os::Failure& e) {
        throw failure("list", folder, e);
    }
}

std::vector<os::Entry> entries_of(const fs::path& folder, bool follow_link)
{
    return listed(folder, [&] { return os::list_entries(folder, follow_link); });
}

// Visits every entry of the tree at root that remove_tree deletes, in the order it deletes
// them: the entries of a folder before the folder, links never entered. An explicit stack
// instead of recursion: trees of any depth.
template <typename Visit> void visit_bottom_up(const fs::path& root, const Visit& visit)
{
    // A missing root visits nothing, which is why remove_tree succeeds on a path that is already
    // gone.
    const os::EntryKind root_kind = kind_of(root, "delete");
    if (root_kind == os::EntryKind::Missing) {
        return;
    }
    if (root_kind != os::EntryKind::Folder) {
        visit(root, root_kind);
        return;
    }
    struct Pending {
        fs::path folder;
        bool listed;
    };
    // Each folder is met twice on the stack: first it is listed and its subfolders are pushed
    // above it, then, once they are gone, it is visited and popped. With file a and folder s
    // holding b under r, the visits are r/a, r/s/b, r/s, r.
    std::vector<Pending> pending{{root, false}};
    while (!pending.empty()) {
        if (pending.back().listed) {
            visit(pending.back().folder, os::EntryKind::Folder);
            pending.pop_back();
            continue;
        }
        pending.back().listed = true;
        // A copy, since the push_back below may move the vector's elements and leave a reference
        // into it dangling.
        const fs::path folder = pending.back().folder;
        for (const os::Entry& entry : entries_of(folder, false)) {
            const fs::path path = folder / entry.name;
            if (entry.kind == os::EntryKind::Folder) {
                pending.push_back({path, false});
            } else {
                visit(path, entry.kind);
            }
        }
    }
}

} // namespace

// Clears what interrupted writes of this target left behind. It is best effort: the first failure
// ends the sweep silently, so that leftovers never stop the write itself. Only plain files go; a
// folder or link with a matching name stays.
void remove_stale_temporaries(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    const std::string target_name = path_to_utf8(target.filename());
    try {
        for (const os::Entry& entry : os::list_entries(folder.empty() ? "." : folder, true)) {
            if (entry.kind == os::EntryKind::File &&
                is_temporary_of(path_to_utf8(entry.name), target_name)) {
                os::delete_entry(folder / entry.name, entry.kind);
            }
        }
    } catch (const os::Failure&) {
    }
}

StampedFile read_file_stamped(const fs::path& path)
{
    // Dereferenced without a test: this relies on read_stamped throwing, not returning an empty
    // optional, when its second argument is false.
    return *os::read_stamped(path, false);
}

std::optional<StampedFile> read_file_if_present(const fs::path& path)
{
    return os::read_stamped(path, true);
}

std::string read_file(const fs::path& path)
{
    return read_file_stamped(path).bytes;
}

// Writes in place: an existing file is emptied on opening, so a failure part-way leaves it
// incomplete. write_file_atomic avoids that.
void write_file(const fs::path& path, std::string_view bytes)
{
    FileHandle file(os::open_file(path, "wb"));
    if (!file) {
        throw file_error("open", path, errno);
    }
    write_all(file.get(), bytes, path);
    // Buffered bytes may reach the system only at the close, so its result counts as part of the
    // write. release() keeps the handle from closing the file a second time.
    if (std::fclose(file.release()) != 0) {
        throw file_error("write", path, errno);
    }
}

void write_file_atomic(const fs::path& path, std::string_view bytes)
{
    fs::path target;
    try {
        // Replacing the resolved path keeps a link in place and changes the file it leads to;
        // renaming over the path itself would replace the link.
        target = os::resolve_links(path);
    } catch (const os::Failure& e) {
        throw failure("write", path, e);
    }
    const os::EntryKind kind = kind_of(target, "write");
    if (kind == os::EntryKind::Folder) {
        throw file_error("write", path, EISDIR);
    }
    remove_stale_temporaries(target);

    // Errors name the file the user knows, never the temporary one.
    const fs::path temporary = temporary_sibling(target);
    // Swallows its own failure, so that the error that led here is the one reported.
    const auto discard = [&temporary] {
        try {
            os::delete_entry(temporary, os::EntryKind::File);
        } catch (const os::Failure&) {
        }
    };
    try {
        os::write_new_file(temporary, bytes,
                           kind == os::EntryKind::File ? std::optional(target) : std::nullopt);
    } catch (const os::Failure& e) {
        discard();
        // The temporary needs a new entry in the folder, so the write can be denied even where the
        // target itself could be written; the message therefore names the folder.
        if (e.denied()) {
            fs::path folder = target.parent_path();
            throw std::runtime_error("Cannot write " + path_to_utf8(path) + ": the folder " +
                                     path_to_utf8(folder.empty() ? current_dir() : folder) +
                                     " is not writable (" + e.what() + ")");
        }
        throw failure("write", path, e);
    }
    try {
        os::replace(temporary, target);
    } catch (const os::Failure& e) {
        discard();
        throw failure("replace", path, e);
    }
    // The rename has already happened, so an error from here on means that the new content is in
    // place but may not survive a power cut.
    try {
        os::flush_folder(target.parent_path());
    } catch (const os::Failure& e) {
        throw failure("write", path, e);
    }
}

// Like write_file_atomic, with the content made by a callback. The callback must leave a finished
// file at the path it is given, with nothing still buffered, because the file is flushed and
// renamed by name as soon as it returns.
void write_file_atomic_with(const fs::path& path, const std::function<void(const fs::path&)>& write)
{
    fs::path target;
    try {
        target = os::resolve_links(path);
    } catch (const os::Failure& e) {
        throw failure("write", path, e);
    }
    if (kind_of(target, "write") == os::EntryKind::Folder) {
        throw file_error("write", path, EISDIR);
    }
    remove_stale_temporaries(target);
    const fs::path temporary = temporary_sibling(target);
    const auto discard = [&temporary] {
        try {
            // The callback may have failed before creating anything, or have made something other
            // than a plain file; remove_tree copes with both.
            remove_tree(temporary);
        } catch (const std::exception&) {
        }
    };
    try {
        write(temporary);
        // The bytes go to the disk before the rename, or a power cut could leave the target's name
        // on a file without its content.
        os::flush_files({temporary});
        os::replace(temporary, target);
    } catch (const os::Failure& e) {
        discard();
        throw failure("write", path, e);
    } catch (const std::exception& e) {
        discard();
        // The callback's own message is nested: a failed read in copy_file_atomic gives "Cannot
        // write <target>: Cannot read <source>: <cause>".
        throw std::runtime_error("Cannot write " + path_to_utf8(path) + ": " + e.what());
    }
    try {
        os::flush_folder(target.parent_path());
    } catch (const os::Failure& e) {
        throw failure("write", path, e);
    }
}

// Paths in the result are relative to root and joined with "/". Links are listed but not entered,
// and whatever is neither folder nor link counts as a file.
std::vector<TreeEntry> list_tree(const fs::path& root)
{
    std::vector<TreeEntry> found;
    // Folders still to list, as their index in found (none: the root); depth first, so that
    // a folder's entries follow it.
    std::vector<std::optional<std::size_t>> pending{std::nullopt};
    while (!pending.empty()) {
        const std::optional<std::size_t> folder = pending.back();
        pending.pop_back();
        const std::string prefix = folder ? found[*folder].path + "/" : std::string();
        const fs::path listed = folder ? root / path_from_utf8(found[*folder].path) : root;
        std::vector<std::size_t> folders;
        for (const os::Entry& entry : entries_of(listed, false)) {
            TreeEntry::Kind kind = TreeEntry::Kind::File;
            if (entry.kind == os::EntryKind::Folder) {
                kind = TreeEntry::Kind::Folder;
                // The index the entry is about to get. Indices stay valid while found grows, where
                // references would not.
                folders.push_back(found.size());
            } else if (entry.kind == os::EntryKind::Link) {
                kind = TreeEntry::Kind::Link;
            }
            found.push_back({prefix + path_to_utf8(entry.name), kind});
        }
        // Pushed in reverse, so that the first folder is popped first. A root with a/, f and b/
        // gives a, f, b, then everything below a, then everything below b.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            pending.emplace_back(*it);
        }
    }
    return found;
}

void copy_file_atomic(const fs::path& source, const fs::path& target)
{
    write_file_atomic_with(target, [&source](const fs::path& temporary) {
        const FileHandle in{os::open_file(source, "rb")};
        if (!in) {
            throw file_error("open", source, errno);
        }
        const FileHandle out{os::open_file(temporary, "wb")};
        if (!out) {
            throw file_error("create", temporary, errno);
        }
        std::string buffer(std::size_t{1} << 20, '\0');
        while (true) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
            // fread returns 0 both at the end and on an error, and only ferror tells them apart;
            // without it a failed read would pass as a complete, shorter copy.
            if (got == 0) {
                if (std::ferror(in.get())) {
                    throw file_error("read", source, errno);
                }
                break;
            }
            write_all(out.get(), std::string_view(buffer.data(), got), temporary);
        }
        // The handle's closer ignores errors, so the last buffered bytes are forced out here,
        // where a failure can still stop the rename.
        if (std::fflush(out.get()) != 0) {
            throw file_error("write", temporary, errno);
        }
    });
}

void replace_file(const fs::path& source, const fs::path& target)
{
    try {
        os::replace_read_only(source, target);
    } catch (const os::Failure& e) {
        fail_on("replace", target, e);
    }
}

// Reports under the same action and error types as replace_file, so a caller can find out that a
// file is in use before it starts replacing.
void check_replaceable(const fs::path& file)
{
    try {
        os::check_in_use(file);
    } catch (const os::Failure& e) {
        fail_on("replace", file, e);
    }
}

// Stops at the first entry that cannot be deleted; those visited before it are already gone.
void remove_tree(const fs::path& path)
{
    visit_bottom_up(path, [](const fs::path& entry, os::EntryKind kind) {
        try {
            os::delete_entry(entry, kind);
        } catch (const os::Failure& e) {
            fail_on("delete", entry, e);
        }
    });
}

void discard_file(const fs::path& path)
{
    remove_stale_temporaries(path);
    remove_tree(path);
}

void check_writable(const fs::path& folder)
{
    // Tries a real creation and deletion instead of reading permissions. The probe gets a random
    // suffix, so it does not meet an existing file except by rare chance.
    const fs::path probe = temporary_sibling(folder / ".tarno-write-probe");
    try {
        os::write_new_file(probe, {}, std::nullopt);
        os::delete_entry(probe, os::EntryKind::File);
    } catch (const os::Failure& e) {
        if (e.denied()) {
            throw std::runtime_error("the folder " + path_to_utf8(folder) + " is not writable (" +
                                     e.what() + ")");
        }
        throw failure("write in", folder, e);
    }
}

void check_removable(const fs::path& path)
{
    visit_bottom_up(path, [](const fs::path& entry, os::EntryKind kind) {
        try {
            os::check_deletable(entry, kind);
        } catch (const os::Failure& e) {
            fail_on("delete", entry, e);
        }
    });
}

// A path that is missing or cannot be examined counts as no link.
bool is_link(const fs::path& path)
{
    try {
        return os::entry_kind(path) == os::EntryKind::Link;
    } catch (const os::Failure&) {
        return false;
    }
}

void move_entry(const fs::path& source, const fs::path& target)
{
    try {
        os::rename_entry(source, target);
    } catch (const os::Failure& e) {
        throw failure("move", source, e);
    }
}

void create_folders(const fs::path& path)
{
    try {
        // The missing folders, the nearest to path first; created from the outermost in.
        std::vector<fs::path> missing;
        // With /a present, /a/b/c collects /a/b/c and /a/b, then makes /a/b before /a/b/c. A
        // relative path ends the loop when its parent becomes empty.
        for (fs::path folder = path; !folder.empty() && !os::is_folder(folder);
             folder = folder.parent_path()) {
            missing.push_back(folder);
            // The parent of a root is the root itself, so without this the loop would never end.
            if (folder.parent_path() == folder) {
                break; // a root that is not there: making it fails and names the cause
            }
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            os::make_folder(*folder);
        }
    } catch (const os::Failure& e) {
        throw failure("create folder", path, e);
    }
}

std::vector<fs::path> list_folder(const fs::path& folder)
{
    std::vector<fs::path> paths;
    for (const os::Entry& entry : entries_of(folder, true)) {
        paths.push_back(folder / entry.name);
    }
    return paths;
}

std::vector<std::string> list_folder_names(const fs::path& folder, std::string_view prefix)
{
    return listed(folder, [&] { return os::list_names(folder, true, prefix); });
}

// Expects lines that end in a bare "\n": a "\r" already in front of one is kept, and would be
// doubled by "\r\n".
std::string with_line_ends(std::string_view text, std::string_view line_end)
{
    if (line_end == "\n") {
        return std::string(text);
    }
    std::string converted;
    // Room for one extra byte per 16 of text, 1700 for 1600; shorter lines only cost a
    // reallocation.
    converted.reserve(text.size() + text.size() / 16);
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find('\n', pos);
        // Without a further "\n", end is npos and substr cuts the length to what remains. "a\nb"
        // with "\r\n" appends "a", the line end, then "b". After a final "\n", pos equals the
        // size, which substr allows, and nothing is added.
        converted.append(text.substr(pos, end - pos));
        if (end == std::string_view::npos) {
            return converted;
        }
        converted.append(line_end);
        pos = end + 1;
    }
}

void write_text_atomic(const fs::path& path, std::string_view text, std::string_view line_end)
{
    write_file_atomic(path, with_line_ends(text, line_end));
}

} // namespace tarno::platform
