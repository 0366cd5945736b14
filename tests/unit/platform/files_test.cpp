/*
 * Runs the file helpers against real files, mostly inside a temporary folder, and then reads the
 * disk back to see what happened. Failures are judged by their text: thrown_by turns an exception
 * into its message, which is compared with the path the user should see. What depends on the host
 * is found out while running, through on_windows, permissions_bind or the error code of a symbolic
 * link, and the test then branches or skips. Permissions and the working folder are put back
 * before the assertions that follow, so a failed check leaves nothing that would hinder the
 * cleanup.
 */
#include "platform/files.hpp"

#include "platform/folders.hpp"
#include "platform/walk.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

// Tells the platform by the line end the library reports, so the tests branch at run time and need
// no preprocessor conditions.
bool on_windows()
{
    return native_line_end() == "\r\n";
}

// Parent folders come first because an output stream does not create them. Binary mode keeps the
// bytes as given on Windows too, which the comparisons with slurp rely on.
void make_file(const fs::path& path, const std::string& text = "x")
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete and not held open on return.
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path)
{
    return read_file(path);
}

// The message of what the call throws; empty when it throws nothing.
template <typename Call> std::string thrown_by(const Call& call)
{
    // Only exceptions derived from std::exception are turned into text; others pass through and
    // fail the test. An exception with an empty message would look like success.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Whether this process is kept out of a folder that is read-only for its owner.
bool permissions_bind(const fs::path& folder)
{
    // Asks by trying, since a privileged user such as root may write whatever the permission bits
    // say. The folder must exist. It is left writable, so a caller that wants it locked has to set
    // the permissions again.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream probe(folder / "probe");
    const bool bound = !probe;
    // Closed before the removal below, because Windows does not delete a file that is still open
    // here. When the probe was never made, fs::remove just returns false.
    probe.close();
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove(folder / "probe");
    return bound;
}

// A folder path of more than 260 characters below root.
fs::path long_folder(const fs::path& root)
{
    // Only builds the path and creates nothing. A step adds 29 characters, the separator included:
    // a root of 20 characters gives 281 after nine steps, still within 300, and 310 after ten,
    // where the loop ends.
    fs::path folder = root;
    while (folder.native().size() <= 300) {
        folder /= "a-folder-name-of-some-length";
    }
    return folder;
}

TEST(FilesTest, RemoveTreeDeletesEverythingAndClearsReadOnlyFiles)
{
    ScopedTempDir dir;
    const fs::path tree = dir.path() / "tree";
    make_file(tree / "top.txt");
    make_file(tree / "a" / "b" / "deep.pak");
    make_file(tree / "a" / "locked.txt");
    fs::create_directories(tree / "empty");
    // On Windows this sets the read-only attribute, which blocks deletion until it is cleared.
    // POSIX systems look at the permissions of the containing folder instead.
    fs::permissions(tree / "a" / "locked.txt", fs::perms::owner_read);

    remove_tree(tree);
    EXPECT_FALSE(fs::exists(tree));
    // Nothing there is no error; a single file goes too.
    EXPECT_NO_THROW(remove_tree(tree));
    make_file(dir.path() / "single.txt");
    remove_tree(dir.path() / "single.txt");
    EXPECT_FALSE(fs::exists(dir.path() / "single.txt"));
}

TEST(FilesTest, RemoveTreeRemovesLinksAndNeverWhatTheyLeadTo)
{
    ScopedTempDir dir;
    const fs::path tree = dir.path() / "tree";
    make_file(dir.path() / "outside" / "kept.txt");
    make_file(dir.path() / "outside-file.txt");
    fs::create_directories(tree / "sub");
    // Links are covered in three places: to a folder deep in the tree, to a file in the tree, and
    // as the very path handed to remove_tree.
    std::error_code ec;
    fs::create_directory_symlink(dir.path() / "outside", tree / "sub" / "folder-link", ec);
    // Windows may refuse links to ordinary users. Once the first link could be made, a later
    // failure is a real error, hence the ASSERTs below.
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    fs::create_symlink(dir.path() / "outside-file.txt", tree / "file-link", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root-link", ec);
    ASSERT_FALSE(ec) << ec.message();

    remove_tree(tree);
    remove_tree(dir.path() / "root-link");
    // symlink_status looks at the link itself. A plain exists follows it and would also report
    // false for a link left behind whose target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "root-link")));
    EXPECT_EQ(slurp(dir.path() / "outside" / "kept.txt"), "x");
    EXPECT_EQ(slurp(dir.path() / "outside-file.txt"), "x");
}

TEST(FilesTest, WhatBlocksARemovalIsNamedAndTheCheckDeletesNothing)
{
    ScopedTempDir dir;
    const fs::path tree = dir.path() / "tree";
    make_file(tree / "a.txt");
    make_file(tree / "locked" / "inside.txt");
    if (!permissions_bind(tree / "locked")) {
        GTEST_SKIP() << "this process may write into read-only folders";
    }
    // permissions_bind left the folder writable, so it is locked again. Deleting a file needs
    // write permission on its folder, which is why the expected message names inside.txt and not
    // the folder "locked".
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string blocked =
        "Cannot delete " + path_to_utf8(tree / "locked" / "inside.txt") + ": ";

    // The check has to run before the removal: a.txt can be deleted without trouble, so its
    // survival shows that the check touched nothing. After remove_tree nothing is claimed about
    // a.txt.
    const std::string checked = thrown_by([&] { check_removable(tree); });
    EXPECT_TRUE(checked.starts_with(blocked)) << checked;
    EXPECT_TRUE(fs::exists(tree / "a.txt"));

    const std::string removed = thrown_by([&] { remove_tree(tree); });
    // Unlocked before the assertions, so the temporary folder can be cleaned up whatever they
    // find.
    fs::permissions(tree / "locked", fs::perms::owner_all);
    EXPECT_TRUE(removed.starts_with(blocked)) << removed;
    EXPECT_TRUE(fs::exists(tree / "locked" / "inside.txt"));
}

TEST(FilesTest, AFileHeldOpenBlocksTheRemovalOnWindows)
{
    ScopedTempDir dir;
    const fs::path tree = dir.path() / "tree";
    make_file(tree / "game.pak");
    make_file(tree / "other.txt");
    // On Windows a standard stream opens the file without sharing deletion, so the open handle
    // alone blocks the removal.
    std::ifstream held(tree / "game.pak");
    ASSERT_TRUE(held.is_open());
    const std::string checked = thrown_by([&] { check_removable(tree); });
    if (!on_windows()) {
        // An open file never keeps POSIX systems from deleting it.
        EXPECT_EQ(checked, "");
        return;
    }
    EXPECT_TRUE(checked.starts_with("Cannot delete " + path_to_utf8(tree / "game.pak") + ": "))
        << checked;
    EXPECT_TRUE(fs::exists(tree / "other.txt"));
    // With the handle closed, the same tree must pass, which shows that the open file was the only
    // obstacle.
    held.close();
    EXPECT_NO_THROW(check_removable(tree));
}

TEST(FilesTest, MoveEntryNeverReplacesWhatIsThere)
{
    ScopedTempDir dir;
    make_file(dir.path() / "mod" / "mod.toml");
    // The target is an empty folder on purpose: a POSIX rename replaces an empty folder with
    // another folder without complaint, so the refusal has to come from move_entry itself.
    fs::create_directories(dir.path() / "taken");
    const std::string refused =
        thrown_by([&] { move_entry(dir.path() / "mod", dir.path() / "taken"); });
    EXPECT_TRUE(refused.starts_with("Cannot move " + path_to_utf8(dir.path() / "mod") + ": "))
        << refused;
    // Moving the same source again, to a free name, also shows that the refused attempt left it
    // whole.
    move_entry(dir.path() / "mod", dir.path() / "aside");
    EXPECT_EQ(slurp(dir.path() / "aside" / "mod.toml"), "x");
    EXPECT_FALSE(fs::exists(dir.path() / "mod"));
}

TEST(FilesTest, AtomicWritesKeepPermissionsAndLinksAndClearStaleTemporaries)
{
    ScopedTempDir dir;
    const fs::path config = dir.path() / "config.toml";
    make_file(config, "old");
    // A leftover is the target's own name, ".tmp-" and then digits only. The names to keep each
    // miss that by a little: no digits, a letter after the digits, another file's name, or a
    // further extension.
    const std::vector<std::string> stale = {"config.toml.tmp-1", "config.toml.tmp-537421260"};
    const std::vector<std::string> kept = {"config.toml.tmp-", "config.toml.tmp-12a",
                                           "other.toml.tmp-1", "config.toml.tmp-1.bak"};
    for (const auto& name : stale) {
        make_file(dir.path() / name);
    }
    for (const auto& name : kept) {
        make_file(dir.path() / name);
    }
    // Windows keeps little more than a read-only flag, so group permissions can be compared only
    // elsewhere.
    if (!on_windows()) {
        fs::permissions(config,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    write_file_atomic(config, "new");
    EXPECT_EQ(slurp(config), "new");
    for (const auto& name : stale) {
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    }
    if (!on_windows()) {
        EXPECT_EQ(fs::status(config).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    std::error_code ec;
    make_file(dir.path() / "real" / "manifest.toml", "old");
    fs::create_symlink(dir.path() / "real" / "manifest.toml", dir.path() / "manifest.toml", ec);
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    // A relative target is resolved from the folder of the link, not from the working folder. The
    // chain is chained.toml, then manifest.toml, then real/manifest.toml.
    fs::create_symlink("manifest.toml", dir.path() / "chained.toml", ec);
    ASSERT_FALSE(ec) << ec.message();
    write_file_atomic(dir.path() / "chained.toml", "through two links");
    // Both must still be links: renaming a new file onto the path as given would have put a
    // regular file in place of chained.toml and left the real file old.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "chained.toml"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "manifest.toml"));
    EXPECT_EQ(slurp(dir.path() / "real" / "manifest.toml"), "through two links");
}

TEST(FilesTest, AnUnwritableFolderIsNamedWithTheFileTheUserKnows)
{
    ScopedTempDir dir;
    const fs::path program = dir.path() / "program";
    make_file(program / "config.toml", "old");
    if (!permissions_bind(program)) {
        GTEST_SKIP() << "this process may write into read-only folders";
    }
    // Only the folder is locked; config.toml itself stays writable. The write fails because its
    // temporary file has to be created in that folder.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string message =
        thrown_by([&] { write_file_atomic(program / "config.toml", "new"); });
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_TRUE(message.starts_with("Cannot write " + path_to_utf8(program / "config.toml") +
                                    ": the folder " + path_to_utf8(program) + " is not writable ("))
        << message;
    // The temporary name means nothing to a user, so it must not show up in the message.
    EXPECT_EQ(message.find(".tmp-"), std::string::npos) << message;
    EXPECT_EQ(slurp(program / "config.toml"), "old");
}

TEST(FilesTest, LongPathsWorkAndAFailedListingFailsLoudly)
{
    ScopedTempDir dir;
    const fs::path folder = long_folder(dir.path());
    make_file(folder / "inside.txt", "deep");
    write_file_atomic(folder / "mod.toml", "name = \"Deep\"");
    EXPECT_EQ(slurp(folder / "mod.toml"), "name = \"Deep\"");

    std::vector<std::string> names;
    for (const fs::path& entry : list_folder(folder)) {
        names.push_back(path_to_utf8(entry.filename()));
    }
    // The listing order is up to the file system, so the names are sorted first. Comparing the
    // whole list also shows that the atomic write left no temporary behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"inside.txt", "mod.toml"}));
    create_folders(folder / "new" / "deeper");
    EXPECT_TRUE(fs::is_directory(folder / "new" / "deeper"));

    // The empty path must fail too and not list the working folder. Its message then begins
    // "Cannot list : ".
    for (const fs::path& missing : {folder / "missing", fs::path()}) {
        const std::string message = thrown_by([&] { list_folder(missing); });
        EXPECT_TRUE(message.starts_with("Cannot list " + path_to_utf8(missing) + ": ")) << message;
    }

    // The levels of the long path all share one name, so removing the first level takes the whole
    // chain with it.
    remove_tree(dir.path() / "a-folder-name-of-some-length");
    EXPECT_FALSE(fs::exists(dir.path() / "a-folder-name-of-some-length"));
}

TEST(FilesTest, CreateFoldersMakesTheMissingOnesAndNamesWhatStopsIt)
{
    ScopedTempDir dir;
    make_file(dir.path() / "game");
    fs::create_directories(dir.path() / "real");
    std::error_code ec;
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link", ec);
    struct Case {
        std::string name;
        fs::path path;
        bool created; // otherwise it fails, naming path
    };
    // The order matters: "already there" relies on the case before it having made a/b. The
    // trailing separator gives a path whose last element is empty, which must still create d.
    const std::vector<Case> cases = {
        {"nested, none there", dir.path() / "a" / "b" / "c", true},
        {"already there", dir.path() / "a" / "b", true},
        {"trailing separator", dir.path() / "d" / "", true},
        {"through a link to a folder", dir.path() / "link" / "inside", !ec},
        {"a file in the way", dir.path() / "game" / "Content", false},
        {"a file at the path", dir.path() / "game", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name.starts_with("through") && ec) {
            continue; // symbolic links cannot be made here
        }
        const std::string message = thrown_by([&] { create_folders(c.path); });
        if (c.created) {
            EXPECT_EQ(message, "");
            EXPECT_TRUE(fs::is_directory(c.path));
        } else {
            EXPECT_TRUE(message.starts_with("Cannot create folder " + path_to_utf8(c.path) + ": "))
                << message;
            // The prefix alone would also match a message that ends after the colon, so a longer
            // text is required: some reason has to follow.
            EXPECT_GT(message.size(),
                      ("Cannot create folder " + path_to_utf8(c.path) + ": ").size());
        }
    }
    // The new folder must appear in the link's target. Where no link could be made, the check
    // passes on ec.
    EXPECT_TRUE(fs::is_directory(dir.path() / "real" / "inside") || ec);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "game"));
}

TEST(FilesTest, FolderFilesReadsByRelativePathsAndNamesTheWholePathOnFailure)
{
    ScopedTempDir dir;
    const fs::path root = dir.path() / "Content";
    make_file(root / "mod" / "mod.toml", "name = \"A\"");
    make_file(root / "top.txt", "top");
    fs::create_directories(root / "mod" / "folder");
    const FolderFiles files(root);
    const auto relative = [](const fs::path& path) { return path_to_utf8(path); };

    // The string behind c_str() is a temporary that lives until the end of the full expression,
    // which is long enough for the call.
    const std::optional<StampedFile> read =
        files.read_if_present(relative(fs::path("mod") / "mod.toml").c_str());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, "name = \"A\"");
    EXPECT_EQ(read->stamp, file_stamp(root / "mod" / "mod.toml"));
    EXPECT_EQ(files.read_if_present("top.txt")->bytes, "top");

    // Three ways of not being there: no such file, no such folder, and a file where the path needs
    // a folder. The system reports the last one differently, yet it counts as absent too.
    for (const fs::path& missing : {fs::path("mod") / "gone.toml", fs::path("gone") / "mod.toml",
                                    fs::path("top.txt") / "mod.toml"}) {
        SCOPED_TRACE(relative(missing));
        EXPECT_EQ(files.read_if_present(relative(missing).c_str()), std::nullopt);
    }

    // A folder at the path is present but unreadable as a file, so this throws instead of
    // returning nothing. The message has the whole path although the call passed a relative one.
    const fs::path folder = fs::path("mod") / "folder";
    const std::string message = thrown_by([&] { files.read_if_present(relative(folder).c_str()); });
    EXPECT_NE(message.find(path_to_utf8(root / folder)), std::string::npos) << message;

    for (const fs::path& not_a_folder : {dir.path() / "gone", root / "top.txt"}) {
        SCOPED_TRACE(path_to_utf8(not_a_folder));
        // The braces matter: with parentheses this statement would declare a variable called
        // not_a_folder and open nothing.
        const std::string opened = thrown_by([&] { FolderFiles{not_a_folder}; });
        EXPECT_NE(opened.find(path_to_utf8(not_a_folder)), std::string::npos) << opened;
    }
}

TEST(FilesTest, AnEmptyWalkRootYieldsNothing)
{
    // An empty root must not stand for the working folder.
    ScopedTempDir dir;
    make_file(dir.path() / "ORV.exe");
    const fs::path before = fs::current_path();
    // The file looked for lies in the working folder, so a search that took the empty root for "."
    // would find it.
    fs::current_path(dir.path());
    const auto found = find_folder_containing(fs::path(), {"ORV.exe"});
    // Restored before dir is destroyed, since Windows does not remove the working folder of a
    // running process. The message below reads *found only when the check fails, that is, when it
    // has a value.
    fs::current_path(before);
    EXPECT_FALSE(found.has_value()) << path_to_utf8(*found);
}

TEST(FilesTest, AShownPathHasOneSeparatorStyle)
{
    // Entry names of archives and relative names are joined with "/".
    const fs::path joined =
        path_from_utf8("Games") / path_from_utf8("Content") / path_from_utf8("Res26/_con");
    // The last part brings its own "/" along. On Windows the native text would mix both styles, as
    // in Games\Content\Res26/_con, unless the conversion evens it out.
    EXPECT_EQ(path_to_utf8(joined),
              on_windows() ? "Games\\Content\\Res26\\_con" : "Games/Content/Res26/_con");
}

} // namespace
} // namespace tarno::platform
