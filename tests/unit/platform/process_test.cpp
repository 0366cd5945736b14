/*
 * Runs small programs through run_captured and checks both outcomes: a result with the exit status
 * once the program has ended, or no value if it could not be started. The installed program reads
 * its exit status from a file beside it and leaves a record of its arguments.
 */
#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

TEST(RunCaptured, WaitsForTheProgramAndGivesItsExitStatus)
{
    test::ScopedTempDir dir;
    const fs::path program = dir.path() / ("with blank" + std::string(platform::program_suffix()));
    test::install_stand_in(program);
    fs::path exit_code = program;
    // Appends to the file name itself; "/" would start a new path element.
    exit_code += ".exitcode";
    platform::write_file(exit_code, "7");

    // The blanks here and in the program's name show that each argument arrives whole, not split.
    const std::vector<std::string> args = {"--version", "two words"};
    const auto run = platform::run_captured(program, args, 30000);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 7);
    // Ended, not merely started: its record is complete when the call returns.
    const auto record = test::read_record(program);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].args, args);
}

TEST(RunCaptured, GivesNothingForAProgramThatCannotBeStarted)
{
    test::ScopedTempDir dir;
    // This file exists but cannot be executed, so it fails later than the missing one.
    platform::write_file(dir.path() / "not-a-program.exe", "text");
    for (const fs::path& program : {dir.path() / "missing.exe", dir.path() / "not-a-program.exe"}) {
        SCOPED_TRACE(platform::path_to_utf8(program));
        EXPECT_FALSE(platform::run_captured(program, {}, 30000).has_value());
    }
}

} // namespace
} // namespace tarno
