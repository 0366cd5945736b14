/*
 * Checks how a mod's descriptor is cleaned, how its name is read, and how a cache avoids repeating
 * that work. strip_bom_and_get_text() is the base: it removes marks, evens out line ends, trims
 * the text and stores it with CR LF, and read_mod_name() parses what it returns. quick_mod_name()
 * is held against the full TOML parse, on chosen and on generated texts. The cache tests control
 * size and modification time, the stamp by which a changed file is noticed, and then compare a run
 * that reads ahead with one that does not. Printed lines are compared as closely as results, since
 * a cached failure has to be reported again.
 */
#include "mods/descriptor.hpp"

#include "config/config.hpp"
#include "platform/toml.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::error_line;
using test::ERROR_START;
using test::LockedFolder;
using test::warning_line;

// Joined to other texts at run time where a hex digit follows: in a literal, "\xBF" followed
// directly by "a" would be read as one longer escape.
const std::string BOM = "\xEF\xBB\xBF";
const std::string ZWSP = "\xE2\x80\x8B"; // U+200B, no white space

// The tests of this fixture work on one fixed file, so a second descriptor() call overwrites the
// first and stored() shows what the code under test left there.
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
    // The order of the steps shows in the CR, U+FEFF, LF case: the line ends are settled while the
    // mark still parts them, giving two. Were the mark removed first, CR LF would join into one.
    // Trimming takes Unicode white space such as U+00A0 and U+3000 at both ends, but U+200B is not
    // white space and stays.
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
        // The file must hold exactly the returned text with LF turned into CR LF, so the expected
        // bytes are derived from it. Nothing follows the last line, not even a line end.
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
    // A mark counts as nothing here, and so does U+00A0: the last case holds two marks, a line end
    // and blanks, and is empty once cleaned.
    const std::string cases[] = {"", " \r\n\t\r", "\xEF\xBB\xBF",
                                 "\xEF\xBB\xBF\r\n\xEF\xBB\xBF  \xC2\xA0"};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string file = descriptor(bytes);
        EXPECT_EQ(strip_bom_and_get_text(file, ledger), std::nullopt);
        // The file keeps even its mark and blanks, as writing the empty result would erase it.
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
    // Offsets count the bytes of the file as stored, mark and CR included, and point at the start
    // of the bad sequence. In the first case the mark takes 3 bytes and the text up to the opening
    // quote 8, so the bad byte is at 11.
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
        // Decoding fails before anything is written, so the mark and line ends that cleaning would
        // have changed are still there.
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

    // A folder in the file's place fails at another step than a missing file: the message says
    // "Cannot read" instead of "Cannot open". The system's reason after it is left out of the
    // comparison.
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
    // The file is already in its stored form, so no write may happen. Both names must still lead
    // to the same file afterwards.
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), "name = \"A\"\nv = 1");
    EXPECT_EQ(fs::hard_link_count(file), 2u);

    // The counterpart: LF line ends force a rewrite. The link is made anew after the write, so
    // that it surely names the file just written, however write_file() stores its bytes.
    descriptor("name = \"A\"\nv = 1");
    fs::remove(path("link.toml"));
    fs::create_hard_link(file, path("link.toml"));
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), "name = \"A\"\nv = 1");
    // The rewrite puts a new file in place of the old one instead of writing into it. The
    // descriptor therefore has one name again, and the link still holds the old LF text.
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    EXPECT_EQ(read("link.toml"), "name = \"A\"\nv = 1");
    EXPECT_EQ(stored(), "name = \"A\"\r\nv = 1");
}

TEST_F(DescriptorTest, AFailedRewriteKeepsTheFileAndGivesNothing)
{
    const std::string file = descriptor("name = \"A\"\n");
    // Reading and entering stay allowed, so the descriptor is read and cleaned and only the write
    // can fail. The lock comes after the file is written, and as a local object it is released
    // before the fixture removes the folder.
    LockedFolder lock(path("Content/mod"), LockedFolder::Lock::ReadOnly);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may write into read-only folders";
    }
    EXPECT_EQ(strip_bom_and_get_text(file, ledger), std::nullopt);
    EXPECT_TRUE(printed().starts_with(ERROR_START +
                                      "An unexpected error occurred during file "
                                      "stripping/rewrite for " +
                                      file + ": "));
    // A cleaned text that could not be stored is not handed out, and the old bytes, with LF at the
    // end, remain complete.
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
    // Only a text under the top-level key name counts. An empty text is still a name and comes
    // back as "", while a number, a date or a table gives nothing and prints nothing. The
    // multi-line case shows that cleaning comes before the parse: CR LF and a lone CR inside the
    // text both arrive as LF.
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
    // read_mod_name() has a line of its own for a missing file. strip_bom_and_get_text() would
    // report the same path as an unexpected stripping error.
    EXPECT_EQ(printed(), error_line("TOML file missing: " + file));
}

TEST_F(DescriptorTest, SyntaxErrorIsReportedAfterTheRewrite)
{
    const std::string file = descriptor("\xEF\xBB\xBFname = \"A\"\r\nbroken =\r\n");
    EXPECT_EQ(read_mod_name(file, ledger), std::nullopt);
    const std::string out = printed();
    EXPECT_TRUE(out.starts_with(ERROR_START + "Error decoding TOML in " + file + ": ")) << out;
    EXPECT_NE(out.find("(line 2, column"), std::string::npos) << out;
    // One line end in all, so even the parser's message adds no second line to the ledger.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // Cleaning is stored before the parse runs. A descriptor with a syntax error therefore still
    // loses its mark and its last line end.
    EXPECT_EQ(stored(), "name = \"A\"\r\nbroken =");
}

TEST_F(DescriptorTest, MessagesNameThePathAsGiven)
{
    // A relative path with a "." part stays as the caller wrote it.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so the old one is kept above and set again
    // below. Otherwise later tests would start from inside a folder that is about to be removed.
    fs::current_path(m_dir.path());
    const std::string given = "./Content/../Content/x/mod.toml";
    write("Content/x/mod.toml", " ");
    // EXPECT rather than ASSERT: a failure here must not leave the test before the working folder
    // is set back.
    EXPECT_EQ(read_mod_name(given, ledger), std::nullopt);
    fs::current_path(cwd);
    EXPECT_EQ(printed(), warning_line(given + " resulted in empty content after stripping. "
                                              "Skipping rewrite."));
}

// What read_mod_name's parse gives for cleaned text: the name, or absent; nullopt_parse when
// the text is not valid TOML.
struct Parsed {
    bool valid = false;
    std::optional<std::string> name;
};

// Keeps two outcomes apart that both give no name: text that does not parse (valid is false), and
// a valid document whose name is missing or no text (valid is true).
Parsed parse_name(const std::string& text)
{
    try {
        const platform::TomlTable document = platform::parse_toml(text);
        const platform::TomlValue* name = document.find("name");
        if (name != nullptr && name->kind == platform::TomlKind::String) {
            return {true, name->string};
        }
        return {true, std::nullopt};
    } catch (const std::exception&) {
        return {};
    }
}

TEST(QuickModName, TakesTheNameOfSimpleTextsOnlyAndAgreesWithTheParse)
{
    // simple is the promise under test. When it is true, the quick result must equal that of the
    // full parse; when it is false, the text is merely left to the parse and may be valid or
    // broken, so expected is not looked at.
    struct Case {
        const char* name;
        std::string text;
        bool simple;
        std::optional<std::string> expected;
    };
    // The second half mixes valid TOML that the quick reader declines, such as escapes, dotted
    // keys and floats, with broken TOML such as a repeated key or an open text. Repeats matter
    // even far from the name, because they make the whole document invalid. The 19-digit number
    // would still fit 64 bits, but it is declined all the same.
    const Case cases[] = {
        {"one line", "name = \"My Mod\"", true, "My Mod"},
        {"other keys around it", "id = \"x\"\nname = \"A\"\nversion = \"1.0\"", true, "A"},
        {"no blanks around =", "name=\"A\"", true, "A"},
        {"tabs and indentation", "\t name\t=\t\"A\"\t", true, "A"},
        {"blank lines and comments", "# top\n\nname = \"A\" # after\n  # more", true, "A"},
        {"empty text", "name = \"\"", true, ""},
        {"blanks inside kept", "name = \"  A  \"", true, "  A  "},
        {"tab inside", "name = \"a\tb\"", true, "a\tb"},
        {"Unicode inside", "name = \"Z\xC3\xBCrich \xE2\x80\x8B\xF0\x9F\x9A\x80\"", true,
         "Z\xC3\xBCrich \xE2\x80\x8B\xF0\x9F\x9A\x80"},
        {"a hash inside the text", "name = \"A#B\"", true, "A#B"},
        {"single quote inside", "name = \"it's\"", true, "it's"},
        {"no name", "title = \"x\"", true, std::nullopt},
        {"bare keys of digits, dashes and underscores", "1-a_B = \"x\"\nname = \"A\"", true, "A"},
        {"Name is another key", "Name = \"A\"", true, std::nullopt},
        {"integers and booleans beside it", "a = 5\nb = -12\nc = +0\nd = true\nname = \"A\"", true,
         "A"},
        {"a name that is no text", "name = 5", true, std::nullopt},
        {"tables after it", "name = \"A\"\n\n[settings]\nname = \"B\"\nx = 1\n[ more ] # c\nx = 2",
         true, "A"},
        {"a name in a table only", "[extra]\nname = \"B\"", true, std::nullopt},
        // Everything below is left to the parse.
        {"escape", "name = \"a\\\"b\"", false, std::nullopt},
        {"unicode escape", "name = \"\\u0041\"", false, std::nullopt},
        {"literal string", "name = 'A'", false, std::nullopt},
        {"multi-line string", "name = \"\"\"A\"\"\"", false, std::nullopt},
        {"quoted key", "\"name\" = \"A\"", false, std::nullopt},
        {"dotted key", "name.first = \"A\"", false, std::nullopt},
        {"name twice", "name = \"A\"\nname = \"B\"", false, std::nullopt},
        {"other key twice", "a = \"1\"\nname = \"A\"\na = \"2\"", false, std::nullopt},
        {"table named twice", "name = \"A\"\n[t]\n[t]", false, std::nullopt},
        {"table named like a key", "name = \"A\"\n[name]", false, std::nullopt},
        {"key twice in a table", "[t]\nx = 1\nx = 2", false, std::nullopt},
        {"dotted table", "name = \"A\"\n[a.b]", false, std::nullopt},
        {"array of tables", "name = \"A\"\n[[a]]", false, std::nullopt},
        {"float", "name = \"A\"\nversion = 2.5", false, std::nullopt},
        {"leading zero", "name = \"A\"\nversion = 02", false, std::nullopt},
        {"integer with underscores", "name = \"A\"\nsize = 1_000", false, std::nullopt},
        {"19 digits", "name = \"A\"\nsize = 1000000000000000000", false, std::nullopt},
        {"date", "name = \"A\"\nwhen = 1979-05-27", false, std::nullopt},
        {"a word that is no boolean", "name = \"A\"\non = yes", false, std::nullopt},
        {"text left open", "name = \"A", false, std::nullopt},
        {"junk after the text", "name = \"A\" x", false, std::nullopt},
        {"no value", "name =", false, std::nullopt},
        {"no key", "= \"A\"", false, std::nullopt},
        {"control character inside", std::string("name = \"a\x01") + "b\"", false, std::nullopt},
        {"DEL inside", "name = \"a\x7F\"", false, std::nullopt},
        {"DEL in a comment", "name = \"a\" # \x7F", false, std::nullopt},
        {"control character in a comment", "# \x1F\nname = \"a\"", false, std::nullopt},
        {"no-break space before the key", "\xC2\xA0name = \"A\"", false, std::nullopt},
        {"vertical tab between lines", "a = \"1\"\n\x0B\nname = \"A\"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuickName quick = quick_mod_name(c.text);
        EXPECT_EQ(quick.simple, c.simple);
        if (quick.simple) {
            EXPECT_EQ(quick.name, c.expected);
            // Checks the table above against the parser itself, so a wrong expectation cannot pass
            // just because quick_mod_name() shares the mistake.
            const Parsed parsed = parse_name(c.text);
            EXPECT_TRUE(parsed.valid);
            EXPECT_EQ(parsed.name, quick.name);
        }
    }
}

TEST(QuickModName, AgreesWithTheParseOnGeneratedTexts)
{
    // Texts made of the pieces that matter to the simple form and to TOML around it.
    const std::vector<std::string> pieces = {
        "name",      "name",
        "title",     "a-b",
        "_",         "1",
        " ",         " ",
        "\t",        "=",
        "=",         " = ",
        "\"",        "\"",
        "\"",        "'",
        "\\",        "#",
        "\n",        "\n",
        "[",         "]",
        ".",         "x",
        "Z\xC3\xBC", "\xE2\x80\x8B",
        "\xC2\xA0",  "\x01",
        "\x7F",      "\x0B",
        "5",         "{",
        "}",         ",",
        "\"\"\"",    "0",
        "-",         "+",
        "12",        "true",
        "false",     "\n[t]\n",
        "[name]",    "_1",
    };
    // Random pieces alone seldom form a whole assignment, so half of the texts begin with one of
    // these. The last two lead into a table, where a name must not be taken for the top-level one.
    const std::vector<std::string> starts = {
        "name = \"", "title = \"",          "name=\"",
        "# c\n",     "a = 1\n[t]\nname = ", "name = \"A\"\n[t]\nx = "};
    // A fixed seed gives the same texts on every run. The standard also fixes the numbers of
    // mt19937, but not those of its distributions, which is why the code below uses the remainder
    // instead.
    std::mt19937 random(20261221);
    int simple = 0;
    int with_tables = 0;
    for (int i = 0; i < 40000; ++i) {
        // Even rounds get a prepared start, odd rounds begin with random pieces only. One to
        // twelve pieces follow.
        std::string text = i % 2 == 0 ? starts[random() % starts.size()] : "";
        const int count = 1 + static_cast<int>(random() % 12);
        for (int j = 0; j < count; ++j) {
            text += pieces[random() % pieces.size()];
        }
        // Closes a text that a start or a piece may have opened. Without it, far fewer of the
        // generated lines would be complete.
        if (random() % 2 == 0) {
            text += "\"";
        }
        const QuickName quick = quick_mod_name(text);
        if (!quick.simple) {
            // A declined text makes no promise, so there is nothing to compare.
            continue;
        }
        ++simple;
        // Counts texts with a bracket anywhere, even inside a string or a comment, so this is a
        // rough measure of how often tables were involved.
        with_tables += text.find('[') != std::string::npos ? 1 : 0;
        SCOPED_TRACE(text);
        const Parsed parsed = parse_name(text);
        // ASSERT ends the test at the first disagreement. With thousands of texts one mistake
        // could otherwise fill the output, and the trace already shows the text at fault.
        ASSERT_TRUE(parsed.valid);
        ASSERT_EQ(parsed.name, quick.name);
    }
    // The generator reaches the simple form often enough for the comparison to mean something.
    EXPECT_GT(simple, 1000);
    EXPECT_GT(with_tables, 100);
}

class ReadCacheTest : public DescriptorTest {
  protected:
    // The mod folder has to exist before the first listing, since folder() takes the front of the
    // list and an empty list has none.
    ReadCacheTest() { fs::create_directories(path("Content/mod")); }

    // The mod folder as a listing of "Content" gives it to the cache.
    const ReadCache::Folder& folder(ReadCache& cache)
    {
        return cache.list_mod_folders(path("Content")).front();
    }

    // Gives the descriptor these bytes and a modification long past, as a file the player
    // wrote before the action has.
    void write_old(const std::string& bytes)
    {
        const fs::path file = write("Content/mod/mod.toml", bytes);
        fs::last_write_time(file, m_old_time);
    }

    // Set once per test, so two calls of write_old() give exactly the same time, and contents of
    // equal length then have the same stamp.
    const fs::file_time_type m_old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(ReadCacheTest, AnUnchangedDescriptorIsReadOnceAndAChangedOneAgain)
{
    ReadCache cache;
    write_old("name = \"A\"");
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "A");

    // Same size and time: the cache cannot tell, and the name read first stands.
    write_old("name = \"B\"");
    // Starts a new round: the cache compares size and time again at the next use. Both are as
    // before, 10 bytes and the old time, so it keeps "A" although the file now says "B".
    cache.expect_changes();
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "A");

    // Another size.
    write_old("name = \"Bee\"");
    // "Bee" makes the file 12 bytes long instead of 10, which is enough even though the time is
    // the same.
    cache.expect_changes();
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "Bee");

    // Another time, the same size.
    const fs::path file = write("Content/mod/mod.toml", "name = \"Cee\"");
    // "Cee" is as long as "Bee", so only the hour between their times tells the two apart.
    fs::last_write_time(file, m_old_time + std::chrono::hours(1));
    cache.expect_changes();
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "Cee");

    // Written by this process.
    write_old("name = \"Dee\"");
    // No expect_changes() here: forget() alone must make the next use read this file again within
    // the same round.
    cache.forget(platform::path_to_utf8(file));
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "Dee");

    // Gone.
    fs::remove(file);
    cache.expect_changes();
    // A folder without a descriptor gives no name and no line, as it need not be a mod.
    // read_mod_name() does report a missing file.
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), std::nullopt);
    EXPECT_EQ(printed(), "");
}

TEST_F(ReadCacheTest, AFileChangedJustNowIsReadAgainEvenWithTheSameStamp)
{
    // Its time may share the file system's clock step with a later change of the same size; a
    // time ahead of the clock stands for it here.
    ReadCache cache;
    // Far enough ahead that the file still counts as just changed at the second look, seconds
    // later. Both contents get this same time and have the same length, so the stamp cannot show
    // the change.
    const fs::file_time_type ahead = fs::file_time_type::clock::now() + std::chrono::seconds(30);
    const fs::path file = write("Content/mod/mod.toml", "name = \"A\"");
    fs::last_write_time(file, ahead);
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "A");
    write("Content/mod/mod.toml", "name = \"B\"");
    fs::last_write_time(file, ahead);
    cache.expect_changes();
    // With an old time the same steps would give "A" again. A recent time makes the cache read the
    // file once more instead of relying on an equal stamp.
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "B");
}

TEST_F(ReadCacheTest, AReadFromTheCacheReportsWhatTheFirstReadReported)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // None of these files is rewritten: the first is already in stored form, and the other two
    // fail before a write. The stamp therefore stays the same and the second answer can come from
    // the cache.
    const Case cases[] = {
        {"TOML syntax error", "name = \"A\"\r\nbroken ="},
        {"not UTF-8", "name = \"\xFF\""},
        {"only white space", " \r\n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so that nothing remembered of the same path from the round
        // before can answer.
        ReadCache cache;
        write_old(c.bytes);
        EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), std::nullopt);
        const std::string first = printed();
        // Makes sure that there is something to repeat. Two empty outputs would be equal as well.
        EXPECT_NE(first, "");
        cache.expect_changes();
        EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), std::nullopt);
        // The cache has to keep the outcome together with its lines. Otherwise a broken descriptor
        // would be reported in the first round and then pass unnoticed.
        EXPECT_EQ(printed(), first);
    }
}

TEST_F(ReadCacheTest, TheRewriteIsMadeOnceAndTheRewrittenFileReadAgain)
{
    ReadCache cache;
    write_old("\xEF\xBB\xBFname = \"A\"\n");
    EXPECT_EQ(folder_mod_name(folder(cache), ledger, cache), "A");
    EXPECT_EQ(stored(), "name = \"A\"");
    const std::string file = folder(cache).descriptor->path;
    EXPECT_EQ(strip_bom_and_get_text(file, ledger, cache), "name = \"A\"");
    // The cache must not go on holding the bytes it read before its own rewrite. What it gives now
    // has neither the mark nor the last line end, although no expect_changes() was called.
    EXPECT_EQ(cache.read(file).bytes, "name = \"A\"");
    EXPECT_EQ(printed(), "");
}

// A Content folder of more mods than one thread reads ahead, with descriptors and companion
// files of every kind a reader reports on.
class ReadAheadTest : public DescriptorTest {
  protected:
    static constexpr int MODS = 40;

    fs::path content() const { return path("Content"); }

    // Two digits for numbers up to 99, so the names sort like the numbers: 4 gives "104", then
    // "04", then "m04".
    static std::string mod_folder(int i) { return "m" + std::to_string(100 + i).substr(1); }

    // Writes (or writes again) every file, each modified long ago.
    void make_content()
    {
        for (int i = 0; i < MODS; ++i) {
            const std::string mod = "Content/" + mod_folder(i) + "/";
            // The usual descriptor is already in stored form, with CR LF between the lines and
            // none at the end, so reading it causes no write.
            std::string descriptor = "name = \"Mod " + std::to_string(i) + "\"\r\nversion = \"1." +
                                     std::to_string(i) + "\"";
            std::optional<std::string> companion;
            // Companions go to the multiples of three. The special cases below are not among them,
            // so 19 and 20 get their companion in the switch.
            if (i % 3 == 0) {
                companion = "requires = [\"Mod 1\"]";
            }
            switch (i) {
            case 4:
                // LF line ends and a final one: valid, but due for a rewrite.
                descriptor = "name = \"Rewritten\"\nversion = \"2\"\n";
                break;
            case 5:
                descriptor = "name = \"\xFF\"";
                break;
            case 7:
                // Valid TOML without a name: no name and no error.
                descriptor = "version = \"1\"";
                break;
            case 11:
                // Already in stored form, so only the syntax error is left to report.
                descriptor = "name = \"Broken\"\r\nbroken =";
                break;
            case 13:
                descriptor = "\xEF\xBB\xBFname = \"Marked\"";
                break;
            case 16:
                descriptor = " \r\n ";
                break;
            case 19:
                companion = "requires = []\n";
                break;
            case 20:
                // The lead byte C3 needs a continuation byte, but a quote follows, so decoding the
                // companion fails.
                companion = "requires = [\"\xC3\"]";
                break;
            default:
                break;
            }
            // m09 has no descriptor but does have a companion, as 9 is a multiple of three. The
            // two files must be handled independently.
            if (i == 9) {
                write_old(mod + "readme.txt", "no descriptor");
            } else if (i == 17) {
                // A folder named like the descriptor: the name exists, but reading it fails. It
                // stays when the content is written a second time, as creating an existing folder
                // is no error.
                fs::create_directories(path(mod + "mod.toml"));
            } else {
                write_old(mod + "mod.toml", descriptor);
            }
            if (companion) {
                write_old(mod + "tarno.toml", *companion);
            }
        }
        write_old("Content/Core/mod.toml", "name = \"Base\"");
        write_old("Content/notes.txt", "not a folder");
    }

    void write_old(const std::string& relative, const std::string& bytes)
    {
        fs::last_write_time(write(relative, bytes), m_old_time);
    }

    // What the readers give for each folder: whether its descriptor was found, the name, the
    // lines reported, then the same of its companion file when there is one.
    struct Seen {
        bool found = false;
        std::optional<std::string> name;
        std::string lines;
        std::optional<std::string> companion;
        std::string companion_lines;

        friend bool operator==(const Seen&, const Seen&) = default;
        // GoogleTest prints a mismatch with this operator. The reported lines go through
        // PrintToString so that their colour codes and line ends stay visible.
        friend std::ostream& operator<<(std::ostream& out, const Seen& seen)
        {
            return out << seen.found << " " << seen.name.value_or("(none)") << " "
                       << testing::PrintToString(seen.lines) << " "
                       << seen.companion.value_or("(none)") << " "
                       << testing::PrintToString(seen.companion_lines);
        }
    };

    std::map<std::string, Seen> read_all(ReadCache& cache,
                                         const std::vector<ReadCache::Folder>& folders)
    {
        std::map<std::string, Seen> seen;
        for (const ReadCache::Folder& folder : folders) {
            Seen& one = seen[folder.name];
            one.name = folder_mod_name(folder, ledger, cache, &one.found);
            // Taken right after each reader call, so that a line is credited to the folder and the
            // file that caused it.
            one.lines = printed();
            // Asked first, because a missing companion is normal, while reading one that is not
            // there would be reported as an error.
            if (cache.exists(*folder.companion)) {
                one.companion = strip_bom_and_get_text(folder.companion->path, ledger, cache);
                one.companion_lines = printed();
            }
        }
        return seen;
    }

    // The bytes of every descriptor and companion file there is.
    std::map<std::string, std::string> stored_files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(content())) {
            // Skips folders, among them the one named mod.toml in m17, which has no bytes to read.
            if (entry.is_regular_file()) {
                files[platform::path_to_utf8(entry.path())] = platform::read_file(entry.path());
            }
        }
        return files;
    }

    const fs::file_time_type m_old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(ReadAheadTest, ReadingAheadChangesNothingTheReadersReport)
{
    make_content();
    std::map<std::string, Seen> expected;
    {
        // The reference run, with a cache that has read nothing ahead. The scope ends its life
        // here, so the second run cannot profit from it.
        ReadCache cache;
        expected = read_all(cache, cache.list_mod_folders(content()));
    }
    const std::map<std::string, std::string> expected_files = stored_files();
    // The rewrites made: line ends, the mark, the companion's line end.
    EXPECT_EQ(expected_files.at(platform::path_to_utf8(path("Content/m04/mod.toml"))),
              "name = \"Rewritten\"\r\nversion = \"2\"");
    EXPECT_EQ(expected_files.at(platform::path_to_utf8(path("Content/m13/mod.toml"))),
              "name = \"Marked\"");
    EXPECT_EQ(expected_files.at(platform::path_to_utf8(path("Content/m19/tarno.toml"))),
              "requires = []");
    // A few spot checks on the reference itself. If the special cases had no effect, the
    // comparison below would hold without proving much.
    EXPECT_EQ(expected.at("m00").name, "Mod 0");
    EXPECT_FALSE(expected.at("m09").found);
    for (const char* reported : {"m05", "m11", "m16", "m17"}) {
        EXPECT_NE(expected.at(reported).lines, "") << reported;
    }
    EXPECT_NE(expected.at("m20").companion_lines, "");

    // The reference run rewrote some descriptors and a companion. Writing the content again brings
    // back the line ends and the mark, so the run that reads ahead has the same work to do.
    make_content();
    ReadCache cache;
    const std::vector<ReadCache::Folder>& folders = read_mod_folders(content(), cache);
    EXPECT_EQ(folders.size(), static_cast<std::size_t>(MODS) + 2);
    // Read ahead indeed: every file there is held before its first use.
    for (const ReadCache::Folder& folder : folders) {
        SCOPED_TRACE(folder.name);
        const fs::path descriptor = platform::path_from_utf8(folder.descriptor->path);
        // False for m09, which has no descriptor, and for m17, whose mod.toml is a folder.
        EXPECT_EQ(folder.descriptor->loaded, fs::is_regular_file(descriptor));
        const fs::path companion = platform::path_from_utf8(folder.companion->path);
        EXPECT_EQ(folder.companion->loaded, fs::is_regular_file(companion));
    }
    // Reading ahead meets the broken files too, but has to stay silent. Their lines belong to the
    // moment a reader asks for the file.
    EXPECT_EQ(printed(), "");
    // The lines are part of the comparison, so this also shows that problems met while reading
    // ahead come out in full, under the right folder.
    EXPECT_EQ(read_all(cache, folders), expected);
    EXPECT_EQ(stored_files(), expected_files);

    // The installed mods: the folders that gave a name, with the same lines again.
    std::vector<std::pair<std::string, std::string>> installed;
    std::vector<std::pair<std::string, std::string>> expected_installed;
    std::string expected_lines;
    for (const InstalledMod& mod : installed_mods(content(), ledger, cache)) {
        installed.emplace_back(mod.folder->name, mod.name);
    }
    // Built in the order of the listing rather than from the sorted map, because both the mods and
    // the printed lines are compared in sequence.
    for (const ReadCache::Folder& folder : cache.list_mod_folders(content())) {
        const Seen& one = expected.at(folder.name);
        if (is_set(one.name)) {
            expected_installed.emplace_back(folder.name, *one.name);
        }
        // Outside the condition on purpose: m05 gives no name and is not installed, but its error
        // line is still printed. Companion lines are left out, as only descriptors are read here.
        expected_lines += one.lines;
    }
    EXPECT_EQ(installed, expected_installed);
    EXPECT_EQ(printed(), expected_lines);

    // Within the round, reading ahead again reads nothing, and nothing is rewritten again. (A
    // file that cannot be read holds nothing, and each use tries it anew.)
    std::map<std::string, std::uint64_t> serials;
    // Takes the serial of each file the cache holds now. Two equal snapshots mean that no file was
    // read anew or dropped in between.
    const auto serials_now = [&] {
        std::map<std::string, std::uint64_t> now;
        for (const ReadCache::Folder& folder : cache.list_mod_folders(content())) {
            for (const ReadCache::File* file : {folder.descriptor, folder.companion}) {
                if (file->loaded) {
                    now[file->path] = file->serial;
                }
            }
        }
        return now;
    };
    serials = serials_now();
    // Called for its effect on the cache alone. The files are already held, so the serials must
    // not move.
    read_mod_folders(content(), cache);
    EXPECT_EQ(serials_now(), serials);
    // Reading through the cache once more gives the same names and lines as the very first run,
    // and the checks after it show that this took neither a new read nor a write.
    EXPECT_EQ(read_all(cache, cache.list_mod_folders(content())), expected);
    EXPECT_EQ(serials_now(), serials);
    EXPECT_EQ(stored_files(), expected_files);
}

} // namespace
} // namespace tarno
