#include "updates/skelder.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/console.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

std::string info_line(const std::string& message)
{
    return "\x1b[96m  " + message + "\x1b[0m\n";
}

std::string error_line(const std::string& message)
{
    return "\x1b[91m  ERROR : " + message + "\x1b[0m\n";
}

// Runs each test in its own working folder and program folder, with the loader's release
// address pointing where nothing answers.
class SkelderTest : public ::testing::Test {
  protected:
    SkelderTest() : m_old_cwd(fs::current_path()), m_old_url(SKELDER_DOWNLOAD)
    {
        set_program_folder(m_dir.path() / "program");
        fs::create_directories(m_dir.path() / "program");
        fs::create_directories(work());
        fs::current_path(work());
        SKELDER_DOWNLOAD = "https://127.0.0.1:9/releases/latest";
        ledger.redirect(m_out);
    }
    ~SkelderTest() override
    {
        ledger.redirect(platform::console_out());
        SKELDER_DOWNLOAD = m_old_url;
        fs::current_path(m_old_cwd);
    }

    fs::path work() const { return m_dir.path() / "work"; }

    test::ScopedTempDir m_dir;
    fs::path m_old_cwd;
    std::string m_old_url;
    std::ostringstream m_out;
};

TEST_F(SkelderTest, UpdateWithoutAFolderOnlyReportsIt)
{
    for (const auto& folder : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(folder ? "empty" : "absent");
        m_out.str("");
        EXPECT_EQ(update_skelder(folder), std::nullopt);
        EXPECT_EQ(m_out.str(), error_line("Mod loader path not set. Cannot update Skelder."));
    }
}

TEST_F(SkelderTest, UnreachableReleaseIsReportedAndNothingIsWritten)
{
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
        m_out.str("");
        EXPECT_TRUE(c.gives_nothing());
        std::istringstream printed(m_out.str());
        std::string first;
        std::string second;
        std::string rest;
        std::getline(printed, first);
        std::getline(printed, second);
        std::getline(printed, rest);
        EXPECT_EQ(first + "\n", info_line(c.first_line));
        // The description after the context is libcurl's own text.
        std::string failure = error_line(c.failure);
        EXPECT_TRUE(second.starts_with(failure.substr(0, failure.size() - 5))) << second;
        EXPECT_GT(second.size(), failure.size());
        EXPECT_EQ(rest, "");
    }
    EXPECT_TRUE(fs::is_empty(work()));
    EXPECT_FALSE(fs::exists(CONFIG_FILE));
}

} // namespace
} // namespace tarno
