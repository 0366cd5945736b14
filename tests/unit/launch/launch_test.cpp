#include "launch/launch.hpp"

#include "console/ledger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

const std::string CYAN = "\x1b[96m";
const std::string RED = "\x1b[91m";
const std::string RESET = "\x1b[0m";

std::string info(const std::string& message)
{
    return CYAN + "  " + message + RESET + "\n";
}

std::string error(const std::string& message)
{
    return RED + "  ERROR : " + message + RESET + "\n";
}

class LaunchTest : public ::testing::Test {
  protected:
    LaunchTest()
        : m_root(fs::canonical(m_dir.path())), m_game(m_root / "game"),
          m_loader(m_root / "loader"), m_record(m_root / "started")
    {
        fs::create_directories(m_game);
        fs::create_directories(m_loader);
        ledger.redirect(m_out);
    }
    ~LaunchTest() override { ledger.redirect(platform::console_out()); }

    // A stand-in program that writes its name, working folder and argument count to the
    // record file.
    void stand_in(const fs::path& path)
    {
        const std::string record = "'" + m_record.string() + "'";
        const std::string partial = "'" + m_record.string() + ".tmp'";
        platform::write_file(path, "#!/bin/sh\n{ echo " + path.filename().string() +
                                       "; pwd -P; echo \"$#\"; } > " + partial + "\nmv " +
                                       partial + " " + record + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }

    // The record of the program that was started; empty when none wrote it within 5 s.
    std::string started()
    {
        for (int waited = 0; waited < 5000 && !fs::exists(m_record); waited += 10) {
            platform::sleep_ms(10);
        }
        return fs::exists(m_record) ? platform::read_file(m_record) : std::string();
    }

    std::string printed()
    {
        std::string text = m_out.str();
        m_out.str("");
        return text;
    }

    std::string text(const fs::path& path) const { return platform::path_to_utf8(path); }

    test::ScopedTempDir m_dir;
    fs::path m_root;
    fs::path m_game;
    fs::path m_loader;
    fs::path m_record;
    std::ostringstream m_out;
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
    const Case cases[] = {
        {"both loaders: Skelder first", {"Orvloader.exe", "Skelder.exe"}, true, Stored::Folder,
         "Skelder.exe"},
        {"only Orvloader", {"Orvloader.exe"}, true, Stored::Folder, "Orvloader.exe"},
        {"a loader without the game", {"Skelder.exe"}, false, Stored::Folder, "Skelder.exe"},
        {"loader folder without a loader", {}, true, Stored::Folder, "ORV.exe"},
        {"stored loader folder missing", {}, true, Stored::MissingFolder, "ORV.exe"},
        {"stored loader folder empty text", {"Skelder.exe"}, true, Stored::Empty, "ORV.exe"},
        {"no loader folder stored", {"Skelder.exe"}, true, Stored::Absent, "ORV.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_game);
        fs::remove_all(m_loader);
        fs::create_directories(m_game);
        fs::create_directories(m_loader);
        fs::remove(m_record);
        for (const auto& name : c.loader_files) {
            stand_in(m_loader / name);
        }
        if (c.game_exe) {
            stand_in(m_game / "ORV.exe");
        }
        std::optional<std::string> stored;
        switch (c.stored) {
        case Stored::Absent:
            break;
        case Stored::Empty:
            stored = "";
            break;
        case Stored::Folder:
            stored = text(m_loader);
            break;
        case Stored::MissingFolder:
            stored = text(m_root / "no loader here");
            break;
        }

        launch_game(text(m_game), stored);

        const bool via_loader = c.expected != "ORV.exe";
        const fs::path folder = via_loader ? m_loader : m_game;
        const std::string line =
            via_loader ? "Launching game via Mod Loader: " + text(m_loader / c.expected)
                       : "Launching game directly: " + text(m_game / "ORV.exe");
        EXPECT_EQ(printed(), info(line));
        EXPECT_EQ(started(), c.expected + "\n" + text(folder) + "\n0\n");
    }
}

TEST_F(LaunchTest, NeitherProgramPrintsTheErrorAndThreeInfoLines)
{
    for (const std::optional<std::string>& stored :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(text(m_loader))}) {
        SCOPED_TRACE(stored.value_or("(absent)"));
        launch_game(text(m_game), stored);
        EXPECT_EQ(printed(), error("Could not find game executable or mod loader.") + CYAN +
                                 "  Tried:\n  Mod Loader: [mod loader disabled]\n  Game EXE: " +
                                 text(m_game / "ORV.exe") + RESET + "\n");
    }
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LaunchTest, AProgramThatCannotBeStartedIsReportedWithItsCause)
{
    // Not executable; and a folder that carries the loader's name, which counts as found.
    platform::write_file(m_game / "ORV.exe", "not a program");
    fs::permissions(m_game / "ORV.exe", fs::perms::owner_read | fs::perms::owner_write);
    launch_game(text(m_game), std::nullopt);
    EXPECT_EQ(printed(), info("Launching game directly: " + text(m_game / "ORV.exe")) +
                             error("Failed to launch game: Permission denied"));

    fs::create_directory(m_loader / "Skelder.exe");
    stand_in(m_loader / "Orvloader.exe");
    launch_game(text(m_game), text(m_loader));
    EXPECT_EQ(printed(), info("Launching game via Mod Loader: " + text(m_loader / "Skelder.exe")) +
                             error("Failed to launch game: Permission denied"));
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LaunchTest, RelativeFoldersAreResolvedFromTheCurrentFolder)
{
    stand_in(m_game / "ORV.exe");
    const fs::path before = fs::current_path();
    fs::current_path(m_root);
    launch_game("game", std::nullopt);
    fs::current_path(before);
    EXPECT_EQ(printed(), info("Launching game directly: " + text(fs::path("game") / "ORV.exe")));
    EXPECT_EQ(started(), "ORV.exe\n" + text(m_game) + "\n0\n");
}

} // namespace
} // namespace tarno
