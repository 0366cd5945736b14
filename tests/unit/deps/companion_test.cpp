/*
 * Covers two layers that read mod metadata from TOML. The first tests feed parsed snippets to
 * read_dependency and dependency_items and look names up with is_installed. The ModLibraryTest
 * tests build a Content folder on disk and load it through load_mod_library, whose result holds
 * the folders and an index from lower-cased mod name to folder name. A ReadCache passed to the
 * loads decides whether a later load sees changed descriptors, so the order of edits, cache calls
 * and loads matters there.
 */
#include "deps/companion.hpp"

#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/toml.hpp"
#include "support/temp_dir.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <system_error>

namespace tarno {
namespace {

namespace fs = std::filesystem;

TEST(CompanionFile, DependencyItemsFollowTheReadingRules)
{
    struct Case {
        const char* item;
        std::optional<Dependency> expected;
    };
    // Names, links and digests lose surrounding white space, Unicode blanks such as U+00A0 and
    // U+3000 included. A missing link becomes an empty text; a missing or blank name, or an item
    // that is no table, gives std::nullopt. An absent sha256 stays std::nullopt, whereas one of a
    // wrong kind becomes an empty text, so no pin and an unusable pin can be told apart.
    const Case cases[] = {
        {"{ name = 'Core Lib', link = 'https://x/a.zip' }",
         Dependency{"Core Lib", "https://x/a.zip", std::nullopt}},
        {R"({ name = " \t Lib\u00A0", link = "\u3000https://x/a.zip\n" })",
         Dependency{"Lib", "https://x/a.zip", std::nullopt}},
        // U+200B is no white space
        {R"({ name = "\u200BLib" })", Dependency{"\u200BLib", "", std::nullopt}},
        {"{ name = 'Lib' }", Dependency{"Lib", "", std::nullopt}},
        {"{ name = 'Lib', link = 'l', version = 3 }", Dependency{"Lib", "l", std::nullopt}},
        {"{ name = 'Lib', link = 'l', sha256 = ' AbC ' }", Dependency{"Lib", "l", "AbC"}},
        // A pin of another kind is no digest: the installer refuses the item, the file stands.
        {"{ name = 'Lib', sha256 = 5 }", Dependency{"Lib", "", ""}},
        {"{ link = 'https://x/a.zip' }", std::nullopt},
        {R"({ name = " \u2003 ", link = "l" })", std::nullopt},
        {"{}", std::nullopt},
        {"'Lib'", std::nullopt},
        {"7", std::nullopt},
        {"['Lib', 'l']", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // An item cannot stand alone in TOML, so it is wrapped in an array under v and taken out
        // again as element 0.
        platform::TomlTable document = platform::parse_toml(std::string("v = [") + c.item + "]");
        std::optional<Dependency> got =
            read_dependency(document.find("v")->array.at(0), "dependencies");
        // A fatal check, because the comparisons below dereference both optionals once got is set.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->name, c.expected->name);
            EXPECT_EQ(got->link, c.expected->link);
            EXPECT_EQ(got->sha256, c.expected->sha256);
        }
    }
}

TEST(CompanionFile, NameOrLinkOfAnotherKindFailsEvenWithoutAName)
{
    // Kinds are checked before a missing name can end the reading: a text link without a name
    // gives std::nullopt in the test above, but a date as the link throws.
    const char* items[] = {
        "{ name = 5, link = 'l' }",     "{ name = 'Lib', link = true }", "{ name = ['Lib'] }",
        "{ name = { first = 'Lib' } }", "{ link = 1979-05-27 }",         "{ name = '', link = 2 }",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        platform::TomlTable document = platform::parse_toml(std::string("v = [") + item + "]");
        EXPECT_THROW(read_dependency(document.find("v")->array.at(0), "dependencies"),
                     std::runtime_error);
    }
    platform::TomlTable document = platform::parse_toml("v = [{ name = 5 }]");
    try {
        // The second argument shows up in the message, which names the array the item came from
        // along with the key and the kind found.
        read_dependency(document.find("v")->array.at(0), "optional_dependencies");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "'name' of an item in 'optional_dependencies' must be a string, but found type int");
    }
}

TEST(CompanionFile, OnlyArraysHoldDependencyItems)
{
    struct Case {
        const char* document;
        std::size_t items;
    };
    // Items are counted before they are judged: the plain text 'Lib' counts, and so does the
    // third, empty [[dependencies]] table. A single [dependencies] table is no array and gives
    // none.
    const Case cases[] = {
        {"other = 1", 0},
        {"dependencies = 'Lib'", 0},
        {"dependencies = 3", 0},
        {"[dependencies]\nname = 'Lib'", 0},
        {"dependencies = []", 0},
        {"dependencies = ['Lib', { name = 'Lib' }]", 2},
        {"[[dependencies]]\nname = 'A'\n[[dependencies]]\nname = 'B'\n[[dependencies]]", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(dependency_items(platform::parse_toml(c.document), "dependencies").size(),
                  c.items);
    }
}

TEST(CompanionFile, InstalledMeansTheFullyLowerCasedNameIsAKey)
{
    // The keys stand here in lower case already. U+01C6 is the lower-case digraph that both U+01C4
    // and U+01C5 turn into.
    const ModsIndex index = {
        {"i\u0307x", "Dotted"}, {"stra\u00DFe", "Street"}, {"\uFB01le", "Ligature"},
        {"\u01C6a", "Digraph"}, {"trail ", "Trailing"},
    };
    struct Case {
        const char* name;
        bool installed;
    };
    // Lower-casing is not case folding: STRASSE becomes strasse, which differs from the key with a
    // sharp s, and FILE becomes file, which lacks the ligature of its key.
    const Case cases[] = {
        {"\u0130X", true},                         // full lower-casing keeps the dot: i + U+0307
        {"IX", false},      {"STRA\u1E9EE", true}, // capital sharp s lower-cases to sharp s
        {"STRASSE", false}, {"\uFB01LE", true},    {"FILE", false}, {"\u01C4A", true},
        {"\u01C5a", true},  {"trail", false}, // the index key keeps the installed name's blank
        {"TRAIL ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_installed(index, c.name), c.installed);
    }
}

class ModLibraryTest : public ::testing::Test {
  protected:
    fs::path content() const { return m_dir.path() / "Content"; }
    // Also creates the Content folder itself. The fixture leaves it absent, so a test can put
    // something else in its place.
    void mod(const std::string& folder, const std::string& descriptor)
    {
        fs::create_directories(content() / folder);
        platform::write_file(content() / folder / "mod.toml", descriptor);
    }

    test::ScopedTempDir m_dir;
    test::LedgerCapture m_ledger;
};

TEST_F(ModLibraryTest, IndexesNamedFoldersAndLinksToFolders)
{
    mod("First", "name = \"Shared\"");
    mod("Second", "name = \"SHARED\"");
    mod("Spaced", "name = \"Lib \"");
    mod("core", "name = \"Core\"");
    // The folders made here and in the next two lines have no usable name: they must still be
    // listed but stay out of the index.
    mod("Nameless", "version = 1");
    mod("Empty", "name = \"\"");
    fs::create_directories(content() / "NoDescriptor");
    platform::write_file(content() / "loose.toml", "name = \"Loose\"");
    fs::create_directories(m_dir.path() / "elsewhere");
    platform::write_file(m_dir.path() / "elsewhere" / "mod.toml", "name = \"Linked\"");
    // Where links cannot be made, the rest is still checked and the test reports a skip.
    std::error_code links;
    fs::create_directory_symlink(m_dir.path() / "elsewhere", content() / "Link", links);
    if (!links) {
        // The call sets links anew, so from here on it tells of a failure of either link. This one
        // points to nothing and must not appear among the folders.
        fs::create_symlink(m_dir.path() / "missing", content() / "Dangling", links);
    }
    // If only the second link failed, the first exists and would show up in the library. Removing
    // it lets one set of expectations serve both failures.
    if (links) {
        std::error_code ignored;
        fs::remove(content() / "Link", ignored);
    }

    ReadCache cache;
    const std::shared_ptr<const ModLibrary> library = load_mod_library(content(), cache);
    ASSERT_TRUE(library);

    std::vector<std::string> names;
    for (const ModFolder& folder : library->folders) {
        names.push_back(folder.name);
        // No tarno.toml is written in this test, so the path is filled in whether or not the file
        // exists.
        EXPECT_EQ(folder.companion->path, (content() / folder.name / "tarno.toml").string());
    }
    // A copy is sorted because names has to keep the listing order, which decides below whether
    // First or Second owns the key they share.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected_names = {"Empty",        "First",  "Link",   "Nameless",
                                               "NoDescriptor", "Second", "Spaced", "core"};
    if (links) {
        expected_names.erase(std::find(expected_names.begin(), expected_names.end(), "Link"));
    }
    EXPECT_EQ(sorted, expected_names);

    // Of two folders with the same key, the later one in listing order wins.
    auto position = [&](const char* name) { return std::find(names.begin(), names.end(), name); };
    const std::string later = position("First") > position("Second") ? "First" : "Second";
    // The blank at the end of "Lib " stays in its key, and folder names keep their letter case as
    // values.
    ModsIndex expected = {{"shared", later}, {"lib ", "Spaced"}, {"core", "core"}};
    if (!links) {
        expected["linked"] = "Link";
    }
    EXPECT_EQ(library->index, expected);
    if (links) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << links.message();
    }
}

TEST_F(ModLibraryTest, OneActionKeepsTheLibraryUntilADescriptorMayHaveChanged)
{
    mod("A", "name = \"Alpha\"");
    mod("B", "name = \"Beta\"");
    ReadCache cache;
    const std::shared_ptr<const ModLibrary> first = load_mod_library(content(), cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, (ModsIndex{{"alpha", "A"}, {"beta", "B"}}));
    // Compares the shared pointers, not the contents: with nothing changed, the cache must give
    // back the very same library.
    EXPECT_EQ(load_mod_library(content(), cache), first);

    // Another program's change is seen in the next round; this process's own at once.
    mod("B", "name = \"Bee\"");
    // Still the old index, although B's descriptor now says Bee, because the cache has not been
    // told to expect changes.
    EXPECT_EQ(load_mod_library(content(), cache)->index, first->index);
    cache.expect_changes();
    EXPECT_EQ(load_mod_library(content(), cache)->index, (ModsIndex{{"alpha", "A"}, {"bee", "B"}}));
    mod("A", "name = \"Aleph\"");
    // Names just the one descriptor, by its UTF-8 path. Without this or expect_changes the load
    // would give back the library it kept.
    cache.forget(platform::path_to_utf8(content() / "A" / "mod.toml"));
    EXPECT_EQ(load_mod_library(content(), cache)->index, (ModsIndex{{"aleph", "A"}, {"bee", "B"}}));

    // A descriptor whose reading reports a line reports it at every load, as a new build would.
    mod("Broken", "name = ");
    cache.expect_changes();
    for (int load = 0; load < 2; ++load) {
        ASSERT_TRUE(load_mod_library(content(), cache));
    }
    const std::string printed = m_ledger.text();
    const std::string line =
        "Error decoding TOML in " + platform::path_to_utf8(content() / "Broken" / "mod.toml");
    // The second search starts one byte after the first hit, so the line has to occur twice, once
    // for each load. A kept library that swallowed the report would fail here.
    const std::size_t once = printed.find(line);
    ASSERT_NE(once, std::string::npos) << printed;
    EXPECT_NE(printed.find(line, once + 1), std::string::npos) << printed;
}

TEST_F(ModLibraryTest, AnUnlistableContentFolderIsReported)
{
    // A plain file in the folder's place makes the listing fail; the load then prints the reason
    // and returns a null pointer.
    platform::write_file(content(), "not a folder");
    ReadCache cache;
    EXPECT_FALSE(load_mod_library(content(), cache));
    EXPECT_NE(m_ledger.text().find("ERROR : Could not scan the Content folder: "),
              std::string::npos)
        << m_ledger.text();
}

} // namespace
} // namespace tarno
