#include "mods/descriptor.hpp"

#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::error_line;
using test::ERROR_START;
using test::LockedFolder;
using test::warning_line;

const std::string BOM = "\xEF\xBB\xBF";
const std::string ZWSP = "\xE2\x80\x8B"; // U+200B, no white space

class DescriptorTest : public test::FolderTest {
  protected:
    // The path text of a "mod.toml" holding the given bytes.
    std::string descriptor(const std::string& bytes)
    {
        return platform::path_to_utf8(write("Content/mod/mod.toml", bytes));
    }
    std::string stored() const { return read("Content/mod/mod.toml"); }
};

TEST_F(DescriptorTest, CleaningReturnsLfTextAndStoresItWithCrLf)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"mark, CR LF and two blank lines at the end",
         "\xEF\xBB\xBFname = \"A\"\r\nv = 1\r\n\r\n\r\n", "name = \"A\"\nv = 1"},
        {"a lone CR is a line end", "a = 1\rb = 2", "a = 1\nb = 2"},
        {"lone CR then CR LF are two line ends", "a = 1\r\r\nb = 2", "a = 1\n\nb = 2"},
        {"LF kept", "a = 1\nb = 2\n", "a = 1\nb = 2"},
        {"U+FEFF inside a line goes", "name = \"A" + BOM + "B\"", "name = \"AB\""},
        {"U+FEFF between CR and LF leaves two line ends", "a\r\xEF\xBB\xBF\nb", "a\n\nb"},
        {"a second mark goes too", BOM + BOM + "a", "a"},
        {"white space inside is kept", "a\n\n  b\t= 1", "a\n\n  b\t= 1"},
        {"every kind of white space at both ends",
         "\t\v\f \x1C\x1D\x1E\x1F\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
         "a\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         "a"},
        {"U+00A0 at the end goes", "a = 1\xC2\xA0", "a = 1"},
        {"U+200B at the end stays", "a = 1" + ZWSP, "a = 1" + ZWSP},
        {"U+200B at the start stays", ZWSP + "a", ZWSP + "a"},
        {"already normalised", "a = 1\r\nb = 2", "a = 1\nb = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = descriptor(c.bytes);
        EXPECT_EQ(strip_bom_and_get_text(file, ledger), c.text);
        std::string crlf;
        for (char ch : c.text) {
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        EXPECT_EQ(stored(), crlf);
        EXPECT_EQ(printed(), "");
    }
}

TEST_F(DescriptorTest, NothingLeftWarnsAndLeavesTheFileAlone)
{
    const std::string cases[] = {"", " \r\n\t\r", "\xEF\xBB\xBF",
                                 "\xEF\xBB\xBF\r\n\xEF\xBB\xBF  \xC2\xA0"};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string file = descriptor(bytes);
        EXPECT_EQ(strip_bom_and_get_text(file, ledger), std::nullopt);
        EXPECT_EQ(stored(), bytes);
        EXPECT_EQ(printed(), warning_line(file + " resulted in empty content after stripping. "
                                                 "Skipping rewrite."));
        // The name read stops there: no second line.
        EXPECT_EQ(read_mod_name(file, ledger), std::nullopt);
        EXPECT_EQ(printed(), warning_line(file + " resulted in empty content after stripping. "
                                                 "Skipping rewrite."));
    }
}

TEST_F(DescriptorTest, InvalidUtf8IsReportedWithItsOffsetAndTheFileKept)
{
    struct Case {
        std::string bytes;
        int offset;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFname = \"\xFF\"\r\n", 11},
        {"a\r\n\xC3", 3},        // cut short at the end
        {"ab\xED\xA0\x80", 2},   // an encoded surrogate
        {"\xC0\xAF", 0},         // an overlong form
        {"\xE2\x82\xAC\x80", 3}, // a stray continuation byte after a valid character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::string file = descriptor(c.bytes);
        EXPECT_EQ(strip_bom_and_get_text(file, ledger), std::nullopt);
        EXPECT_EQ(stored(), c.bytes);
        EXPECT_EQ(printed(), error_line("Failed to decode " + file +
                                        ". It might not be a standard text format: invalid UTF-8 "
                                        "byte sequence at offset " +
                                        std::to_string(c.offset)));
    }
}

TEST_F(DescriptorTest, UnreadablePathsAreReportedAsStrippingFailures)
{
    const std::string prefix = ERROR_START + "An unexpected error occurred during file "
                                             "stripping/rewrite for ";
    const std::string missing = platform::path_to_utf8(path("missing.toml"));
    EXPECT_EQ(strip_bom_and_get_text(missing, ledger), std::nullopt);
    EXPECT_EQ(printed(),
              error_line("An unexpected error occurred during file stripping/rewrite for " +
                         missing + ": Cannot open " + missing + ": No such file or directory"));

    fs::create_directories(path("folder.toml"));
    const std::string folder = platform::path_to_utf8(path("folder.toml"));
    EXPECT_EQ(strip_bom_and_get_text(folder, ledger), std::nullopt);
    EXPECT_TRUE(printed().starts_with(prefix + folder + ": Cannot read " + folder + ": "));
}

TEST_F(DescriptorTest, ANormalisedFileIsNotReplaced)
{
    const std::string file = descriptor("name = \"A\"\r\nv = 1");
    // A second name for the same file: replacing the file would leave the link behind.
    fs::create_hard_link(file, path("link.toml"));
    if (fs::hard_link_count(file) != 2u) {
        // MinGW's runtime reports one name for every file.
        GTEST_SKIP() << "this runtime does not count the names of a file";
    }
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), "name = \"A\"\nv = 1");
    EXPECT_EQ(fs::hard_link_count(file), 2u);

    descriptor("name = \"A\"\nv = 1");
    fs::remove(path("link.toml"));
    fs::create_hard_link(file, path("link.toml"));
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), "name = \"A\"\nv = 1");
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    EXPECT_EQ(read("link.toml"), "name = \"A\"\nv = 1");
    EXPECT_EQ(stored(), "name = \"A\"\r\nv = 1");
}

TEST_F(DescriptorTest, AFailedRewriteKeepsTheFileAndGivesNothing)
{
    const std::string file = descriptor("name = \"A\"\n");
    LockedFolder lock(path("Content/mod"), LockedFolder::Lock::ReadOnly);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may write into read-only folders";
    }
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), std::nullopt);
    EXPECT_TRUE(printed().starts_with(ERROR_START +
                                      "An unexpected error occurred during file "
                                      "stripping/rewrite for " +
                                      file + ": "));
    EXPECT_EQ(stored(), "name = \"A\"\n");
    EXPECT_EQ(fs::directory_iterator(path("Content/mod"))->path().filename(), "mod.toml");
}

TEST_F(DescriptorTest, ModNameIsTheTopLevelTextExactlyAsWritten)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "name = \"Deep Space\"\nversion = \"1\"", "Deep Space"},
        {"after other keys", "id = 3\nname = 'Literal \\n'", "Literal \\n"},
        {"quoted key", "\"name\" = \"Q\"", "Q"},
        {"spaces and case kept", "name = \"  MiXed  \"", "  MiXed  "},
        {"empty", "name = \"\"", ""},
        {"line ends inside a multi-line text", "name = \"\"\"a\r\nb\rc\"\"\"", "a\nb\nc"},
        {"no name", "title = \"x\"", std::nullopt},
        {"name only inside a table", "[mod]\nname = \"inner\"", std::nullopt},
        {"name only in an array of tables", "[[mods]]\nname = \"inner\"", std::nullopt},
        {"dotted name is a table", "name.first = \"A\"", std::nullopt},
        {"integer", "name = 5", std::nullopt},
        {"boolean", "name = true", std::nullopt},
        {"array", "name = [\"a\"]", std::nullopt},
        {"inline table", "name = { text = \"a\" }", std::nullopt},
        {"date", "name = 2024-01-01", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_mod_name(descriptor(c.bytes), ledger), c.expected);
        EXPECT_EQ(printed(), "");
    }
}

TEST_F(DescriptorTest, ModNameReportsAMissingFileOnly)
{
    const std::string file = platform::path_to_utf8(path("Content/none/mod.toml"));
    EXPECT_EQ(read_mod_name(file, ledger), std::nullopt);
    EXPECT_EQ(printed(), error_line("TOML file missing: " + file));
}

TEST_F(DescriptorTest, SyntaxErrorIsReportedAfterTheRewrite)
{
    const std::string file = descriptor("\xEF\xBB\xBFname = \"A\"\r\nbroken =\r\n");
    EXPECT_EQ(read_mod_name(file, ledger), std::nullopt);
    const std::string out = printed();
    EXPECT_TRUE(out.starts_with(ERROR_START + "Error decoding TOML in " + file + ": ")) << out;
    EXPECT_NE(out.find("(line 2, column"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(stored(), "name = \"A\"\r\nbroken =");
}

TEST_F(DescriptorTest, MessagesNameThePathAsGiven)
{
    // A relative path with a "." part stays as the caller wrote it.
    const fs::path cwd = fs::current_path();
    fs::current_path(m_dir.path());
    const std::string given = "./Content/../Content/x/mod.toml";
    write("Content/x/mod.toml", " ");
    EXPECT_EQ(read_mod_name(given, ledger), std::nullopt);
    fs::current_path(cwd);
    EXPECT_EQ(printed(), warning_line(given + " resulted in empty content after stripping. "
                                              "Skipping rewrite."));
}

} // namespace
} // namespace tarno
