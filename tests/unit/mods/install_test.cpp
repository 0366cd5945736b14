#include "mods/install.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "support/unit_fixture.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::error_line;
using test::ERROR_START;
using test::LockedFolder;
using test::ok_line;
using test::ZipBuilder;

const std::string REBUILT = ok_line("manifest.toml rebuilt.");

// Builds the cyan line by hand from the Ledger colours, so that a notice can be compared as
// exactly as the success and error lines.
std::string info_line(const std::string& message)
{
    return std::string(Ledger::CYAN) + "  " + message + std::string(Ledger::RESET) + "\n";
}

// Every file and folder below root, "/"-joined and relative to it, without the install record's
// folder (its own tests look at it).
std::set<std::string> tree_of(const fs::path& root)
{
    std::set<std::string> paths;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->path().filename() == ".tarno") {
            entry.disable_recursion_pending();
            continue;
        }
        paths.insert(entry->path().lexically_relative(root).generic_string());
    }
    return paths;
}

// Overlapping matches count separately, because the search resumes one character after the last
// hit: "aa" is found twice in "aaa". The part must not be empty, since an empty text matches at
// every position.
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++count;
    }
    return count;
}

class InstallTest : public test::FolderTest {
  protected:
    // Members are initialised before this body runs, so m_settings is already in force when
    // MOD_SETUP_FOLDER is used. The tests reach the same folder as program/ModSetup below the
    // temporary folder.
    InstallTest() { fs::create_directories(MOD_SETUP_FOLDER); }

    void stage(const std::string& name, const ZipBuilder& archive) const
    {
        archive.write(MOD_SETUP_FOLDER / name);
    }

    // Runs the whole action, including the manifest rebuild that follows the archives, which is
    // why the expected output of most tests ends with REBUILT.
    void install() { install_mods(m_manifest, m_game); }

    // Staged names in the file system's listing order, filtered to those given.
    std::vector<std::string> listed(const std::vector<std::string>& among) const
    {
        // The order of a directory listing is unspecified, so a test cannot write it down in
        // advance. Call this before install(), because installed archives disappear from the
        // folder.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(MOD_SETUP_FOLDER)) {
            const std::string name = entry.path().filename().string();
            if (std::find(among.begin(), among.end(), name) != among.end()) {
                names.push_back(name);
            }
        }
        return names;
    }

    test::ScopedSettings m_settings{path("program")};
    std::string m_game = path("game").string();
    std::string m_manifest = path("manifest.toml").string();
};

// The descriptor ends in a line break on purpose: the rebuild strips it, so a test can tell a
// descriptor that was only extracted from one that was also normalised.
ZipBuilder mod_archive(const std::string& folder, const std::string& name)
{
    ZipBuilder builder;
    builder.folder(folder + "/").file(folder + "/mod.toml", "name = \"" + name + "\"\n");
    return builder;
}

// A target lists its folder once: it then knows the names there (letter case ignored), what it
// installed itself, what has appeared since under the very name asked for, and what has gone.
TEST_F(InstallTest, ATargetKnowsItsFolderFromOneListingAndWhatItInstalled)
{
    // Alpha is there before the target is made, and so are two work folders that differ in their
    // prefix: one left by an install, one belonging to a removal.
    write("game/Content/Alpha/mod.toml", "name = \"Alpha\"");
    write("game/Content/.tarno-work-install-dead/half.bin", "half");
    write("game/Content/.tarno-work-remove-7/x", "a removal's");
    InstallTarget target(path("game/Content"));

    // The answer is the spelling found on disk, "Alpha", not the "ALPHA" that was asked for. "New"
    // comes first in the question but is not in the folder, so it is passed over.
    EXPECT_EQ(target.taken_name({"New", "ALPHA"}), "Alpha");
    // By now the install's leftover has been deleted, while the removal's work folder is
    // untouched, as another action may still need it.
    EXPECT_FALSE(fs::exists(path("game/Content/.tarno-work-install-dead")));
    EXPECT_TRUE(fs::exists(path("game/Content/.tarno-work-remove-7/x")));
    EXPECT_EQ(target.taken_name({"New"}), std::nullopt);

    platform::ZipArchive archive =
        platform::ZipArchive::open_memory(mod_archive("New", "N").bytes());
    // The result names the top-level entries that were installed. The next question then finds
    // "New" through the lower-case "new", although the name was not in the folder when the target
    // was made.
    EXPECT_EQ(target.install(archive).top_level, std::vector<std::string>{"New"});
    EXPECT_EQ(target.taken_name({"other", "new"}), "New");

    // Late is written without the target's help. Its exact spelling is found at once; the
    // differently cased "LATE" is asked for only after expect_changes() has announced that others
    // may have altered the folder.
    write("game/Content/Late/mod.toml", "name = \"Late\"");
    EXPECT_EQ(target.taken_name({"Late"}), "Late");
    target.expect_changes();
    EXPECT_EQ(target.taken_name({"LATE"}), "Late");

    // No expect_changes() precedes this question: a name that was listed earlier must not be
    // reported once its folder is gone.
    fs::remove_all(path("game/Content/Alpha"));
    EXPECT_EQ(target.taken_name({"alpha"}), std::nullopt);
}

TEST_F(InstallTest, OnlyNamesEndingInLowerCaseZipAreInstalledInListingOrder)
{
    stage("a.zip", mod_archive("ModA", "A"));
    stage("b.ZIP", mod_archive("ModB", "B"));
    stage("c.zip.txt", mod_archive("ModC", "C"));
    stage("d.zip", mod_archive("ModD", "D"));
    write("program/ModSetup/notes.txt", "kept");
    // Taken before install(), which deletes both archives and so would leave nothing to list.
    const auto order = listed({"a.zip", "d.zip"});
    install();

    std::string expected;
    for (const auto& name : order) {
        expected += ok_line("Installed " + name);
    }
    EXPECT_EQ(printed(), expected + REBUILT);
    // Only the two installed archives have left the staging folder; everything that was not picked
    // up stays there.
    EXPECT_EQ(tree_of(MOD_SETUP_FOLDER),
              (std::set<std::string>{"b.ZIP", "c.zip.txt", "notes.txt"}));
    EXPECT_EQ(tree_of(path("game/Content")),
              (std::set<std::string>{"ModA", "ModA/mod.toml", "ModD", "ModD/mod.toml"}));
    // The rebuild read the new descriptors, and normalised them.
    EXPECT_EQ(read("game/Content/ModA/mod.toml"), "name = \"A\"");
    EXPECT_NE(read("manifest.toml").find("\"D\""), std::string::npos);
}

// Entries without a folder of their own go straight into Content. No folder is made from the
// archive's name, so loose.zip does not lead to Content/loose.
TEST_F(InstallTest, TopLevelEntriesLandDirectlyInContent)
{
    ZipBuilder loose;
    loose.file("mod.toml", "name = \"Loose\"").file("readme.txt", "r");
    stage("loose.zip", loose);
    install();
    EXPECT_EQ(tree_of(path("game/Content")), (std::set<std::string>{"mod.toml", "readme.txt"}));
    EXPECT_EQ(printed(), ok_line("Installed loose.zip") + REBUILT);
}

// In both cases there is nothing to install and the action ends with an error, yet Content exists
// afterwards. The manifest is not written, so the rebuild is not reached.
TEST_F(InstallTest, AMissingContentFolderIsCreatedFirst)
{
    struct Case {
        const char* name;
        bool staging_folder;
        std::string message;
    };
    const Case cases[] = {
        {"nothing staged", true, "No .zip mods found in ModSetup folder."},
        {"no staging folder", false, "No ModSetup folder found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the game folder gone again, or the Content created by the case before
        // would satisfy the check.
        fs::remove_all(path("game"));
        fs::remove_all(MOD_SETUP_FOLDER);
        if (c.staging_folder) {
            // Writing the file also brings back the staging folder. Its upper-case suffix does not
            // count, so the folder exists but holds nothing to install.
            write("program/ModSetup/Mod.ZIP", "upper-case suffix");
        }
        install();
        EXPECT_EQ(printed(), error_line(c.message));
        EXPECT_TRUE(fs::is_directory(path("game/Content")));
        EXPECT_FALSE(fs::exists(path("manifest.toml")));
    }
}

// Installing merges into an existing mod folder instead of replacing it: files in the archive win,
// and a file the archive does not mention, such as old-only.txt, survives.
TEST_F(InstallTest, AnInstalledModIsOverwrittenFileByFile)
{
    write("game/Content/Mod/mod.toml", "name = \"Old\"");
    write("game/Content/Mod/old-only.txt", "old");
    write("game/Content/Mod/shared.txt", "old");
    ZipBuilder update;
    update.file("Mod/mod.toml", "name = \"New\"").file("Mod/shared.txt", "new");
    stage("update.zip", update);
    install();
    EXPECT_EQ(read("game/Content/Mod/shared.txt"), "new");
    EXPECT_EQ(read("game/Content/Mod/old-only.txt"), "old");
    EXPECT_EQ(read("game/Content/Mod/mod.toml"), "name = \"New\"");
}

TEST_F(InstallTest, AFailureWhileMovingIntoPlacePutsTheOldFilesBack)
{
    ZipBuilder update;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Mod/file" + std::to_string(i) + ".txt";
        write("game/Content/" + name, "old " + std::to_string(i));
        update.file(name, "new " + std::to_string(i));
    }
    write("game/Content/Mod/locked/held.txt", "old held");
    update.file("Mod/locked/held.txt", "new held").file("Mod/added/new.txt", "added");
    stage("update.zip", update);
    const auto old_tree = tree_of(path("game/Content"));
    {
        LockedFolder lock(path("game/Content/Mod/locked"), LockedFolder::Lock::ReadOnly);
        if (!lock.enforced()) {
            GTEST_SKIP() << "this process may write to read-only folders";
        }
        install();
    }
    const std::string out = printed();
    // The installation keeps each old file before its new one moves in: the read-only folder
    // stops it there, after the moves of the files before it.
    EXPECT_TRUE(out.starts_with(ERROR_START +
                                "Failed to install update.zip: Cannot keep a copy of " +
                                path("game/Content/Mod/locked/held.txt").string() + ": "))
        << out;
    EXPECT_EQ(tree_of(path("game/Content")), old_tree);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read("game/Content/Mod/file" + std::to_string(i) + ".txt"),
                  "old " + std::to_string(i));
    }
    EXPECT_EQ(read("game/Content/Mod/locked/held.txt"), "old held");
    EXPECT_TRUE(fs::exists(MOD_SETUP_FOLDER / "update.zip"));
}

TEST_F(InstallTest, AReadOnlyFileToReplaceStopsTheArchiveBeforeAnythingChanges)
{
    ZipBuilder update;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Mod/file" + std::to_string(i) + ".txt";
        write("game/Content/" + name, "old");
        update.file(name, "new");
    }
    write("game/Content/Mod/read-only.txt", "old");
    update.file("Mod/read-only.txt", "new");
    // Unlike a locked folder, a read-only target file can be recognised before any file is moved,
    // and the archive is then refused as a whole.
    fs::permissions(path("game/Content/Mod/read-only.txt"), fs::perms::owner_read);
    stage("update.zip", update);
    const auto old_tree = tree_of(path("game/Content"));
    install();
    // The permissions are given back before the checks, so that the temporary folder can be
    // cleaned up even if one of them fails.
    fs::permissions(path("game/Content/Mod/read-only.txt"), fs::perms::owner_all);

    // REBUILT still follows the error: a failed archive does not stop the manifest from being
    // rebuilt.
    EXPECT_EQ(printed(), error_line("Failed to install update.zip: Cannot extract "
                                    "Mod/read-only.txt: the file Mod/read-only.txt is read-only") +
                             REBUILT);
    EXPECT_EQ(tree_of(path("game/Content")), old_tree);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read("game/Content/Mod/file" + std::to_string(i) + ".txt"), "old");
    }
    EXPECT_TRUE(fs::exists(MOD_SETUP_FOLDER / "update.zip"));
}

TEST_F(InstallTest, HostileEntryNamesStayInsideContent)
{
    ZipBuilder hostile;
    // Leading slashes, drive letters, "." and ".." parts are dropped, and backslashes separate
    // folders like slashes. The ".." is removed, not resolved: "C:/Windows/../system.txt" becomes
    // Windows/system.txt, and "Mod/../../../deep.txt" becomes Mod/deep.txt.
    hostile.file("../beside.txt", "1")
        .file("../../above.txt", "2")
        .file("..\\back.txt", "3")
        .file("/absolute.txt", "4")
        .file("C:\\drive.txt", "5")
        .file("C:/Windows/../system.txt", "6")
        .file("Mod/../../../deep.txt", "7")
        .file("./Mod/./inside.txt", "8")
        .symlink("Mod/link", "../../../outside");
    stage("hostile.zip", hostile);
    install();
    // The link is skipped with a notice and does not fail the archive, whose other entries are
    // installed.
    EXPECT_EQ(printed(), info_line("Skipped the link Mod/link (links are not extracted)") +
                             ok_line("Installed hostile.zip") + REBUILT);
    EXPECT_EQ(
        tree_of(path("game")),
        (std::set<std::string>{"Content", "Content/beside.txt", "Content/above.txt",
                               "Content/back.txt", "Content/absolute.txt", "Content/drive.txt",
                               "Content/Windows", "Content/Windows/system.txt", "Content/Mod",
                               "Content/Mod/deep.txt", "Content/Mod/inside.txt"}));
    EXPECT_EQ(tree_of(path("program")), std::set<std::string>{"ModSetup"});
    std::set<std::string> top;
    // Looks one level above the game folder, where "../../above.txt" would have landed had it been
    // followed as written.
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        top.insert(entry.path().filename().string());
    }
    EXPECT_EQ(top, (std::set<std::string>{"game", "program", "manifest.toml"}));
}

// A stored archive's bytes with the compression method of every entry set to one that no
// reader knows.
std::string with_unknown_method(std::string zip)
{
    // A ZIP records the method twice for each entry, at offset 8 of the local header and offset 10
    // of the central directory record. Both are changed so that they agree. The search would also
    // hit these signatures inside file data, so the input's contents must not hold them.
    const std::string local("PK\x03\x04", 4);
    const std::string central("PK\x01\x02", 4);
    for (auto pos = zip.find(local); pos != std::string::npos; pos = zip.find(local, pos + 1)) {
        zip[pos + 8] = 0x0B;
    }
    for (auto pos = zip.find(central); pos != std::string::npos; pos = zip.find(central, pos + 1)) {
        zip[pos + 10] = 0x0B;
    }
    return zip;
}

TEST_F(InstallTest, AnArchiveThatFailsIsReportedAndStaysWhileTheOthersInstall)
{
    struct Case {
        const char* name;
        std::string bytes; // empty: a folder named bad.zip
        std::string cause; // the failure's description contains it
    };
    ZipBuilder damaged;
    // The intact descriptor comes first, so an extraction that kept what it had managed before the
    // failure would leave a Bad folder in Content. The data is stored, not compressed, so its
    // bytes can be found in the archive.
    damaged.file("Bad/mod.toml", "name = \"Bad\"")
        .file("Bad/data.bin", std::string(4000, 'x'), ZipBuilder::Method::Store);
    std::string damaged_bytes = damaged.bytes();
    // Position 100 of the run lies well inside the 4000 stored bytes. Changing one of them keeps
    // the archive's structure readable and breaks only the checksum.
    damaged_bytes[damaged_bytes.find("xxxx") + 100] = 'y';
    ZipBuilder unknown;
    unknown.file("Bad/data.txt", "data", ZipBuilder::Method::Store);
    std::vector<Case> cases = {
        {"not an archive", "just text", "Not a zip archive"},
        {"a folder", "", "it is a folder, not a ZIP archive"},
        {"damaged entry", damaged_bytes, "CRC error"},
        {"unknown method", with_unknown_method(unknown.bytes()),
         "Compression method not supported"},
    };
    // The library may be built without encryption, in which case no encrypted archive can be made
    // and the case is left out.
    if (ZipBuilder::encryption_supported()) {
        ZipBuilder encrypted;
        encrypted.file("Bad/mod.toml", "name = \"Bad\"")
            .encrypted_file("Bad/secret.txt", "s", "password");
        cases.push_back({"encrypted", encrypted.bytes(), "No password provided"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(MOD_SETUP_FOLDER);
        fs::remove_all(path("game"));
        fs::create_directories(MOD_SETUP_FOLDER);
        if (c.bytes.empty()) {
            fs::create_directories(MOD_SETUP_FOLDER / "bad.zip");
        } else {
            write("program/ModSetup/bad.zip", c.bytes);
        }
        stage("good.zip", mod_archive("Good", "Good"));
        install();

        const std::string out = printed();
        // The two archives may be handled in either order, so each line is searched for on its
        // own. The cause is looked for from this point onwards, after the failure's prefix.
        const auto failed = out.find(ERROR_START + "Failed to install bad.zip: ");
        ASSERT_NE(failed, std::string::npos) << out;
        EXPECT_NE(out.find(c.cause, failed), std::string::npos) << out;
        EXPECT_NE(out.find(ok_line("Installed good.zip")), std::string::npos) << out;
        // Three line breaks mean one line for the failure, one for the success and one for the
        // rebuild, so the cause must not spread over several lines.
        EXPECT_EQ(count_of(out, "\n"), 3u) << out;
        EXPECT_TRUE(out.ends_with(REBUILT)) << out;
        EXPECT_TRUE(fs::exists(MOD_SETUP_FOLDER / "bad.zip"));
        EXPECT_FALSE(fs::exists(MOD_SETUP_FOLDER / "good.zip"));
        // Nothing of the failed archive, nor of its work folder, is left in Content.
        EXPECT_EQ(tree_of(path("game/Content")), (std::set<std::string>{"Good", "Good/mod.toml"}));
    }
}

// Neither text is an archive, so nothing is installed, yet the manifest is written, here as an
// empty list.
TEST_F(InstallTest, OnlyFailuresLeaveTheManifestRebuiltAllTheSame)
{
    write("program/ModSetup/one.zip", "x");
    write("program/ModSetup/two.zip", "y");
    install();
    const std::string out = printed();
    EXPECT_EQ(count_of(out, "Failed to install"), 2u) << out;
    EXPECT_TRUE(out.ends_with(REBUILT)) << out;
    EXPECT_EQ(read("manifest.toml"), "mods = []\n");
}

TEST_F(InstallTest, AContentFolderThatCannotBeCreatedStopsEverything)
{
    // A file in the place of the game folder makes creating game/Content fail. That ends the
    // action with one line: no archive is touched and no manifest is written.
    write("game", "a file where the game folder should be");
    stage("a.zip", mod_archive("A", "A"));
    install();
    const std::string out = printed();
    EXPECT_TRUE(out.starts_with(ERROR_START + "Could not install mods: Cannot create folder " +
                                path("game/Content").string() + ": "))
        << out;
    EXPECT_EQ(count_of(out, "\n"), 1u) << out;
    EXPECT_TRUE(fs::exists(MOD_SETUP_FOLDER / "a.zip"));
    EXPECT_FALSE(fs::exists(path("manifest.toml")));
}

TEST_F(InstallTest, AnArchiveThatCannotBeDeletedIsReportedAfterItsSuccess)
{
    stage("a.zip", mod_archive("A", "A"));
    // The lock comes after staging, which has to write into this folder. The archive can still be
    // read, so the install succeeds and only the deletion fails.
    LockedFolder lock(MOD_SETUP_FOLDER, LockedFolder::Lock::ReadOnly);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may delete from read-only folders";
    }
    install();
    // The mod counts as installed despite the error: the success line comes first, then the failed
    // deletion, then the rebuild.
    EXPECT_EQ(printed(),
              ok_line("Installed a.zip") +
                  error_line("Could not delete a.zip from ModSetup: Cannot delete " +
                             (MOD_SETUP_FOLDER / "a.zip").string() + ": Permission denied") +
                  REBUILT);
    EXPECT_TRUE(fs::exists(path("game/Content/A/mod.toml")));
}

TEST_F(InstallTest, AnUnlistableStagingFolderIsReported)
{
    stage("a.zip", mod_archive("A", "A"));
    LockedFolder lock(MOD_SETUP_FOLDER, LockedFolder::Lock::Unlisted);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may list folders without permission";
    }
    install();
    // This is the complete output. A listing that fails is not treated as an empty folder, and no
    // rebuild follows it.
    EXPECT_EQ(printed(), error_line("Could not install mods: Cannot list " +
                                    MOD_SETUP_FOLDER.string() + ": Permission denied"));
}

} // namespace
} // namespace tarno
