#include "mods/install_transaction.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::ZipBuilder;

// The process ending at a call of the double: nothing after it happens.
struct Killed {};

// The system's file operations, counted from 1 and written down as "<operation> <path>" (paths
// relative to the test's folder, "/"-joined). The call numbered in fail_at throws instead of
// happening; after the one numbered kill_after has happened, Killed is thrown and every later
// call refused, as if the process had ended there.
class RecordingFiles final : public platform::FileOperations {
  public:
    explicit RecordingFiles(fs::path root) : m_root(std::move(root)) {}

    std::set<int> fail_at;
    int kill_after = 0;
    // Calls that throw FileInUseError instead of happening.
    std::set<int> in_use_at;
    std::vector<std::string> log;

    void rename(const fs::path& from, const fs::path& to) override
    {
        step("rename " + rel(from) + " " + rel(to), [&] { real().rename(from, to); });
    }
    void hard_link(const fs::path& file, const fs::path& second) override
    {
        step("link " + rel(file) + " " + rel(second), [&] { real().hard_link(file, second); });
    }
    void remove(const fs::path& path) override
    {
        step("remove " + rel(path), [&] { real().remove(path); });
    }
    void write_file(const fs::path& file, std::string_view bytes) override
    {
        step("write " + rel(file), [&] { real().write_file(file, bytes); });
    }
    void flush_files(const std::vector<fs::path>& files) override
    {
        std::string what = "flush";
        for (const fs::path& file : files) {
            what += " " + rel(file);
        }
        step(what, [&] { real().flush_files(files); });
    }
    void flush_folder(const fs::path& folder) override
    {
        step("flush-folder " + rel(folder), [&] { real().flush_folder(folder); });
    }
    std::optional<std::uint64_t> free_space(const fs::path& folder) override
    {
        std::optional<std::uint64_t> space;
        step("space " + rel(folder), [&] { space = free ? free : real().free_space(folder); });
        return space;
    }

    // The free space the disk claims, when set.
    std::optional<std::uint64_t> free;

  private:
    static platform::FileOperations& real() { return platform::system_file_operations(); }

    std::string rel(const fs::path& path) const
    {
        std::string text = path.lexically_relative(m_root).generic_string();
        // The work folder's random part, so that logs compare.
        const std::size_t work = text.find(".work-");
        if (work != std::string::npos) {
            const std::size_t end = text.find('/', work);
            text.replace(work, (end == std::string::npos ? text.size() : end) - work, "WORK");
        }
        return text;
    }

    template <typename Call> void step(const std::string& what, Call&& call)
    {
        if (m_dead) {
            throw std::runtime_error("the process has ended");
        }
        log.push_back(what);
        const int number = static_cast<int>(log.size());
        if (fail_at.contains(number)) {
            throw std::runtime_error("injected failure");
        }
        if (in_use_at.contains(number)) {
            throw platform::FileInUseError("held by another program");
        }
        call();
        if (number == kill_after) {
            m_dead = true;
            throw Killed{};
        }
    }

    fs::path m_root;
    bool m_dead = false;
};

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An installed mod of two files and an archive that replaces both: the smallest installation
// over a mod, with each of its steps.
class TransactionTest : public ::testing::Test {
  protected:
    TransactionTest()
    {
        write_bytes(content() / "Mod" / "a.txt", "old a");
        write_bytes(content() / "Mod" / "b.txt", "old b");
        write_bytes(content() / "Other" / "mod.toml", "other");
    }

    fs::path content() const { return m_temp.path() / "Content"; }

    static std::string archive_bytes()
    {
        return ZipBuilder().file("Mod/a.txt", "new a").file("Mod/b.txt", "new b").bytes();
    }

    // Installs the archive through files; the error text, empty when it succeeded.
    std::string install(platform::FileOperations& files,
                        const std::string& bytes = archive_bytes()) const
    {
        const platform::ZipArchive archive = platform::ZipArchive::open_memory(bytes);
        try {
            install_into(archive, content(), ".work-", files);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return {};
    }

    // Every path below Content with the bytes of its files ("/" for folders), without the work
    // folders' when mods_only.
    std::map<std::string, std::string> snapshot(bool mods_only = false) const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(content())) {
            const std::string rel = entry.path().lexically_relative(content()).generic_string();
            if (!mods_only || !rel.starts_with(".work-")) {
                files[rel] = entry.is_directory() ? "/" : read_bytes(entry.path());
            }
        }
        return files;
    }

    // The work folders left in Content.
    std::vector<fs::path> work_folders() const
    {
        std::vector<fs::path> found;
        for (const fs::path& entry : platform::list_folder(content())) {
            if (platform::path_to_utf8(entry.filename()).starts_with(".work-")) {
                found.push_back(entry);
            }
        }
        return found;
    }

    const std::map<std::string, std::string> m_old = {
        {"Mod", "/"},   {"Mod/a.txt", "old a"},      {"Mod/b.txt", "old b"},
        {"Other", "/"}, {"Other/mod.toml", "other"},
    };
    const std::map<std::string, std::string> m_new = {
        {"Mod", "/"},   {"Mod/a.txt", "new a"},      {"Mod/b.txt", "new b"},
        {"Other", "/"}, {"Other/mod.toml", "other"},
    };

    ScopedTempDir m_temp;
};

// The calls of an installation over a mod, in their order: nothing in Content changes before
// the journal is on the disk, and it goes only when every move is.
const std::vector<std::string> CALLS = {
    "space Content",
    "flush Content/WORK/new/Mod/a.txt Content/WORK/new/Mod/b.txt",
    "link Content/Mod/a.txt Content/WORK/old/0",
    "link Content/Mod/b.txt Content/WORK/old/1",
    "flush-folder Content/WORK/old",
    "write Content/WORK/journal",
    "flush-folder Content",
    "rename Content/WORK/new/Mod/a.txt Content/Mod/a.txt",
    "rename Content/WORK/new/Mod/b.txt Content/Mod/b.txt",
    "flush-folder Content/Mod",
    "remove Content/WORK/journal",
    "remove Content/WORK",
};

TEST_F(TransactionTest, EachStepHappensInItsOrder)
{
    RecordingFiles files(m_temp.path());
    EXPECT_EQ(install(files), "");
    EXPECT_EQ(files.log, CALLS);
    EXPECT_EQ(snapshot(), m_new);
}

TEST_F(TransactionTest, AFailureAtAnyStepLeavesContentAsItWas)
{
    const auto shown = [&](const fs::path& rel) { return platform::path_to_utf8(content() / rel); };
    const fs::path a = fs::path("Mod") / "a.txt";
    const fs::path b = fs::path("Mod") / "b.txt";
    // What each failing call reports; the last one fails after the installation is complete.
    const std::vector<std::string> errors = {
        "injected failure",
        "Cannot flush the extracted files to the disk: injected failure",
        "Cannot keep a copy of " + shown(a) + ": injected failure",
        "Cannot keep a copy of " + shown(b) + ": injected failure",
        "injected failure",
        "injected failure",
        "injected failure",
        "Cannot replace " + shown(a) + ": injected failure",
        "Cannot replace " + shown(b) + ": injected failure",
        "Cannot flush the installed files to the disk: injected failure",
        "injected failure",
        "",
    };
    ASSERT_EQ(errors.size(), CALLS.size());
    for (std::size_t n = 1; n <= CALLS.size(); ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + CALLS[n - 1]);
        RecordingFiles files(m_temp.path());
        files.fail_at = {static_cast<int>(n)};
        std::string error = install(files);
        // The work folder's random name, as the log shows it.
        const std::size_t random = error.find(".work-");
        if (random != std::string::npos) {
            error.replace(random, error.find_first_of("/\\", random) - random, "WORK");
        }
        EXPECT_EQ(error, errors[n - 1]);
        // Installed, the work folder that could not go is the next run's to remove.
        const bool installed = errors[n - 1].empty();
        EXPECT_EQ(snapshot(installed), installed ? m_new : m_old);
        EXPECT_EQ(work_folders().size(), installed ? 1u : 0u);
        for (const fs::path& work : work_folders()) {
            EXPECT_EQ(finish_interrupted_install(work, content()), std::nullopt);
        }
        EXPECT_TRUE(work_folders().empty());
        // Each case starts from the old mod again.
        write_bytes(content() / "Mod" / "a.txt", "old a");
        write_bytes(content() / "Mod" / "b.txt", "old b");
    }
}

TEST_F(TransactionTest, AnIncompleteRollBackKeepsTheOldCopyAndTheNextRunFinishesIt)
{
    RecordingFiles files(m_temp.path());
    // The second move fails, then so does putting the first old file back.
    files.fail_at = {9, 11};
    const std::string error = install(files);
    ASSERT_EQ(files.log.at(10), "rename Content/WORK/old/0 Content/Mod/a.txt");

    const std::vector<fs::path> left = work_folders();
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = platform::path_to_utf8(left[0] / "old" / "0");
    EXPECT_EQ(error, "Cannot replace " + platform::path_to_utf8(content() / "Mod" / "b.txt") +
                         ": injected failure; the roll-back could not put back Mod/a.txt (the old "
                         "one is kept as " +
                         kept + "; injected failure); the next run tries again");
    EXPECT_EQ(read_bytes(content() / "Mod" / "a.txt"), "new a");
    EXPECT_EQ(read_bytes(left[0] / "old" / "0"), "old a");
    EXPECT_TRUE(holds_journal(left[0]));

    EXPECT_EQ(finish_interrupted_install(left[0], content()), "Mod");
    EXPECT_EQ(snapshot(), m_old);
}

TEST_F(TransactionTest, AKillAtAnyStepIsUndoneOrCompleteAfterTheNextRun)
{
    // Killed before the journal exists, nothing had moved; after it goes, all had.
    for (std::size_t n = 1; n <= CALLS.size(); ++n) {
        SCOPED_TRACE("killed after call " + std::to_string(n) + ": " + CALLS[n - 1]);
        RecordingFiles files(m_temp.path());
        files.kill_after = static_cast<int>(n);
        EXPECT_THROW(install(files), Killed);

        std::vector<std::optional<std::string>> rolled_back;
        for (const fs::path& work : work_folders()) {
            rolled_back.push_back(finish_interrupted_install(work, content()));
        }
        // The work folder is made after the first call and gone after the last.
        const bool journal_written = n >= 6 && n < 11;
        const std::size_t work_left = n == 1 || n == CALLS.size() ? 0 : 1;
        EXPECT_EQ(rolled_back, journal_written ? std::vector<std::optional<std::string>>{"Mod"}
                                               : std::vector<std::optional<std::string>>(
                                                     work_left, std::nullopt));
        EXPECT_EQ(snapshot(), n >= 11 ? m_new : m_old);
        EXPECT_TRUE(work_folders().empty());
        write_bytes(content() / "Mod" / "a.txt", "old a");
        write_bytes(content() / "Mod" / "b.txt", "old b");
    }
}

// The flushes that make an installation survive a power cut, whatever the archive holds: each
// extracted file before the first rename, each folder that got a rename once after its last.
TEST_F(TransactionTest, EveryFileAndEveryFolderThatGotARenameIsFlushedInTime)
{
    std::error_code ec;
    fs::create_directory_symlink(m_temp.path(), content() / "Mod" / "link", ec);
    ZipBuilder builder;
    builder.file("Mod/a.txt", "new a")
        .file("Mod/deep/er/c.txt", "c")
        .file("Mod/link/d.txt", "d")
        .file("New/x.txt", "x")
        .folder("Empty/");
    RecordingFiles files(m_temp.path());
    ASSERT_EQ(install(files, builder.bytes()), "");

    const auto at = [&](const std::string& call) {
        return std::find(files.log.begin(), files.log.end(), call) - files.log.begin();
    };
    const auto first_rename =
        std::find_if(files.log.begin(), files.log.end(),
                     [](const std::string& call) { return call.starts_with("rename "); }) -
        files.log.begin();
    const auto files_flushed =
        std::find_if(files.log.begin(), files.log.end(),
                     [](const std::string& call) { return call.starts_with("flush "); });
    ASSERT_NE(files_flushed, files.log.end());
    EXPECT_LT(files_flushed - files.log.begin(), first_rename);
    for (const char* file : {"Mod/a.txt", "Mod/deep/er/c.txt", "Mod/link/d.txt", "New/x.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_NE((*files_flushed + " ").find(" Content/WORK/new/" + std::string(file) + " "),
                  std::string::npos);
    }
    EXPECT_LT(at("write Content/WORK/journal"), first_rename);
    const auto journal_gone = at("remove Content/WORK/journal");
    std::map<std::string, std::ptrdiff_t> last_rename_into;
    for (std::size_t i = 0; i < files.log.size(); ++i) {
        const std::string& call = files.log[i];
        if (call.starts_with("rename ")) {
            const std::string to = call.substr(call.rfind(' ') + 1);
            last_rename_into[to.substr(0, to.rfind('/'))] = static_cast<std::ptrdiff_t>(i);
        }
    }
    EXPECT_TRUE(last_rename_into.contains("Content"));
    for (const auto& [folder, last] : last_rename_into) {
        SCOPED_TRACE(folder);
        const std::string flush = "flush-folder " + folder;
        EXPECT_EQ(std::count(files.log.begin() + last, files.log.begin() + journal_gone, flush), 1);
        EXPECT_EQ(std::count(files.log.begin() + last, files.log.end(), flush), 1);
    }
}

TEST_F(TransactionTest, WhatCannotBeginIsRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char* label;
        std::string bytes;
        std::set<int> in_use_at;
        std::string error;
    } cases[] = {
        {"no file",
         ZipBuilder().file("../", "").file("./", "").file("/", "").bytes(),
         {},
         "it holds no files"},
        // Where another program holds the old file as the move comes.
        {"a file in use",
         archive_bytes(),
         {8},
         "Cannot replace " + platform::path_to_utf8(content() / "Mod" / "a.txt") +
             ": held by another program; close the program that uses it (the game?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingFiles files(m_temp.path());
        files.in_use_at = c.in_use_at;
        EXPECT_EQ(install(files, c.bytes), c.error);
        EXPECT_EQ(snapshot(), m_old);
        EXPECT_TRUE(work_folders().empty());
    }
}

TEST_F(TransactionTest, TheReserveIsLeftFreeToTheByte)
{
    // Two entries of 10 bytes in all, each with its 4 KiB of the file system's bookkeeping.
    const std::string bytes =
        ZipBuilder().file("Mod/a.txt", "0123").file("New.txt", "456789").bytes();
    constexpr std::uint64_t RESERVE = 64ULL * 1024 * 1024;
    constexpr std::uint64_t NEEDED = RESERVE + 10 + 2 * 4096;
    for (const std::uint64_t free : {NEEDED - 1, NEEDED}) {
        SCOPED_TRACE(free);
        RecordingFiles files(m_temp.path());
        files.free = free;
        const std::string error = install(files, bytes);
        if (free == NEEDED) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, "the archive expands to 10 bytes in 2 entries, but only 64.0 MiB are "
                             "free on the disk");
            EXPECT_EQ(snapshot(), m_old);
        }
    }
}

TEST_F(TransactionTest, AJournalNamingAPathOutsideIsNotFollowed)
{
    // A folder that a mod's archive made to look like a work folder.
    const fs::path work = content() / ".work-planted";
    write_bytes(m_temp.path() / "Outside" / "x", "x");
    write_bytes(work / "journal", "tarno install journal 1\nmod\tMod\nadd\t0\t../Outside\n");
    try {
        finish_interrupted_install(work, content());
        ADD_FAILURE() << "the journal was followed";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).find("names a path outside") != std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_bytes(m_temp.path() / "Outside" / "x"), "x");
}

} // namespace
} // namespace tarno
