/*
 * Checks the installation record through what its queries return after installations begin,
 * finish, replace files or are dropped. The helpers build archives and files with made-up hashes,
 * and install() takes them through begin_installation and finish_installation, the two calls that
 * must both happen before a path has an owner. Most state sits in the record kept for a temporary
 * folder, so several tests open it a second time to see what was really stored. Rewrites and
 * sessions are covered too, where a scope object decides when a block of work ends.
 */
#include "mods/record.hpp"

#include "mods/install.hpp"
#include "mods/recorded_install.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarno {
namespace {

using test::ScopedTempDir;

InstallationInfo archive(const std::string& name)
{
    InstallationInfo info;
    info.archive = name;
    info.sha256 = std::string(64, 'a');
    return info;
}

// Size 1 and a hash of 64 times "f" are fixed marks, so a later change of either shows that the
// entry was updated.
RecordedFile file(const std::string& path)
{
    return {path, 1, std::string(64, 'f')};
}

// Runs a whole installation: begin stores the moves and files, finish makes them count as owned.
// The name serves both as the archive's name and as the list of mods, and the work folder stays
// empty.
std::int64_t install(InstallRecord& record, const std::string& name,
                     const std::vector<std::string>& paths,
                     const std::vector<PlannedMove>& moves = {})
{
    std::vector<RecordedFile> files;
    for (const std::string& path : paths) {
        files.push_back(file(path));
    }
    const std::int64_t id = record.begin_installation(archive(name), "", name, moves, files);
    record.finish_installation(id);
    return id;
}

TEST(RecordTest, OwnersAreFoundWhateverTheLetterCaseAndFoldersEndAtTheirSeparator)
{
    ScopedTempDir dir;
    InstallRecord record = InstallRecord::open(dir.path());
    // Neighbours of "Mod" in key order: "-" and "." sort before "/", "0" and "2" after it.
    install(record, "a.zip",
            {"Mod/a.txt", "Mod/sub/b.txt", "Mod-x/c.txt", "Mod.old/d.txt", "Mod0/e.txt",
             "Mod2/f.txt", "Mo/g.txt", "Mod"});
    // The answers come one per asked path and in the same order, with an empty entry for a path
    // nobody owns, so owners[2] belongs to "Mod/missing.txt".
    const auto owners = record.owners_of({"MOD/A.TXT", "mod/sub/b.txt", "Mod/missing.txt"});
    ASSERT_EQ(owners.size(), 3u);
    ASSERT_TRUE(owners[0]);
    // The path comes back in the letter case it was installed with, not the one asked for.
    EXPECT_EQ(owners[0]->file.path, "Mod/a.txt");
    EXPECT_EQ(owners[0]->archive, "a.zip");
    EXPECT_TRUE(owners[1]);
    EXPECT_FALSE(owners[2]);

    std::vector<std::string> inside;
    for (const FileOwner& owner : record.files_in_folder("mod")) {
        inside.push_back(owner.file.path);
    }
    // The recorded file "Mod" is not inside the folder of that name, and "Mod-x/c.txt" or
    // "Mod0/e.txt" merely share its first letters.
    EXPECT_EQ(inside, (std::vector<std::string>{"Mod/a.txt", "Mod/sub/b.txt"}));
}

// TARNO's own rewrite of a recorded file: at once outside a batch, at the batch's end inside one.
TEST(RecordTest, OwnRewritesAreNotedAtOnceOrWhenTheirBatchEnds)
{
    ScopedTempDir dir;
    {
        InstallRecord record = InstallRecord::open(dir.path());
        install(record, "a.zip", {"Mod/mod.toml", "Mod/tarno.toml"});
    }
    // Opens the record anew on every call, so it sees what is stored and not what an open object
    // remembers. The owner is used unchecked: ask only for paths that are owned.
    const auto recorded = [&](const std::string& path) {
        return InstallRecord::open(dir.path()).owners_of({path}).front()->file;
    };
    record_own_rewrite(dir.path() / "Mod" / "mod.toml", "name = \"A\"\r\n");
    // The text is 10 characters plus "\r\n", so 12 bytes. The test itself puts no such file on
    // disk; size and hash have to match the text handed over.
    EXPECT_EQ(recorded("Mod/mod.toml").size, 12u);
    EXPECT_EQ(recorded("Mod/mod.toml").sha256, platform::sha256_hex("name = \"A\"\r\n"));
    {
        // The batch lasts until the closing brace. Inside it the stored sizes are still 12 and 1,
        // the latter from file(); after it they are 19 and 12.
        const OwnRewriteBatch batch;
        record_own_rewrite(dir.path() / "Mod" / "mod.toml", "name = \"B\"\r\nx = 1\r\n");
        record_own_rewrite(dir.path() / "Mod" / "tarno.toml", "[metadata]\r\n");
        EXPECT_EQ(recorded("Mod/mod.toml").size, 12u);
        EXPECT_EQ(recorded("Mod/tarno.toml").size, 1u);
    }
    EXPECT_EQ(recorded("Mod/mod.toml").size, 19u);
    EXPECT_EQ(recorded("Mod/tarno.toml").size, 12u);
    EXPECT_EQ(recorded("Mod/tarno.toml").sha256, platform::sha256_hex("[metadata]\r\n"));
}

// Installations in one session share its record, and one of another game opens its own.
TEST(RecordTest, InstallationsInOneSessionAreEachRecorded)
{
    ScopedTempDir dir;
    const auto content = [&](const char* game) { return dir.path() / game / "Content"; };
    // Builds a zip in memory with a single file, such as "A/mod.toml", and hides the function
    // archive() above within this test.
    const auto archive = [](const std::string& folder) {
        return platform::ZipArchive::open_memory(
            test::ZipBuilder().file(folder + "/mod.toml", "name = \"" + folder + "\"").bytes());
    };
    // Gives back a function that makes the details when called. It captures the name by value
    // because the parameter is gone by the time the function runs.
    const auto info = [](const std::string& name) {
        return [name] {
            InstallationInfo made;
            made.archive = name;
            made.sha256 = std::string(64, 'a');
            return made;
        };
    };
    for (const char* game : {"One", "Two"}) {
        std::filesystem::create_directories(content(game));
    }
    {
        // The session ends with this block, before the records are opened again for the checks.
        const RecordSession session;
        install_recorded(archive("A"), content("One"), install_work_prefix(), info("a.zip"));
        install_recorded(archive("B"), content("One"), install_work_prefix(), info("b.zip"));
        install_recorded(archive("C"), content("Two"), install_work_prefix(), info("c.zip"));
    }
    const auto owners = InstallRecord::open(content("One")).owners_of({"A/mod.toml", "B/mod.toml"});
    ASSERT_TRUE(owners[0] && owners[1]);
    EXPECT_EQ(owners[0]->archive, "a.zip");
    EXPECT_EQ(owners[1]->archive, "b.zip");
    const auto other = InstallRecord::open(content("Two")).owners_of({"C/mod.toml"});
    ASSERT_TRUE(other[0]);
    EXPECT_EQ(other[0]->archive, "c.zip");
}

TEST(RecordTest, AReplacedFileChangesOwnerAndItsBackupNamesTheEarlierOne)
{
    ScopedTempDir dir;
    InstallRecord record = InstallRecord::open(dir.path());
    const std::int64_t first = install(record, "a.zip", {"shared/x.txt", "A/mod.toml"});
    // Here the third value is the installation that owned the file before; it comes back below as
    // the backup's owner.
    const PlannedMove backup{PlannedMove::Backup, "shared/x.txt", first, false, 1, "", false};
    const std::int64_t second = install(record, "b.zip", {"shared/x.txt"}, {backup});

    // Both installations listed "shared/x.txt", and the one finished last owns it.
    EXPECT_EQ(record.owners_of({"shared/x.txt"})[0]->installation, second);
    const std::vector<Backup> kept = record.backups_of(second);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "shared/x.txt");
    EXPECT_EQ(kept[0].owner, first);
    EXPECT_EQ(record.backups_owned_by(first).size(), 1u);
    EXPECT_EQ(record.files_of(first).size(), 1u); // A/mod.toml only
    // The folder is asked for as "Shared" though recorded as "shared": letter case does not matter
    // here either.
    EXPECT_EQ(record.backup_installations_in_folder("Shared"), std::vector<std::int64_t>{second});
}

TEST(RecordTest, AnInstallationThatHasNotEndedIsPendingWithItsMovesInOrderAndOwnsNothing)
{
    ScopedTempDir dir;
    InstallRecord record = InstallRecord::open(dir.path());
    const std::vector<PlannedMove> moves = {
        {PlannedMove::Backup, "Mod/a.txt", std::nullopt, false, 0, "", false},
        {PlannedMove::PlaceFile, "Mod/a.txt", std::nullopt, false, 0, "", false},
        {PlannedMove::PlaceFolder, "New", std::nullopt, false, 0, "", false},
    };
    // finish_installation is deliberately left out, which leaves the installation pending.
    const std::int64_t id = record.begin_installation(archive("a.zip"), ".tarno-work-install-1",
                                                      "Mod, New", moves, {file("Mod/a.txt")});
    {
        // What the next run sees after a kill.
        InstallRecord next = InstallRecord::open(dir.path());
        const std::vector<PendingInstallation> pending = next.pending_installations();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].id, id);
        EXPECT_EQ(pending[0].mods, "Mod, New");
        EXPECT_EQ(pending[0].work_folder, ".tarno-work-install-1");
        // Has to stop the test on failure, since the loop below indexes the stored moves by the
        // positions of the planned ones.
        ASSERT_EQ(pending[0].moves.size(), 3u);
        for (std::size_t i = 0; i < moves.size(); ++i) {
            EXPECT_EQ(pending[0].moves[i].kind, moves[i].kind);
            EXPECT_EQ(pending[0].moves[i].path, moves[i].path);
        }
        // The file was passed to begin_installation, yet it has no owner until the installation is
        // finished.
        EXPECT_FALSE(next.owners_of({"Mod/a.txt"})[0]);
        EXPECT_TRUE(next.installations().empty());
        next.drop_installation(id);
    }
    // Dropped through the other open record, the installation is gone for this one too, so the
    // pending list is not a copy taken at opening.
    EXPECT_TRUE(record.pending_installations().empty());
}

} // namespace
} // namespace tarno
