/*
 * Checks the status rule for loader downloads and what install and update do when they can't
 * proceed. The fixture gives each test a fresh working folder, swaps in settings with a dead
 * address and captures the printed lines. The tests then compare both the returned values and the
 * exact output, and the last one also checks that the working folder stays empty.
 */
#include "updates/skelder.hpp"

#include "config/settings.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

using test::error_line;
using test::info_line;

// The program folder's settings with the loader's release address pointing where nothing answers.
Settings unreachable_loader(const fs::path& program_folder)
{
    Settings value = program_folder_settings(program_folder);
    // A loopback address keeps the attempt on this machine, so the failure doesn't depend on
    // outside network access.
    value.skelder_download = "https://127.0.0.1:9/releases/latest";
    return value;
}

TEST(LoaderDownload, OnlyAStatusOf400OrMoreFails)
{
    struct Case {
        long status;
        bool failed;
    };
    // A 3xx that reaches the end was no redirect (none was followed): its body is taken.
    const Case cases[] = {{200, false}, {204, false}, {300, false}, {304, false},
                          {399, false}, {400, true},  {404, true},  {503, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(loader_download_failed(c.status), c.failed);
    }
}

// Runs each test in its own working folder and program folder, with the loader's release
// address pointing where nothing answers.
class SkelderTest : public ::testing::Test {
  protected:
    // The old folder is read in the initialiser, before the body changes the current path.
    SkelderTest() : m_old_cwd(fs::current_path())
    {
        fs::create_directories(m_dir.path() / "program");
        fs::create_directories(work());
        fs::current_path(work());
    }
    // This body runs before the members are destroyed, so the process has left the work folder by
    // the time m_dir goes away.
    ~SkelderTest() override { fs::current_path(m_old_cwd); }

    fs::path work() const { return m_dir.path() / "work"; }

    // Must stay declared before m_settings, whose initialiser uses its path.
    test::ScopedTempDir m_dir;
    test::ScopedSettings m_settings{unreachable_loader(m_dir.path() / "program")};
    fs::path m_old_cwd;
    test::LedgerCapture m_ledger;
};

TEST_F(SkelderTest, UpdateWithoutAFolderOnlyReportsIt)
{
    for (const auto& folder : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(folder ? "empty" : "absent");
        // Drops what was captured so far, so the comparison below sees only this case's output.
        m_ledger.printed();
        EXPECT_EQ(update_skelder(folder), std::nullopt);
        EXPECT_EQ(m_ledger.printed(),
                  error_line("Mod loader path not set. Cannot update Skelder."));
    }
}

TEST_F(SkelderTest, UnreachableReleaseIsReportedAndNothingIsWritten)
{
    // The folder is named but not created, so the emptiness check at the end would catch an update
    // that made it.
    const std::string loader = (work() / "Loader").string();
    struct Case {
        const char* what;
        std::function<bool()> gives_nothing;
        std::string first_line;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"install",
         [] {
             auto result = install_skelder(std::string("m"), std::string("g"));
             return !result.first && !result.second;
         },
         "Installing the latest version of Skelder...", "Error installing Skelder: "},
        {"update", [&] { return !update_skelder(loader); }, "Updating Skelder...",
         "Error updating Skelder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_ledger.printed();
        EXPECT_TRUE(c.gives_nothing());
        // A third read that yields nothing shows that the output stopped after the progress line
        // and the error line.
        std::istringstream printed(m_ledger.printed());
        std::string first;
        std::string second;
        std::string rest;
        std::getline(printed, first);
        std::getline(printed, second);
        std::getline(printed, rest);
        EXPECT_EQ(first + "\n", info_line(c.first_line));
        // The description after the context is libcurl's own text.
        std::string failure = error_line(c.failure);
        // The built line's ending would come after the description in the real output, so its last
        // five characters are cut before the prefixes are compared.
        EXPECT_TRUE(second.starts_with(failure.substr(0, failure.size() - 5))) << second;
        // Being longer than the complete line built without a description shows that some
        // description was printed.
        EXPECT_GT(second.size(), failure.size());
        EXPECT_EQ(rest, "");
    }
    EXPECT_TRUE(fs::is_empty(work()));
    EXPECT_FALSE(fs::exists(CONFIG_FILE));
}

} // namespace
} // namespace tarno
