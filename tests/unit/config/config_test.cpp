/*
 * Checks how the saved paths travel between a PathRecord and the configuration file, comparing
 * whole files byte for byte and ledger lines with their colours. A typical test writes a file,
 * calls load_paths() or save_paths(), then looks at the record, the bytes left behind and what was
 * printed. The fixture points the settings at a temporary folder and captures the ledger, so the
 * tests share no state. printed() empties the capture, so a test has to take or drop the lines of
 * one step before it checks those of the next. document() spells out the form a save writes, which
 * most expectations are built from.
 */
#include "config/config.hpp"

#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

namespace tarno {
namespace {

using test::error_line;
using test::ERROR_START;

// The whole coloured line with its line end, so comparing printed() with it also proves that a
// save printed nothing else.
const std::string SAVED = test::ok_line("Paths saved!");

// The members are built in order: the folder first, because the settings are made from its path,
// then the ledger capture. They go in reverse, so the earlier settings are back in force before
// the folder is removed.
class ConfigTest : public ::testing::Test {
  protected:
    void write_config(const std::string& text) { platform::write_file(CONFIG_FILE, text); }
    std::string config() const { return platform::read_file(CONFIG_FILE); }
    std::string printed() { return m_ledger.printed(); }

    test::ScopedTempDir m_dir;
    test::ScopedSettings m_settings{m_dir.path()};
    test::LedgerCapture m_ledger;
};

// The values are put between the quotes as they are, so a caller passes text already escaped for
// TOML, and the allow list as TOML notation such as "[]". The key order, the line feeds and the
// final line end are those of a save, not of the template.
std::string document(const std::string& manifest, const std::string& game,
                     const std::string& loader, const std::string& version,
                     const std::string& allowlist)
{
    return "[paths]\nManifestPath = \"" + manifest + "\"\nGamePath = \"" + game +
           "\"\nModLoaderPath = \"" + loader + "\"\nModLoaderVersion = \"" + version +
           "\"\nDependencyAllowList = " + allowlist + "\n";
}

TEST_F(ConfigTest, TemplateIsTheFirstRunFileAndLoadsAsEmptyValues)
{
    write_config_template();
    EXPECT_EQ(config(),
              "[paths]\r\nManifestPath = \"\"\r\nGamePath = \"\"\r\nModLoaderPath = \"\"\r\n"
              "ModLoaderVersion = \"\"\r\nDependencyAllowList = []");
    // The six lines take 9 + 19 + 15 + 20 + 23 + 24 bytes, with both bytes of the five CR LF pairs
    // counted. The last line has no line end.
    EXPECT_EQ(config().size(), 110u);

    // A key that is there with an empty text loads as a set but empty value. That differs from a
    // key the file lacks, which loads as absent.
    PathRecord record = load_paths();
    EXPECT_EQ(record.manifest_path, "");
    EXPECT_EQ(record.game_path, "");
    EXPECT_EQ(record.mod_loader_path, "");
    EXPECT_EQ(record.mod_loader_version, "");
    EXPECT_EQ(record.allowlist, std::vector<std::string>{});
    EXPECT_EQ(printed(), "");
}

TEST_F(ConfigTest, SaveWithNothingGivenRewritesTheTemplateWithLineFeeds)
{
    write_config_template();
    // An empty record changes no value, yet the file is still written anew: CR LF becomes LF and
    // the last line gains its line end.
    EXPECT_TRUE(save_paths({}));
    EXPECT_EQ(config(), document("", "", "", "", "[]"));
    EXPECT_EQ(printed(), SAVED);
}

TEST_F(ConfigTest, SaveMergesGivenValuesOverStoredOnes)
{
    using Strings = std::vector<std::string>;
    struct Case {
        const char* name;
        PathRecord given;
        std::string expected;
    };
    // Already in the form a save writes, so the cases that change nothing can expect these same
    // bytes.
    const std::string stored = document("m", "g", "l", "v1", "[ \"https://a\" ]");
    const Case cases[] = {
        {"nothing given keeps everything", {}, stored},
        {"only the game folder",
         {std::nullopt, "G2", std::nullopt, std::nullopt, std::nullopt},
         document("m", "G2", "l", "v1", "[ \"https://a\" ]")},
        {"empty texts and an empty list keep the stored values",
         {"", "", "", "", Strings{}},
         stored},
        {"the four paths alone keep the allow list",
         {"M", "G", "L", "V", std::nullopt},
         document("M", "G", "L", "V", "[ \"https://a\" ]")},
        {"the allow list alone replaces it whole",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          Strings{"https://b", "https://a"}},
         document("m", "g", "l", "v1", "[ \"https://b\", \"https://a\" ]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The save of the round before changed the file, so the stored state is put back for each
        // case.
        write_config(stored);
        EXPECT_TRUE(save_paths(c.given));
        EXPECT_EQ(config(), c.expected);
    }
}

TEST_F(ConfigTest, WindowsPathsSurviveASaveAndALoad)
{
    const std::string path = "C:\\Games\\Orvandel \"Deluxe\"\\manifest.toml";
    write_config_template();
    ASSERT_TRUE(
        save_paths({path, "C:\\Games\\Orvandel", std::nullopt, std::nullopt, std::nullopt}));
    // In the file a backslash is doubled and a quote gets a backslash before it, so C:\Games is
    // stored as C:\\Games. The load must undo exactly that.
    EXPECT_NE(
        config().find("ManifestPath = \"C:\\\\Games\\\\Orvandel \\\"Deluxe\\\"\\\\manifest.toml\""),
        std::string::npos);
    PathRecord record = load_paths();
    EXPECT_EQ(record.manifest_path, path);
    EXPECT_EQ(record.game_path, "C:\\Games\\Orvandel");
}

TEST_F(ConfigTest, OtherTablesAndKeysAreIgnoredByALoadAndKeptByASave)
{
    struct Case {
        const char* name;
        std::string stored;
        std::string expected; // after a save that gives the game folder "G"
    };
    // The expected texts show the order a save writes: top-level keys, then [paths] with its five
    // known keys, then its unknown keys, its subtables and the other tables. A table that stood
    // before [paths], such as [ui], moves behind it. Comments in the file are lost, and an inline
    // paths table comes out as a normal one.
    const Case cases[] = {
        {"a key in paths and a table after it",
         "[paths]\nGamePath = \"g\"\nExtra = 1\n[other]\nx = \"y\"\n",
         document("", "G", "", "", "[]") + "Extra = 1\n\n[other]\nx = \"y\"\n"},
        {"top-level keys stay before [paths], tables after it in file order",
         "# the player's\ntheme = \"dark\"\n[ui]\nscale = 2\n[paths]\n# the game\n"
         "Theme = 'x'\nGamePath = \"g\"\n[paths.extra]\nk = [1, 2]\n[[profiles]]\nname = \"a\"\n"
         "[[profiles]]\nname = \"b\"\n",
         "theme = \"dark\"\n\n" + document("", "G", "", "", "[]") +
             "Theme = \"x\"\n\n[paths.extra]\nk = [ 1, 2 ]\n\n[ui]\nscale = 2\n\n"
             "[[profiles]]\nname = \"a\"\n\n[[profiles]]\nname = \"b\"\n"},
        {"no paths table", "[other]\nx = 1\n",
         document("", "G", "", "", "[]") + "\n[other]\nx = 1\n"},
        {"paths written inline", "top = 1\npaths = { GamePath = \"g\", Theme = \"x\" }\n",
         "top = 1\n\n" + document("", "G", "", "", "[]") + "Theme = \"x\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.stored);
        PathRecord record = load_paths();
        // None of the stored files has a ManifestPath, so the value is absent here, although the
        // save below writes it as an empty text.
        EXPECT_FALSE(record.manifest_path.has_value());
        EXPECT_TRUE(save_paths({std::nullopt, "G", std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ(config(), c.expected);
        // What was kept reads back alike: the next save writes the same bytes.
        EXPECT_TRUE(save_paths({}));
        EXPECT_EQ(config(), c.expected);
        // One load and two saves ran since the last call. Two success lines and nothing more mean
        // that the load accepted the unknown keys silently.
        EXPECT_EQ(printed(), SAVED + SAVED);
    }
}

TEST_F(ConfigTest, AUtf16FileIsReadAsItsTextAndSavedAsUtf8)
{
    // Encodes one text in either byte order. The mark U+FEFF comes first and goes through the same
    // split, giving FF FE or FE FF, which is what tells a reader the order. A "[" (0x005B) becomes
    // 5B 00 in little-endian and 00 5B in big-endian. The rocket lies beyond U+FFFF and takes two
    // units, so surrogate pairs are covered too.
    auto utf16 = [&](bool little) {
        std::u16string units =
            u"\uFEFF[paths]\r\nGamePath = \"C:\\\\Spi\u00e9le\\\\\U0001F680\"\r\n"
            u"[ui]\r\nx = 1";
        std::string bytes;
        for (char16_t unit : units) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes += little ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        write_config(utf16(little));
        EXPECT_EQ(load_paths().game_path, "C:\\Spi\u00e9le\\\U0001F680");
        EXPECT_EQ(printed(), "");
        EXPECT_TRUE(save_paths({"M", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        // The save leaves a UTF-8 file without a mark and with LF line ends, and the accented
        // letter and the rocket survive the change of encoding.
        EXPECT_EQ(config(), document("M", "C:\\\\Spi\u00e9le\\\\\U0001F680", "", "", "[]") +
                                "\n[ui]\nx = 1\n");
        // Drops the save's line, or the next round would find it where it expects the load to
        // print nothing.
        printed();
    }
    // UTF-16 that is not valid is a file that cannot be read, and a save leaves it untouched.
    for (const std::string& broken : {std::string("\xFF\xFE[\0p", 5),
                                      std::string("\xFF\xFE[\0\0\xD8"
                                                  "a\0",
                                                  8),
                                      std::string("\xFE\xFF\xDC\0\0"
                                                  "a",
                                                  6)}) {
        // The three texts break in different ways: half a unit at the end, a high surrogate (D800)
        // followed by "a", and a low surrogate (DC00) with no high one before it. Their lengths
        // are passed explicitly because the bytes contain zeros, at which a plain C string would
        // end.
        write_config(broken);
        EXPECT_FALSE(load_paths().game_path.has_value());
        // rfind() with position 0 can match only at the very start, so this tests for a prefix.
        // The rest of the line gives the detail and is not compared.
        EXPECT_EQ(printed().rfind(ERROR_START + "Error reading config: the UTF-16 text ", 0), 0u);
        EXPECT_FALSE(save_paths({"M", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ(config(), broken);
        printed();
    }
}

TEST_F(ConfigTest, LoadReportsAMissingOrBrokenFileAndGivesNothingSet)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string expected_line_start;
    };
    // Only the missing file has its whole line compared. For the two broken files the start is
    // enough, since the text after it is the reason found while reading.
    const Case cases[] = {
        {"missing", std::nullopt, error_line("No paths saved yet.")},
        {"no paths table", std::string("[other]\nx = 1\n"), ""},
        {"not TOML", std::string("[paths\n"), ERROR_START + "Error reading config: "},
        {"paths not a table", std::string("paths = 3\n"), ERROR_START + "Error reading config: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the round before, so that the "missing" case really has none.
        // Removing a file that does not exist is no error.
        std::filesystem::remove(CONFIG_FILE);
        if (c.file) {
            write_config(*c.file);
        }
        PathRecord record = load_paths();
        EXPECT_FALSE(is_set(record.game_path));
        EXPECT_FALSE(record.manifest_path.has_value());
        // The allow list comes back as an empty list even when nothing could be read, whereas the
        // manifest path comes back absent.
        EXPECT_EQ(record.allowlist, std::vector<std::string>{});
        EXPECT_EQ(printed().substr(0, c.expected_line_start.size()), c.expected_line_start);
    }
}

TEST_F(ConfigTest, SaveCreatesAMissingFileButLeavesABrokenOneUntouched)
{
    // With no file to merge with, the values not given are written as empty texts and an empty
    // list.
    EXPECT_TRUE(save_paths({std::nullopt, "g", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(config(), document("", "g", "", "", "[]"));
    printed();

    // The first text is no valid TOML. The second is valid, but its paths is a text and not a
    // table. Both must stop the save before it writes, or the player's content would be lost.
    for (const std::string broken : {"[paths\nGamePath = \"g\"", "paths = \"x\"\n"}) {
        SCOPED_TRACE(broken);
        write_config(broken);
        EXPECT_FALSE(save_paths({"m", "g", std::nullopt, std::nullopt, std::nullopt}));
        EXPECT_EQ(config(), broken);
        std::string out = printed();
        EXPECT_EQ(out.rfind(ERROR_START + "Error saving config: ", 0), 0u) << out;
        EXPECT_EQ(out.find("Paths saved!"), std::string::npos);
    }
}

TEST_F(ConfigTest, WrongKindsAreReportedOnceAndKeptByEverySave)
{
    const std::string& error = ERROR_START;
    const std::string reset = "\x1b[0m\n";
    write_config("[paths]\nManifestPath = \"m\"\nGamePath = 5\nModLoaderVersion = \"v1\"\n"
                 "DependencyAllowList = [\"https://kept.example/one.zip\", 7, \"https://two\", "
                 "{ x = 1 }]\n");
    PathRecord record = load_paths();
    EXPECT_EQ(record.manifest_path, "m");
    EXPECT_FALSE(is_set(record.game_path));
    EXPECT_EQ(record.allowlist,
              (std::vector<std::string>{"https://kept.example/one.zip", "https://two"}));
    // Items are counted from 1: the number 7 is item 2 and the inline table is item 4. The texts
    // around them still load, and GamePath is reported before the list.
    EXPECT_EQ(printed(), error + "Config value 'GamePath' is not a text; it counts as not set." +
                             reset + error +
                             "Error reading config: item 2 of 'DependencyAllowList' is not a text; "
                             "it is left out of the allow list." +
                             reset + error +
                             "Error reading config: item 4 of 'DependencyAllowList' is not a text; "
                             "it is left out of the allow list." +
                             reset);

    // A save with nothing new leaves every stored value as it stands.
    EXPECT_TRUE(save_paths({}));
    // Only the success line: a save does not repeat the complaints that the load made about the
    // same values.
    EXPECT_EQ(printed(), SAVED);
    EXPECT_EQ(config(), "[paths]\nManifestPath = \"m\"\nGamePath = 5\nModLoaderPath = \"\"\n"
                        "ModLoaderVersion = \"v1\"\nDependencyAllowList = [ "
                        "\"https://kept.example/one.zip\", 7, \"https://two\", { x = 1 } ]\n");

    // A grown list keeps the stored texts through the caller and the other items after them;
    // a given text replaces the stored number.
    std::vector<std::string> grown = *record.allowlist;
    // The caller's list now holds three texts and knows nothing of the 7 and the table. The save
    // must add those itself, and it puts them behind the texts: one, two, new, 7, { x = 1 }.
    grown.push_back("https://new");
    EXPECT_TRUE(save_paths({std::nullopt, std::nullopt, "L", std::nullopt, grown}));
    EXPECT_EQ(printed(), SAVED);
    EXPECT_EQ(config(), "[paths]\nManifestPath = \"m\"\nGamePath = 5\nModLoaderPath = \"L\"\n"
                        "ModLoaderVersion = \"v1\"\nDependencyAllowList = [ "
                        "\"https://kept.example/one.zip\", \"https://two\", \"https://new\", 7, "
                        "{ x = 1 } ]\n");
    EXPECT_TRUE(save_paths({std::nullopt, "G", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(load_paths().game_path, "G");

    // An allow list that is a single text counts as empty for the load, but a save that gives no
    // list must not overwrite it with [].
    write_config("[paths]\nDependencyAllowList = \"https://one\"\n");
    EXPECT_EQ(load_paths().allowlist, std::vector<std::string>{});
    // Drops the lines of the calls since the last check, as none of them is looked at here.
    printed();
    EXPECT_TRUE(save_paths({}));
    EXPECT_NE(config().find("\nDependencyAllowList = \"https://one\"\n"), std::string::npos)
        << config();
}

TEST_F(ConfigTest, StoredValuesOfEveryKindAreWrittenBackAsTheyRead)
{
    struct Case {
        std::string stored;  // the notation in the file
        std::string written; // what a save writes for it
    };
    // Notation may change, but kind and value may not: 'a' becomes "a" and 3e20 becomes 3e+20. 2.0
    // keeps its decimal part, since a bare 2 would read back as an integer.
    const Case cases[] = {
        {"-12", "-12"},
        {"1.5", "1.5"},
        {"2.0", "2.0"},
        {"-0.0", "-0.0"},
        {"3e20", "3e+20"},
        {"-inf", "-inf"},
        {"nan", "nan"},
        {"true", "true"},
        {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
        {"1979-05-27", "1979-05-27"},
        {"07:32:00", "07:32:00"},
        {"[]", "[]"},
        {"[1, 'a', [true]]", "[ 1, \"a\", [ true ] ]"},
        {"{ 'odd key' = { n = 1 }, t = [] }", "{ \"odd key\" = { n = 1 }, t = [] }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_config("[paths]\nGamePath = " + c.stored + "\n");
        ASSERT_TRUE(save_paths({}));
        EXPECT_EQ(config(), "[paths]\nManifestPath = \"\"\nGamePath = " + c.written +
                                "\nModLoaderPath = \"\"\nModLoaderVersion = \"\"\n"
                                "DependencyAllowList = []\n");
        // What was written reads back as the same value: a second save writes it alike.
        const std::string first = config();
        ASSERT_TRUE(save_paths({}));
        EXPECT_EQ(config(), first);
        printed();
    }
    // A subtable is written inline in its key's place. Under a header of its own it would have to
    // follow the plain keys, because in TOML the keys after a header belong to that header's
    // table.
    write_config("[paths]\n[paths.GamePath]\nx = 1\n");
    ASSERT_TRUE(save_paths({}));
    EXPECT_EQ(config(), "[paths]\nManifestPath = \"\"\nGamePath = { x = 1 }\nModLoaderPath = "
                        "\"\"\nModLoaderVersion = \"\"\nDependencyAllowList = []\n");
}

} // namespace
} // namespace tarno
