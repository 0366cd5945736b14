/*
 * Drives install_dependencies by swapping the buffers behind std::cin and std::cout, so answers
 * come from a string and the printed text can be compared byte by byte. The fixture builds a game
 * folder with one mod, Base, and the tests write the tarno.toml beside that mod's mod.toml. One
 * test feeds well-formed and broken bytes through that file; the other calls the installer twice
 * and relies on the allow list that the fixture keeps between calls.
 */
#include "deps/installer.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace tarno {
namespace {

namespace fs = std::filesystem;

const std::string RESET(Ledger::RESET);
// Nothing listens on the discard port, so a download from there fails at once.
const std::string DEAD_LINK = "https://127.0.0.1:9/lib.zip";

std::string heading(const std::string& title)
{
    return "\n" + std::string(Ledger::BOLD) + std::string(Ledger::YELLOW) + title + RESET;
}
std::string error(const std::string& message)
{
    return std::string(Ledger::RED) + "  ERROR : " + message + RESET;
}
std::string ok(const std::string& message)
{
    return std::string(Ledger::GREEN) + "  OK    : " + message + RESET;
}
// Built from ok(), which appends RESET, while the globals are being initialised. That runs from
// top to bottom within a source file, so RESET has to stay defined above this line.
const std::string CLOSING = ok("manifest.toml rebuilt.") + "\n" +
                            ok("Dependency installation complete and manifest updated.") + "\n";

// Runs the installer with the given answers on standard input and its output captured.
class InstallerTest : public ::testing::Test {
  protected:
    InstallerTest()
    {
        fs::create_directories(m_dir.path() / "program");
        fs::create_directories(game() / "Content" / "Base");
        platform::write_file(game() / "Content" / "Base" / "mod.toml", "name = \"Base\"");
        m_old_out = std::cout.rdbuf(m_out.rdbuf());
        m_old_in = std::cin.rdbuf(m_in.rdbuf());
    }
    ~InstallerTest() override
    {
        // This body runs before the members are destroyed, so the streams let go of m_out and m_in
        // while those buffers still exist.
        std::cout.rdbuf(m_old_out);
        std::cin.rdbuf(m_old_in);
        std::cin.clear();
    }

    fs::path game() const { return m_dir.path() / "Game"; }
    fs::path companion() const { return game() / "Content" / "Base" / "tarno.toml"; }
    std::string companion_text() const { return platform::path_to_utf8(companion()); }

    std::string install(const std::string& answers)
    {
        m_in.str(answers);
        m_in.clear();
        // Reaching the end of the answers in one call leaves failure bits on std::cin, and later
        // reads would then fail whatever new text is supplied.
        std::cin.clear();
        m_out.str("");
        install_dependencies(platform::path_to_utf8(game()),
                             platform::path_to_utf8(game() / "manifest.toml"), m_allowlist);
        return m_out.str();
    }

    test::ScopedTempDir m_dir;
    test::ScopedSettings m_settings{m_dir.path() / "program"};
    std::vector<std::string> m_allowlist;
    std::ostringstream m_out;
    std::istringstream m_in;
    std::streambuf* m_old_out = nullptr;
    std::streambuf* m_old_in = nullptr;
};

TEST_F(InstallerTest, CompanionFileIsReadFromItsStoredBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason; // empty: read without failure
    };
    const std::string items = "optional_dependencies = [{ name = 'Extra' }]\n";
    const std::string question = "Optional dependency 'Extra' is missing. Install? (y/n): ";
    // The faulty documents still carry the Extra item, so a reader that skipped the fault would
    // print the question and fail the comparison.
    const Case cases[] = {
        {"line feeds", items, ""},
        {"cr lf", "a = 1\r\n" + items, ""},
        {"empty", "", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + items,
         "a byte-order mark is not valid TOML (line 1, column 1)"},
        {"invalid utf-8", "title = '\xFF'\n" + items, "the file is not valid UTF-8"},
        {"lone cr", "a = 1\r" + items, "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::write_file(companion(), c.bytes);
        const std::string printed = install("n\n");
        if (c.reason.empty()) {
            // The question and the first closing message share a line: the line break after n is
            // input and is not part of the captured output.
            EXPECT_EQ(printed, (c.bytes.empty() ? "" : question) + CLOSING);
        } else if (c.reason == "*") {
            // For the reason "*" the parser's wording is left open. Cutting RESET off the end of
            // the expected error leaves a pure prefix, and rfind with position 0 tests for exactly
            // that.
            const std::string start = error("Error reading " + companion_text() + ": ");
            EXPECT_EQ(printed.rfind(start.substr(0, start.size() - RESET.size()), 0), 0u)
                << printed;
            EXPECT_EQ(printed.find(question), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed, error("Error reading " + companion_text() + ": " + c.reason) + "\n" +
                                   CLOSING);
        }
        EXPECT_EQ(platform::read_file(companion()), c.bytes);
    }
}

TEST_F(InstallerTest, AnAcceptedLinkThatCannotBeSavedStaysInTheListInMemory)
{
    const test::ScopedSettings missing(m_dir.path() / "missing");
    platform::write_file(companion(), "dependencies = [{ name = 'X', link = '" + DEAD_LINK +
                                          "' }, { name = 'Y', link = 'https://127.0.0.1:9/y' }]");
    const std::string question =
        "Dependency 'X' URL '" + DEAD_LINK + "' is not in your allowlist. Add and install? (y/n): ";

    // The single y accepts X. The failed save then ends the reading of this companion file, so Y
    // is not asked about and the closing lines follow at once.
    std::string printed = install("y\n");
    const std::string saving =
        question + std::string(Ledger::RED) + "  ERROR : Error saving config: ";
    const std::string reading =
        error("Error reading " + companion_text() + ": the allow list could not be saved to " +
              platform::path_to_utf8(CONFIG_FILE)) +
        "\n";
    ASSERT_EQ(printed.rfind(heading("Installing dependency 'X' for Base...") + "\n" + saving, 0),
              0u)
        << printed;
    EXPECT_NE(printed.find("\n" + reading + CLOSING), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Downloading"), std::string::npos) << printed;
    EXPECT_EQ(m_allowlist, std::vector<std::string>{DEAD_LINK});
    EXPECT_FALSE(fs::exists(CONFIG_FILE));

    // A later call of the same action takes the link without asking; the next item is asked about.
    printed = install("");
    // The cause of the failed download is not pinned, so the output is checked by its start and
    // its end.
    const std::string expected_start = heading("Installing dependency 'X' for Base...") + "\n" +
                                       std::string(Ledger::CYAN) + "  Downloading mod from " +
                                       DEAD_LINK + "..." + RESET + "\n" + std::string(Ledger::RED) +
                                       "  ERROR : Failed to install mod from " + DEAD_LINK + ": ";
    // With no input left, the question about Y counts as refused.
    const std::string expected_end =
        error("Failed to install dependency 'X' from " + DEAD_LINK) + "\n" +
        heading("Installing dependency 'Y' for Base...") + "\n" +
        "Dependency 'Y' URL 'https://127.0.0.1:9/y' is not in your allowlist. Add and install? "
        "(y/n): " +
        error("Skipping installation of 'Y' due to allowlist.") + "\n" + CLOSING;
    EXPECT_EQ(printed.rfind(expected_start, 0), 0u) << printed;
    // Stops the test before the unsigned subtraction below could wrap on output that is too short.
    ASSERT_GE(printed.size(), expected_end.size());
    EXPECT_EQ(printed.substr(printed.size() - expected_end.size()), expected_end) << printed;
}

} // namespace
} // namespace tarno
