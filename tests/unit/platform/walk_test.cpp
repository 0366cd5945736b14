#include "platform/walk.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tarno::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

const std::vector<std::string> GAME = {"ORV.exe"};
const std::vector<std::string> LOADERS = {"Skelder.exe", "Orvloader.exe"};

void make_file(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a search looks at it. The content does not matter to these tests, which look at names
    // and kinds.
    std::ofstream(path) << "x";
}

// Makes each entry below root: "a/b/" a folder, "a/b" a file (parents created).
void make_tree(const fs::path& root, const std::vector<std::string>& entries)
{
    for (const auto& entry : entries) {
        if (entry.ends_with("/")) {
            fs::create_directories(root / entry);
        } else {
            make_file(root / entry);
        }
    }
}

// The found folder relative to root ("" for the root itself), or "(none)".
std::string found_below(const fs::path& root, const std::vector<std::string>& names)
{
    auto found = find_folder_containing(root, names);
    if (!found) {
        return "(none)";
    }
    // A path relative to itself is ".", which becomes "" here; "(none)" stays distinct from it, so
    // a match in the root cannot pass for no match. generic_string joins with "/" on Windows too.
    std::string relative = found->lexically_relative(root).generic_string();
    return relative == "." ? std::string() : relative;
}

// The names of root's entries in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& root)
{
    // The standard leaves this order open, so a test that depends on it must read it from the
    // folder instead of assuming sorted names.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool make_symlink(const fs::path& target, const fs::path& link)
{
    std::error_code ec;
    // Windows has separate kinds of links for files and folders, so the target must exist before
    // the link is made for the right kind to be chosen.
    if (fs::is_directory(target)) {
        fs::create_directory_symlink(target, link, ec);
    } else {
        fs::create_symlink(target, link, ec);
    }
    return !ec;
}

TEST(WalkTest, MatchesByTheRulesOfTheSearch)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::vector<std::string> names;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"root's own file before any sub-folder", {"ORV.exe", "a/ORV.exe"}, GAME, ""},
        {"a folder's files before its sub-folders", {"a/b/c/ORV.exe", "a/ORV.exe"}, GAME, "a"},
        {"letter case counts", {"orv.exe", "a/ORV.EXE", "a/b/ORV.exe"}, GAME, "a/b"},
        {"only the case-folded name", {"Orv.exe", "a/orv.EXE"}, GAME, "(none)"},
        {"a folder of that name is no match", {"a/ORV.exe/", "a/ORV.exe/x.txt"}, GAME, "(none)"},
        {"a file inside such a folder is", {"a/ORV.exe/ORV.exe"}, GAME, "a/ORV.exe"},
        {"whole names only", {"ORV.exe.bak", "xORV.exe", "a/ORV.ex"}, GAME, "(none)"},
        {"either loader name, the nearer folder wins",
         {"Orvloader.exe", "a/Skelder.exe"},
         LOADERS,
         ""},
        {"the second loader name alone", {"a/b/Orvloader.exe"}, LOADERS, "a/b"},
        {"an empty tree", {"a/", "a/b/"}, GAME, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        make_tree(dir.path(), c.entries);
        EXPECT_EQ(found_below(dir.path(), c.names), c.expected);
    }
}

TEST(WalkTest, RootThatIsNoFolderYieldsNothing)
{
    ScopedTempDir dir;
    make_file(dir.path() / "ORV.exe");
    EXPECT_EQ(find_folder_containing(dir.path() / "missing", GAME), std::nullopt);
    EXPECT_EQ(find_folder_containing(dir.path() / "ORV.exe", GAME), std::nullopt);
    EXPECT_EQ(find_folder_containing(fs::path(), GAME), std::nullopt);
}

TEST(WalkTest, WalksSubFoldersDepthFirstInListingOrder)
{
    ScopedTempDir dir;
    const fs::path root = dir.path() / "root";
    for (int i = 0; i < 8; ++i) {
        fs::create_directories(root / ("s" + std::to_string(i)));
    }
    std::vector<std::string> order = listing_order(root);
    // The size is asserted before the indexing below. The files made later go into the sub-folders
    // and not into root itself, so they add no entry to this list.
    ASSERT_EQ(order.size(), 8u);
    // The first listed folder holds the match deepest of all; every later one holds it directly.
    make_file(root / order[0] / "deep" / "deeper" / "ORV.exe");
    for (std::size_t i = 1; i < order.size(); ++i) {
        make_file(root / order[i] / "ORV.exe");
    }
    EXPECT_EQ(found_below(root, GAME), order[0] + "/deep/deeper");

    // Without it, the second listed folder comes next, not the alphabetically first.
    fs::remove_all(root / order[0]);
    EXPECT_EQ(found_below(root, GAME), order[1]);
}

TEST(WalkTest, DoesNotEnterTheFoldersTheFilterRefuses)
{
    ScopedTempDir dir;
    make_tree(dir.path(), {"Game/Content/Evil/Skelder.exe", "Game/Tools/Skelder.exe"});
    std::vector<std::string> asked;
    const FolderFilter enter = [&](const fs::path& folder) {
        asked.push_back(folder.lexically_relative(dir.path()).generic_string());
        return folder.filename() != "Content";
    };
    EXPECT_EQ(find_folder_containing(dir.path(), LOADERS, enter), dir.path() / "Game" / "Tools");
    // Asked about every sub-folder it meets, never about the root or what lies in a refused one.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"Game", "Game/Content", "Game/Tools"}));
    EXPECT_EQ(find_folder_containing(dir.path() / "Game" / "Content", LOADERS, enter),
              dir.path() / "Game" / "Content" / "Evil");
}

TEST(WalkTest, DoesNotEnterLinkedFolders)
{
    ScopedTempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path outside = dir.path() / "outside";
    make_tree(dir.path(), {"outside/ORV.exe", "outside/sub/Skelder.exe", "root/z/"});
    if (!make_symlink(outside, root / "linked")) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    // Entering the link would give "linked" for GAME and "linked/sub" for LOADERS.
    EXPECT_EQ(found_below(root, GAME), "(none)");
    EXPECT_EQ(found_below(root, LOADERS), "(none)");

    // A link to a folder does not count as a file of the searched name either.
    ASSERT_TRUE(make_symlink(outside, root / "z" / "ORV.exe"));
    EXPECT_EQ(found_below(root, GAME), "(none)");

    // The root itself may be a link; it is walked.
    ASSERT_TRUE(make_symlink(outside, dir.path() / "root-link"));
    // The result keeps the path through the link: with the link resolved, it would not come out as
    // plain "sub" relative to root-link.
    EXPECT_EQ(found_below(dir.path() / "root-link", LOADERS), "sub");
}

TEST(WalkTest, LinkToAFileCountsAsAFile)
{
    ScopedTempDir dir;
    make_file(dir.path() / "real.exe");
    fs::create_directories(dir.path() / "root" / "a");
    if (!make_symlink(dir.path() / "real.exe", dir.path() / "root" / "a" / "ORV.exe")) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    EXPECT_EQ(found_below(dir.path() / "root", GAME), "a");
}

TEST(WalkTest, SkipsUnreadableFoldersAndGoesOn)
{
    ScopedTempDir dir;
    const fs::path root = dir.path() / "root";
    make_tree(root, {"locked/ORV.exe", "locked/sub/ORV.exe", "open/ORV.exe"});
    fs::permissions(root / "locked", fs::perms::none);
    std::error_code ec;
    // A superuser can list the folder despite its permissions, and then there is nothing to skip;
    // opening it once shows which case holds.
    fs::directory_iterator probe(root / "locked", ec);
    if (!ec) {
        fs::permissions(root / "locked", fs::perms::owner_all);
        GTEST_SKIP() << "permissions do not keep this user out of a folder";
    }
    std::string found = found_below(root, GAME);
    // Access comes back before the check, so that the temporary folder can be emptied when dir
    // goes out of scope.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(found, "open");
}

TEST(WalkTest, AnyNumberOfThreadsFindsTheFolderTheWalkInListingOrderFinds)
{
    // A random tree with the game in many folders at every depth: each round finds the first
    // one on one thread, checks that more threads find the same, and takes that match away.
    ScopedTempDir dir;
    const fs::path root = dir.path() / "root";
    std::mt19937 random(25);
    std::vector<fs::path> folders{root};
    for (int i = 0; i < 300; ++i) {
        const fs::path parent = folders[random() % folders.size()];
        folders.push_back(parent / ("d" + std::to_string(i)));
        fs::create_directories(folders.back());
    }
    std::vector<fs::path> games;
    for (const auto& folder : folders) {
        if (random() % 4 == 0) {
            make_file(folder / "ORV.exe");
            games.push_back(folder);
        }
    }
    for (std::size_t round = 0; round <= games.size(); ++round) {
        const auto in_order = find_folder_containing(root, GAME, {}, 1);
        for (unsigned threads : {2u, 4u, 8u}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(threads) +
                         " threads");
            EXPECT_EQ(find_folder_containing(root, GAME, {}, threads), in_order);
        }
        if (!in_order) {
            EXPECT_EQ(round, games.size());
            break;
        }
        fs::remove(*in_order / "ORV.exe");
    }
}

TEST(WalkTest, AFilterKeepsTheWalkOutOfTheFoldersItRefuses)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the only match below a refused folder", {"a/skip/ORV.exe", "a/b/"}, "(none)"},
        {"deeper below a refused folder", {"skip/x/y/ORV.exe"}, "(none)"},
        {"the root is walked whatever its name", {"ORV.exe"}, ""},
        {"a match beside the refused folder", {"skip/ORV.exe", "other/x/ORV.exe"}, "other/x"},
        {"a match in the folder holding it", {"a/ORV.exe", "a/skip/ORV.exe"}, "a"},
    };
    const FolderFilter enter = [](const fs::path& folder) { return folder.filename() != "skip"; };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        const fs::path root = dir.path() / "skip";
        make_tree(root, c.entries);
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            auto found = find_folder_containing(root, GAME, enter, threads);
            std::string relative =
                found ? found->lexically_relative(root).generic_string() : "(none)";
            EXPECT_EQ(relative == "." ? std::string() : relative, c.expected);
        }
    }
}

} // namespace
} // namespace tarno::platform
