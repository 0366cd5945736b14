#include "launch/launch.hpp"

#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

const std::string CYAN = "\x1b[96m";
const std::string RESET = "\x1b[0m";

using test::error_line;
using test::info_line;

// The error line of a program that could not be started: the cause is the system's own
// description, whose wording differs between systems, so only its presence is pinned.
::testing::AssertionResult is_start_failure(const std::string& printed)
{
    const std::string head = test::ERROR_START + "Failed to launch game: ";
    const std::string tail = RESET + "\n";
    // The length test comes first: it rejects an empty cause and keeps printed.size() -
    // tail.size() from wrapping on a short text.
    if (printed.size() <= head.size() + tail.size() || printed.compare(0, head.size(), head) != 0 ||
        printed.compare(printed.size() - tail.size(), tail.size(), tail) != 0) {
        return ::testing::AssertionFailure() << "not one start failure with a cause: " << printed;
    }
    const std::string cause =
        printed.substr(head.size(), printed.size() - head.size() - tail.size());
    if (cause.find('\n') != std::string::npos) {
        return ::testing::AssertionFailure() << "the cause spans lines: " << cause;
    }
    return ::testing::AssertionSuccess();
}

class LaunchTest : public ::testing::Test {
  protected:
    LaunchTest()
        : m_root(fs::canonical(m_dir.path())), m_game(m_root / "game"), m_loader(m_root / "loader")
    {
        fs::create_directories(m_game);
        fs::create_directories(m_loader);
    }

    // Every run recorded by a stand-in anywhere below the test's folder, as "<program>: <cwd>
    // (<argument count>)" lines relative to it; waits up to 5 s for the first.
    std::vector<std::string> started(int timeout_ms = 5000)
    {
        std::vector<std::string> runs;
        // With a timeout of 0 the tree is scanned once and the result returned. With 5000 there
        // are up to 501 scans with 500 pauses of 10 ms between them; the time of the scans is not
        // counted, so the real wait can be longer.
        for (int waited = 0;; waited += 10) {
            for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
                const fs::path record = entry.path();
                if (record.extension() != ".record") {
                    continue;
                }
                // stem() drops just the last extension: ORV.exe.record becomes ORV.exe, the
                // program the record belongs to.
                const fs::path program = record.parent_path() / record.stem();
                for (const auto& run : test::read_record(program)) {
                    runs.push_back(program.lexically_relative(m_root).generic_string() + ": " +
                                   run.cwd + " (" + std::to_string(run.args.size()) + ")");
                }
            }
            // The first sighting ends the wait, so a run recorded later is missed. A test that
            // expects several runs has to wait for them by program before calling this.
            if (!runs.empty() || waited >= timeout_ms) {
                return runs;
            }
            platform::sleep_ms(10);
        }
    }

    std::string printed() { return m_ledger.printed(); }

    std::string text(const fs::path& path) const { return platform::path_to_utf8(path); }

    test::ScopedTempDir m_dir;
    fs::path m_root;
    fs::path m_game;
    fs::path m_loader;
    test::LedgerCapture m_ledger;
};

TEST_F(LaunchTest, StartsTheFirstLoaderFoundElseTheGameInItsOwnFolder)
{
    enum class Stored { Absent, Empty, Folder, MissingFolder };
    struct Case {
        const char* name;
        std::vector<std::string> loader_files;
        bool game_exe;
        Stored stored;
        std::string expected; // the started program's file name
    };
    // The last two cases put a loader into the folder but do not pass that folder on, so starting
    // it would show up as a mismatch.
    const Case cases[] = {
        {"both loaders: Skelder first",
         {"Orvloader.exe", "Skelder.exe"},
         true,
         Stored::Folder,
         "Skelder.exe"},
        {"only Orvloader", {"Orvloader.exe"}, true, Stored::Folder, "Orvloader.exe"},
        {"a loader without the game", {"Skelder.exe"}, false, Stored::Folder, "Skelder.exe"},
        {"loader folder without a loader", {}, true, Stored::Folder, "ORV.exe"},
        {"stored loader folder missing", {}, true, Stored::MissingFolder, "ORV.exe"},
        {"stored loader folder empty text", {"Skelder.exe"}, true, Stored::Empty, "ORV.exe"},
        {"no loader folder stored", {"Skelder.exe"}, true, Stored::Absent, "ORV.exe"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders per case: a program that has just exited may still hold its file.
        const fs::path case_dir = m_root / std::to_string(index++);
        const fs::path game = case_dir / "game";
        const fs::path loader = case_dir / "loader";
        fs::create_directories(game);
        fs::create_directories(loader);
        for (const auto& name : c.loader_files) {
            test::install_stand_in(loader / name);
        }
        if (c.game_exe) {
            test::install_stand_in(game / "ORV.exe");
        }
        std::optional<std::string> stored;
        switch (c.stored) {
        case Stored::Absent:
            break;
        case Stored::Empty:
            stored = "";
            break;
        case Stored::Folder:
            stored = text(loader);
            break;
        case Stored::MissingFolder:
            stored = text(case_dir / "no loader here");
            break;
        }

        launch_game(text(game), stored);

        const bool via_loader = c.expected != "ORV.exe";
        const fs::path folder = via_loader ? loader : game;
        const fs::path program = folder / c.expected;
        const std::string line = via_loader ? "Launching game via Mod Loader: " + text(program)
                                            : "Launching game directly: " + text(program);
        EXPECT_EQ(printed(), info_line(line));
        // Exactly one run, with the program's own folder as its working folder and no arguments.
        // Waiting here also means that the expected records are in place before the count after
        // the loop.
        EXPECT_EQ(test::wait_for_record(program),
                  (std::vector<test::Invocation>{{text(folder), {}}}));
    }
    // No other stand-in was started, in any case.
    std::vector<std::string> expected;
    for (index = 0; index < static_cast<int>(std::size(cases)); ++index) {
        const fs::path case_dir = m_root / std::to_string(index);
        const bool via_loader = std::string(cases[index].expected) != "ORV.exe";
        const fs::path folder = case_dir / (via_loader ? "loader" : "game");
        // For case 0 this gives 0/loader/Skelder.exe, then the full path of that loader folder,
        // then (0). Seven cases give seven lines, so an extra start makes the lists differ.
        expected.push_back(
            (folder / cases[index].expected).lexically_relative(m_root).generic_string() + ": " +
            text(folder) + " (0)");
    }
    std::vector<std::string> runs = started();
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(runs.begin(), runs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(runs, expected);
}

TEST_F(LaunchTest, NeitherProgramPrintsTheErrorAndThreeInfoLines)
{
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(text(m_loader))}) {
        SCOPED_TRACE(stored.value_or("(absent)"));
        launch_game(text(m_game), stored);
        // The info part is one coloured block, with one CYAN at its start and one RESET after its
        // third line. It reads the same for the three stored values, even for a loader folder that
        // exists.
        EXPECT_EQ(printed(), error_line("Could not find game executable or mod loader.") + CYAN +
                                 "  Tried:\n  Mod Loader: [mod loader disabled]\n  Game EXE: " +
                                 text(m_game / "ORV.exe") + RESET + "\n");
    }
    EXPECT_EQ(started(0), std::vector<std::string>());
}

TEST_F(LaunchTest, AProgramThatCannotBeStartedIsReportedWithItsCause)
{
    // No program (and not executable where that is a permission); and a folder that carries
    // the loader's name, which counts as found.
    platform::write_file(m_game / "ORV.exe", "not a program");
    fs::permissions(m_game / "ORV.exe", fs::perms::owner_read | fs::perms::owner_write);
    launch_game(text(m_game), std::nullopt);
    const std::string directly = info_line("Launching game directly: " + text(m_game / "ORV.exe"));
    std::string output = printed();
    // ASSERT, because the substr() below throws when the output is shorter than the expected line.
    ASSERT_EQ(output.substr(0, directly.size()), directly);
    EXPECT_TRUE(is_start_failure(output.substr(directly.size())));

    fs::create_directory(m_loader / "Skelder.exe");
    test::install_stand_in(m_loader / "Orvloader.exe");
    launch_game(text(m_game), text(m_loader));
    const std::string via_loader =
        info_line("Launching game via Mod Loader: " + text(m_loader / "Skelder.exe"));
    output = printed();
    ASSERT_EQ(output.substr(0, via_loader.size()), via_loader);
    EXPECT_TRUE(is_start_failure(output.substr(via_loader.size())));
    // The next candidate is not tried instead.
    platform::sleep_ms(200);
    // The pause gives a wrongly started Orvloader.exe time to leave its record, since this scan
    // does not wait.
    EXPECT_EQ(started(0), std::vector<std::string>());
}

TEST_F(LaunchTest, RelativeFoldersAreResolvedFromTheCurrentFolder)
{
    test::install_stand_in(m_game / "ORV.exe");
    const fs::path before = fs::current_path();
    fs::current_path(m_root);
    launch_game("game", std::nullopt);
    // The current folder belongs to the whole process, so it is put back before the checks. The
    // message keeps the relative path as given, while the child reports the full folder.
    fs::current_path(before);
    EXPECT_EQ(printed(),
              info_line("Launching game directly: " + text(fs::path("game") / "ORV.exe")));
    EXPECT_EQ(test::wait_for_record(m_game / "ORV.exe"),
              (std::vector<test::Invocation>{{text(m_game), {}}}));
}

} // namespace
} // namespace tarno
