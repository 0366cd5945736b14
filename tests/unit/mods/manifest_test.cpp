/*
 * Checks how the list of installed mods in manifest.toml is rebuilt from the descriptors in the
 * game's Content folder. The fixture tests lay out folders and an earlier manifest on disk, run a
 * rebuild, then compare the printed lines and the file's bytes. The plain tests call the steps on
 * entry lists directly: the quick reading of a manifest, the merge with an earlier load order, and
 * the ordering after a list of names. Those lists are spelled as short texts by one pair of
 * helpers, so that expectations fit on a line. The last tests repeat rebuilds through one
 * ReadCache and hold them to the result of rebuilds without it.
 */
#include "mods/manifest.hpp"

#include "mods/descriptor.hpp"
#include "platform/toml.hpp"
#include "support/unit_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::error_line;
using test::ERROR_START;
using test::LockedFolder;
using test::ok_line;
using Ids = std::vector<std::string>;

// What a rebuild prints when it succeeds, and nothing else. Tests that rebuild several times
// before reading the output expect it once for each rebuild, joined without a separator.
const std::string REBUILT = ok_line("manifest.toml rebuilt.");

// The manifest lies beside the Game folder, not in it, so a test can empty or lock Content without
// touching the manifest. Tests that call printed() after each rebuild in a loop compare with one
// rebuild's output, so a call must return only what was printed since the previous one.
class ManifestTest : public test::FolderTest {
  protected:
    // Without a Content folder a rebuild stops with an error before it writes, so each test begins
    // with an empty one.
    ManifestTest() { fs::create_directories(path("Game/Content")); }

    // The folder name and the descriptor are given separately because they play different parts:
    // the folder name decides which mod is the core, while the name in the descriptor becomes the
    // id in the manifest.
    void mod(const std::string& folder, const std::string& descriptor)
    {
        write("Game/Content/" + folder + "/mod.toml", descriptor);
    }

    // Takes the overload without a cache, so each call reads the disk anew. The cache tests call
    // the other overload themselves.
    void rebuild() { rebuild_manifest(m_manifest, m_game); }

    // The folders of "Content" in the file system's listing order, filtered to those given.
    Ids listed(const Ids& among) const
    {
        Ids names;
        // The order of a directory_iterator is unspecified and differs between file systems.
        // Expectations about several ordinary mods are therefore built from a listing made here
        // and not from a fixed order.
        for (const auto& entry : fs::directory_iterator(path("Game/Content"))) {
            const std::string name = entry.path().filename().string();
            if (std::find(among.begin(), among.end(), name) != among.end()) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The ids of the written manifest, checking that it reads back as `mods`, an array of
    // tables with exactly `id` (a text) and `enabled` (true), in this order.
    Ids manifest_ids() const
    {
        const platform::TomlTable document = platform::parse_toml(read("manifest.toml"));
        // Compares the whole key list, so a further top-level key fails the test even when the
        // mods array is right.
        EXPECT_EQ(document.keys, Ids{"mods"});
        const platform::TomlValue* mods = document.find("mods");
        // ADD_FAILURE does not leave the function, and the loop below needs an array, so a missing
        // or different value returns early with no ids.
        if (mods == nullptr || mods->kind != platform::TomlKind::Array) {
            ADD_FAILURE() << "no mods array";
            return {};
        }
        Ids ids;
        for (const auto& entry : mods->array) {
            EXPECT_EQ(entry.kind, platform::TomlKind::Table);
            // The keys are compared as a sequence: id must come before enabled, and an entry that
            // carries another key fails. Tests whose entries keep keys of their own compare the
            // file's text instead.
            EXPECT_EQ(entry.table.keys, (Ids{"id", "enabled"}));
            const auto* enabled = entry.table.find("enabled");
            EXPECT_TRUE(enabled && enabled->kind == platform::TomlKind::Boolean &&
                        enabled->boolean);
            const auto* id = entry.table.find("id");
            EXPECT_TRUE(id && id->kind == platform::TomlKind::String);
            // An entry without an id still adds an empty text, so the ids after it keep their
            // positions in the caller's comparison.
            ids.push_back(id ? id->string : "");
        }
        return ids;
    }

    // These initialisers may call path() because the base class is constructed before the members.
    // The manifest path is optional since a rebuild also has to answer for a path that was never
    // set.
    std::string m_game = platform::path_to_utf8(path("Game"));
    std::optional<std::string> m_manifest = platform::path_to_utf8(path("manifest.toml"));
};

TEST_F(ManifestTest, WritesCoreFirstThenTheOthersInListingOrderAsLfBytes)
{
    mod("alpha", "name = \"Alpha\"");
    mod("core", "name = \"Base Game\"");
    mod("beta", "name = \"Beta\"");
    // No folder carries the name "Old", so its entry has to vanish. It also shows that the earlier
    // one-line layout is not kept.
    write("manifest.toml", "mods = [{ id = \"Old\", enabled = false }]\n");
    rebuild();
    EXPECT_EQ(printed(), REBUILT);

    std::string expected = "mods = [\n    { id = \"Base Game\", enabled = true },\n";
    // Only the order of alpha and beta depends on the listing. The core's entry is fixed in front,
    // under its descriptor's name "Base Game" and not its folder's name.
    for (const auto& folder : listed({"alpha", "beta"})) {
        expected += "    { id = \"" + std::string(folder == "alpha" ? "Alpha" : "Beta") +
                    "\", enabled = true },\n";
    }
    EXPECT_EQ(read("manifest.toml"), expected + "]\n");
}

TEST_F(ManifestTest, KeepsTheEntriesOwnKeysAndTheOtherContentInFileOrder)
{
    mod("core", "name = \"Base\"");
    mod("alpha", "name = \"Alpha\"");
    mod("beta", "name = \"Beta\"");
    // The entries cover each outcome: Beta keeps its place, its false flag and its further keys;
    // the entry with the number 7 as id and the one for "Gone" match no mod and go; Alpha's flag
    // is a text and not a boolean, so it counts as enabled. Base has no entry yet and is added in
    // front.
    write("manifest.toml",
          "title = \"My order\"\n"
          "mods = [\n"
          "  { enabled = false, id = \"Beta\", note = \"too loud\", tags = ['a', 'b'],"
          " load = { after = \"Alpha\", at = 2 } },\n"
          "  { id = 7, enabled = false },\n"
          "  { id = \"Gone\", enabled = false },\n"
          "  { id = \"Alpha\", enabled = \"off\", x.y = 1 },\n"
          "]\n"
          "volume = 0.1\n"
          "[profile]\n"
          "name = \"Main\"  # a comment\n"
          "when = 2024-05-17T12:30:00Z\n"
          "'odd key' = { b = 1, a = [] }\n"
          "[profile.window]\n"
          "w = 0x10\n"
          "[[history]]\n"
          "at = 1\n"
          "[[history]]\n"
          "at = 2.5e3\n"
          "[deep.inner]\n"
          "z = true\n");
    rebuild();
    EXPECT_EQ(printed(), REBUILT);
    // Values survive but their spelling does not: 0x10 becomes 16, 2.5e3 becomes 2500.0, single
    // quotes become double ones, x.y = 1 becomes a nested table and the comment is lost. The mods
    // array moves ahead of title, and the rest keeps its order.
    EXPECT_EQ(read("manifest.toml"),
              "mods = [\n"
              "    { id = \"Base\", enabled = true },\n"
              "    { id = \"Beta\", enabled = false, note = \"too loud\", tags = [ \"a\", \"b\" ],"
              " load = { after = \"Alpha\", at = 2 } },\n"
              "    { id = \"Alpha\", enabled = true, x = { y = 1 } },\n"
              "]\n"
              "title = \"My order\"\n"
              "volume = 0.1\n"
              "\n[profile]\n"
              "name = \"Main\"\n"
              "when = 2024-05-17T12:30:00Z\n"
              "\"odd key\" = { b = 1, a = [] }\n"
              "\n[profile.window]\n"
              "w = 16\n"
              "\n[[history]]\n"
              "at = 1\n"
              "\n[[history]]\n"
              "at = 2500.0\n"
              "\n[deep.inner]\n"
              "z = true\n");
}

TEST_F(ManifestTest, AManifestWithoutModsKeepsItsOtherContent)
{
    mod("alpha", "name = \"Alpha\"");
    write("manifest.toml", "[launcher]\nprofile = \"Main\"\n");
    rebuild();
    EXPECT_EQ(printed(), REBUILT);
    // The array has to be written before [launcher]. In TOML a key after a table header belongs to
    // that table, so appended at the end it would read back as launcher.mods.
    EXPECT_EQ(read("manifest.toml"), "mods = [\n    { id = \"Alpha\", enabled = true },\n]\n"
                                     "\n[launcher]\nprofile = \"Main\"\n");
}

TEST_F(ManifestTest, AManifestThatDoesNotCountIsReplacedAsIfThereWereNone)
{
    mod("core", "name = \"Base\"");
    mod("alpha", "name = \"Alpha\"");
    // One core and one ordinary mod give a text that does not depend on the listing order, so it
    // can be spelled out. Alpha is enabled here although several earlier texts disable it, and
    // their [extra] tables are gone: nothing of such a manifest is carried over.
    const std::string fresh = "mods = [\n    { id = \"Base\", enabled = true },\n"
                              "    { id = \"Alpha\", enabled = true },\n]\n";
    const struct {
        const char* name;
        std::string earlier;
    } cases[] = {
        {"empty", ""},
        {"only white space and comments", "\n# nothing\n"},
        {"not valid TOML", "mods = [{ id = \"Alpha\", enabled = false }\n[extra]\nx = 1\n"},
        {"invalid UTF-8", "[extra]\nx = \"\xFF\"\nmods = [{ id = \"Alpha\", enabled = false }]\n"},
        {"mods is a table", "[mods]\nid = \"Alpha\"\nenabled = false\n[extra]\nx = 1\n"},
        {"mods is a text", "mods = \"Alpha\"\n[extra]\nx = 1\n"},
        {"mods holds a text", "mods = [{ id = \"Alpha\", enabled = false }, \"Alpha\"]\n[extra]\n"},
        {"a folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left. remove_all also copes with a folder of that
        // name, which remove would refuse if it were not empty.
        fs::remove_all(path("manifest.toml"));
        // The name is made a std::string because comparing two char pointers would compare
        // addresses, not letters.
        if (std::string(c.name) == "a folder") {
            // Unreadable as a file: reading it counts as no earlier content, writing fails.
            fs::create_directories(path("manifest.toml"));
            rebuild();
            EXPECT_TRUE(printed().starts_with(ERROR_START + "Could not rebuild manifest.toml: "));
            continue;
        }
        write("manifest.toml", c.earlier);
        rebuild();
        EXPECT_EQ(printed(), REBUILT);
        EXPECT_EQ(read("manifest.toml"), fresh);
    }
}

TEST_F(ManifestTest, AFailedWriteLeavesTheEarlierManifestAsItWas)
{
    mod("alpha", "name = \"Alpha\"");
    // One text is not valid TOML and the other is a good manifest that disables Alpha. A failed
    // write must leave both byte for byte, whether or not the rebuild could use the content.
    for (const std::string earlier :
         {"mods = [ not toml", "mods = [{ id = \"Alpha\", enabled = false }]"}) {
        SCOPED_TRACE(earlier);
        write("m/manifest.toml", earlier);
        // Taken after the earlier manifest is written, as the lock would stop that write too. It
        // lives for one round of the loop, so the next round can write to the folder again.
        LockedFolder lock(path("m"), LockedFolder::Lock::ReadOnly);
        // Some accounts, such as a superuser, are not held back by folder permissions. The write
        // would then succeed and the expectations below would not apply.
        if (!lock.enforced()) {
            GTEST_SKIP() << "this process may write in read-only folders";
        }
        rebuild_manifest(platform::path_to_utf8(path("m/manifest.toml")), m_game);
        EXPECT_TRUE(printed().starts_with(ERROR_START + "Could not rebuild manifest.toml: "));
        EXPECT_EQ(read("m/manifest.toml"), earlier);
    }
}

TEST_F(ManifestTest, NoUsableModGivesAnEmptyList)
{
    // Five ways not to be a mod: a plain file in Content, a folder without a descriptor, and
    // descriptors whose name is absent, empty or a number. Together they still make a successful
    // rebuild with an empty array, not an error.
    write("Game/Content/readme.txt", "not a mod");
    fs::create_directories(path("Game/Content/empty"));
    mod("nameless", "title = \"x\"");
    mod("blank", "name = \"\"");
    mod("numbered", "name = 7");
    rebuild();
    EXPECT_EQ(read("manifest.toml"), "mods = []\n");
    EXPECT_EQ(printed(), REBUILT);
}

TEST_F(ManifestTest, TheCoreEntryComesFromTheFolderNameInAnyCase)
{
    struct Case {
        const char* name;
        // The "N:" prefix keeps the two names apart. An entry "N:Core" in first place can only
        // have got there by its folder's name, as its id is not "core" in any case of letters.
        Ids folders;      // created in this order, each with the descriptor name "N:<folder>"
        Ids unnamed;      // folders whose descriptor has no name
        std::string core; // the folder whose entry comes first, or empty for none
    };
    const Case cases[] = {
        {"Core", {"x", "Core", "y"}, {}, "Core"},
        {"CORE", {"CORE", "x"}, {}, "CORE"},
        {"no core folder", {"x", "y"}, {}, ""},
        {"core without a name", {"x", "y"}, {"core"}, ""},
        {"core-like names are ordinary", {"x", "core2", "cores"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of the previous case would otherwise be listed as mods of this one.
        fs::remove_all(path("Game/Content"));
        fs::create_directories(path("Game/Content"));
        fs::remove(path("manifest.toml")); // the earlier case's order would be kept
        for (const auto& folder : c.folders) {
            mod(folder, "name = \"N:" + folder + "\"");
        }
        for (const auto& folder : c.unnamed) {
            mod(folder, "version = 1");
        }
        rebuild();
        EXPECT_EQ(printed(), REBUILT);
        Ids expected;
        if (!c.core.empty()) {
            expected.push_back("N:" + c.core);
        }
        // The core was already put in front, so it is skipped here. For the case {"x", "Core",
        // "y"} the result is "N:Core", then "N:x" and "N:y" in whichever order the file system
        // lists them.
        for (const auto& folder : listed(c.folders)) {
            if (folder != c.core) {
                expected.push_back("N:" + folder);
            }
        }
        EXPECT_EQ(manifest_ids(), expected);
    }
}

TEST_F(ManifestTest, ModNamesAreWrittenUnchangedAndDuplicatesKept)
{
    // A mod named "core" in another folder is an ordinary entry; equal names both stay.
    mod("a", "name = \"core\"");
    mod("b", "name = \"Twin\"");
    mod("c", "name = \"Twin\"");
    // After the C++ escapes are taken, the descriptor holds TOML escapes for a quote, a backslash,
    // a tab, U+00E9 and U+0001. The comparison below is with the characters they stand for, so the
    // id must be escaped again on writing wherever TOML demands it.
    mod("d", "name = \"Quote \\\" back\\\\slash \\t tab \\u00e9 \\u0001\"");
    mod("e", "name = '  spaced  '");
    rebuild();
    EXPECT_EQ(printed(), REBUILT);
    Ids expected;
    for (const auto& folder : listed({"a", "b", "c", "d", "e"})) {
        expected.push_back(folder == "a"   ? "core"
                           : folder == "d" ? "Quote \" back\\slash \t tab \xC3\xA9 \x01"
                           : folder == "e" ? "  spaced  "
                                           : "Twin");
    }
    EXPECT_EQ(manifest_ids(), expected);
}

TEST_F(ManifestTest, TwoCoreFoldersKeepOnlyTheLaterOne)
{
    mod("core", "name = \"lower\"");
    mod("CoRe", "name = \"mixed\"");
    // Where letter case is ignored, both calls wrote to one folder and the second descriptor
    // replaced the first, so core/mod.toml now says "mixed". The test needs two separate folders
    // and skips in that case.
    if (!fs::exists(path("Game/Content/core/mod.toml")) ||
        read("Game/Content/core/mod.toml") != "name = \"lower\"") {
        GTEST_SKIP() << "the file system ignores letter case";
    }
    mod("other", "name = \"Other\"");
    rebuild();
    const Ids order = listed({"core", "CoRe"});
    // Whichever core folder is listed last gives the first entry. The other one does not appear at
    // all, not even as an ordinary mod.
    EXPECT_EQ(manifest_ids(), (Ids{order.back() == "core" ? "lower" : "mixed", "Other"}));
}

TEST_F(ManifestTest, EveryDescriptorIsNormalisedAndBadOnesAreLeftOut)
{
    // The inputs show the normal form from several sides: a byte-order mark is dropped, line ends
    // at the end of the text are cut, and a lone LF between lines becomes CR LF. The file with
    // invalid UTF-8 keeps its bytes.
    mod("core", "\xEF\xBB\xBFname = \"Base\"\r\n\r\n");
    mod("good", "name = \"Good\"\n");
    mod("broken", "name = \"Broken\"\nx =\n");
    mod("binary", "name = \"\xFF\"");
    rebuild();
    EXPECT_EQ(read("Game/Content/core/mod.toml"), "name = \"Base\"");
    EXPECT_EQ(read("Game/Content/good/mod.toml"), "name = \"Good\"");
    // The text is normalised although it does not parse, so a TOML error in a descriptor does not
    // stop its rewriting; it only keeps the mod off the list.
    EXPECT_EQ(read("Game/Content/broken/mod.toml"), "name = \"Broken\"\r\nx =");
    EXPECT_EQ(read("Game/Content/binary/mod.toml"), "name = \"\xFF\"");
    EXPECT_EQ(manifest_ids(), (Ids{"Base", "Good"}));

    // Read once into a variable, since three checks look at the same output.
    const std::string out = printed();
    const std::string broken = (path("Game/Content/broken") / "mod.toml").string();
    const std::string binary = (path("Game/Content/binary") / "mod.toml").string();
    EXPECT_NE(out.find("ERROR : Error decoding TOML in " + broken + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR : Failed to decode " + binary + ". "), std::string::npos) << out;
    // The bad descriptors are reported first and the success line still comes last: one unreadable
    // mod does not make the whole rebuild fail.
    EXPECT_TRUE(out.ends_with(REBUILT)) << out;
}

TEST_F(ManifestTest, WithoutAContentFolderNothingIsWritten)
{
    // This text is not valid TOML, so any rewriting of the manifest would change it and show in
    // the comparison.
    write("manifest.toml", "kept");
    for (bool as_file : {false, true}) {
        SCOPED_TRACE(as_file ? "Content is a file" : "no Content");
        fs::remove_all(path("Game/Content"));
        if (as_file) {
            write("Game/Content", "x");
        }
        rebuild();
        EXPECT_EQ(printed(), error_line("No Content folder found."));
        EXPECT_EQ(read("manifest.toml"), "kept");
    }
}

TEST_F(ManifestTest, AnUnsetOrUnwritableManifestIsReported)
{
    mod("m", "name = \"M\"");
    // A path that is absent and one that is an empty text must give the same message.
    for (const auto& unset : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        rebuild_manifest(unset, m_game);
        EXPECT_EQ(printed(), error_line("Could not rebuild manifest.toml: manifest path not set"));
    }

    const std::string in_missing_folder = platform::path_to_utf8(path("nowhere/manifest.toml"));
    rebuild_manifest(in_missing_folder, m_game);
    std::string out = printed();
    EXPECT_TRUE(out.starts_with(ERROR_START + "Could not rebuild manifest.toml: Cannot ")) << out;
    // The file the user knows is named, never the temporary one beside it.
    EXPECT_NE(out.find("Cannot write " + in_missing_folder + ": "), std::string::npos) << out;
    EXPECT_EQ(out.find(".tmp-"), std::string::npos) << out;
    // The rebuild may not create the missing folder on its way to the failed write.
    EXPECT_FALSE(fs::exists(path("nowhere")));

    // Here the target exists but is a folder. It must stay empty, which shows that the failed
    // write put nothing inside it.
    fs::create_directories(path("folder.toml"));
    rebuild_manifest(platform::path_to_utf8(path("folder.toml")), m_game);
    out = printed();
    EXPECT_TRUE(out.starts_with(ERROR_START + "Could not rebuild manifest.toml: Cannot ")) << out;
    EXPECT_TRUE(fs::is_empty(path("folder.toml")));
}

TEST_F(ManifestTest, AnUnlistableContentFolderLeavesTheManifestAlone)
{
    write("manifest.toml", "kept");
    mod("m", "name = \"M\"");
    // An empty Content gives an empty list, so a failed listing must not be taken for one: every
    // entry, with the player's order and flags, would be lost.
    LockedFolder lock(path("Game/Content"), LockedFolder::Lock::Unlisted);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may list folders without permission";
    }
    rebuild();
    EXPECT_EQ(printed(), error_line("Could not rebuild manifest.toml: Cannot list " +
                                    path("Game/Content").string() + ": Permission denied"));
    EXPECT_EQ(read("manifest.toml"), "kept");
}

// Entries as "Name" (enabled) or "-Name" (disabled); "Name+" marks an entry with another key.
std::vector<ManifestEntry> entries(const Ids& spec)
{
    std::vector<ManifestEntry> list;
    // Each item is taken by value because the marks are cut off it. For "-Base+" the flag becomes
    // false, the minus and the plus go, the id is "Base" and one other key is added. A space stays
    // part of the id, as in "-A ".
    for (std::string item : spec) {
        ManifestEntry entry;
        entry.enabled = !item.starts_with('-');
        item.erase(0, entry.enabled ? 0 : 1);
        if (item.ends_with('+')) {
            item.pop_back();
            entry.other.keys.push_back("mark");
            // Keys and values are parallel lists, so the added key needs a value at the same
            // index, even an empty one.
            entry.other.values.emplace_back();
        }
        entry.id = item;
        list.push_back(std::move(entry));
    }
    return list;
}

// The reverse of entries(). It shows that an entry has other keys but not which, so the exact
// keeping of their values is left to the tests that compare the file's text.
Ids spelled(const std::vector<ManifestEntry>& list)
{
    Ids spec;
    for (const auto& entry : list) {
        spec.push_back((entry.enabled ? "" : "-") + entry.id +
                       (entry.other.keys.empty() ? "" : "+"));
    }
    return spec;
}

// The entries the TOML parse gives a manifest, as a rebuild reads them: the id and enabled of
// each table of `mods` with a text id, "+" after an id with other keys; absent when the text is
// not valid TOML or holds anything besides `mods`, an array of tables.
std::optional<Ids> parsed_manifest(const std::string& text)
{
    platform::TomlTable document;
    try {
        document = platform::parse_toml(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const platform::TomlValue* mods = document.find("mods");
    // The key comparison comes first and ends the condition when mods is absent, so the null
    // pointer from find() is not followed.
    if (document.keys != Ids{"mods"} || mods->kind != platform::TomlKind::Array) {
        return std::nullopt;
    }
    Ids spec;
    for (const platform::TomlValue& entry : mods->array) {
        if (entry.kind != platform::TomlKind::Table) {
            return std::nullopt;
        }
        const platform::TomlValue* id = entry.table.find("id");
        if (id == nullptr || id->kind != platform::TomlKind::String) {
            // An entry without a text id is passed over and does not make the manifest invalid,
            // whereas an element that is no table does.
            continue;
        }
        const platform::TomlValue* enabled = entry.table.find("enabled");
        // Only a boolean false disables. A missing flag or one of another kind counts as enabled,
        // as enabled = "off" does in a rebuild.
        const bool on =
            enabled == nullptr || enabled->kind != platform::TomlKind::Boolean || enabled->boolean;
        const bool other =
            std::any_of(entry.table.keys.begin(), entry.table.keys.end(),
                        [](const std::string& key) { return key != "id" && key != "enabled"; });
        spec.push_back((on ? "" : "-") + id->string + (other ? "+" : ""));
    }
    return spec;
}

// Where the quick reading gives entries, the parse gives the same.
void expect_agreement(const std::string& text, const std::optional<Ids>& quick)
{
    // The check runs one way. Declining is allowed for any text, since the full parse can still
    // read it; a wrong answer is what must not happen.
    if (quick) {
        EXPECT_EQ(parsed_manifest(text), quick);
    }
}

// Keeps two results apart that are easily confused: an absent value means the text was declined,
// while an empty list means a manifest that was read and holds no mods.
std::optional<Ids> quick_spec(const std::string& text)
{
    const std::optional<std::vector<ManifestEntry>> entries = quick_manifest_entries(text);
    return entries ? std::optional(spelled(*entries)) : std::nullopt;
}

TEST(QuickManifestEntries, ReadsTheRebuildsOwnFormAsTheParseDoesAndDeclinesTheRest)
{
    const std::string two = "mods = [\n"
                            "    { id = \"Alpha\", enabled = true },\n"
                            "    { id = \"Beta\", enabled = false },\n"
                            "]\n";
    // The id goes in without escaping, so a case can break out of the string. With A", enabled =
    // false }, { id = "B the line holds two entries, which is valid TOML but not the
    // one-entry-per-line form.
    const auto entry = [](const std::string& id, const std::string& rest = "enabled = true") {
        return "mods = [\n    { id = \"" + id + "\", " + rest + " },\n]\n";
    };
    std::string crlf;
    for (char c : two) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    struct Case {
        const char* name;
        std::string text;
        std::optional<Ids> expected; // absent: declined
    };
    const std::optional<Ids> declined;
    // Many declined texts are valid TOML, such as those with a comment, a literal string or
    // another spacing. The quick reading accepts only the layout a rebuild writes, with LF or CR
    // LF line ends and with or without the last one, and does not try to understand more.
    const Case cases[] = {
        {"empty", "mods = []\n", Ids{}},
        {"empty, CR LF", "mods = []\r\n", Ids{}},
        {"empty, no final line end", "mods = []", Ids{}},
        {"two entries", two, Ids{"Alpha", "-Beta"}},
        {"CR LF", crlf, Ids{"Alpha", "-Beta"}},
        {"no final line end", two.substr(0, two.size() - 1), Ids{"Alpha", "-Beta"}},
        {"CR LF, no final line end", crlf.substr(0, crlf.size() - 2), Ids{"Alpha", "-Beta"}},
        {"UTF-8 and TOML's own characters in an id",
         entry("caf\xC3\xA9 \xF0\x9F\x98\x80 # = }, ] it's"),
         Ids{"caf\xC3\xA9 \xF0\x9F\x98\x80 # = }, ] it's"}},
        {"an id of words TOML knows", entry("true", "enabled = false"), Ids{"-true"}},
        {"an empty id", entry(""), Ids{""}},
        {"the same id twice",
         "mods = [\n    { id = \"A\", enabled = true },\n    { id = \"A\", enabled = false },\n]",
         Ids{"A", "-A"}},
        {"a byte-order mark", "\xEF\xBB\xBF" + two, declined},
        {"a comment", "# load order\n" + two, declined},
        {"a comment after an entry", "mods = [\n    { id = \"A\", enabled = true }, # x\n]\n",
         declined},
        {"a lone CR", "mods = [\r    { id = \"A\", enabled = true },\n]\n", declined},
        {"a CR before CR LF", "mods = []\r\r\n", declined},
        {"a final lone CR", "mods = []\r", declined},
        {"a lone CR after the last line end", "mods = []\n\r", declined},
        {"a line with a lone CR after the array", two + "x\ry = 1\n", declined},
        {"an escape in an id", entry("A\\u00e9"), declined},
        {"an escaped quote in an id", entry("A\\\", enabled = false }, { id = \"B"), declined},
        {"a quote in an id", entry("A\", enabled = false }, { id = \"B"), declined},
        {"a tab in an id", entry("A\tB"), declined},
        {"a tab before an entry", "mods = [\n\t{ id = \"A\", enabled = true },\n]\n", declined},
        {"DEL in an id", entry("A\x7F"), declined},
        {"an extra key in an entry", entry("A", "enabled = true, note = \"x\""), declined},
        {"an extra key first", entry("A", "note = \"x\", enabled = true"), declined},
        {"no enabled", "mods = [\n    { id = \"A\" },\n]\n", declined},
        {"a key after the array", two + "other = 1\n", declined},
        {"a blank line at the end", two + "\n", declined},
        {"an empty array on several lines", "mods = [\n]\n", declined},
        {"no final ]", "mods = [\n    { id = \"A\", enabled = true },\n", declined},
        {"invalid UTF-8 in an id", entry("A\xFF"), declined},
        {"invalid UTF-8 after the array", two + "\xC3", declined},
        {"enabled = TRUE", entry("A", "enabled = TRUE"), declined},
        {"enabled = 1", entry("A", "enabled = 1"), declined},
        {"another spacing", "mods = [\n  { id = \"A\", enabled = true },\n]\n", declined},
        {"no trailing comma", "mods = [\n    { id = \"A\", enabled = true }\n]\n", declined},
        {"a literal string", "mods = [\n    { id = 'A', enabled = true },\n]\n", declined},
        {"empty text", "", declined},
        {"an array of tables", "[[mods]]\nid = \"A\"\nenabled = true\n", declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Ids> quick = quick_spec(c.text);
        EXPECT_EQ(quick, c.expected);
        // Holds the accepted texts to the parse as well, so a wrong expectation in the table
        // cannot hide a disagreement.
        expect_agreement(c.text, quick);
    }
}

TEST(QuickManifestEntries, AgreesWithTheParseOnAlteredManifests)
{
    // Manifests of the rebuild's form with bytes changed, put in and taken out.
    const std::vector<std::string> bases = {
        "mods = []\n",
        "mods = [\n    { id = \"Alpha\", enabled = true },\n    { id = \"B\", enabled = false "
        "},\n]\n",
        "mods = [\r\n    { id = \"caf\xC3\xA9\", enabled = false },\r\n]",
    };
    // Bytes that mean something to TOML, parts of UTF-8 sequences and control characters. The NUL
    // is built by length because a "\0" literal would turn into an empty string.
    const std::vector<std::string> pieces = {
        "\"", "\\", "\r", "\n", "\r\n", "\t", " ",    "#",    "{",    "}",    ",",
        "=",  "]",  "[",  "a",  "true", "e",  "\x7F", "\xC3", "\xA9", "\xFF", std::string(1, '\0'),
    };
    // The seed is fixed and the standard defines the numbers of mt19937, so a failing round comes
    // again on the next run. Taking remainders avoids the library's distributions, whose results
    // may differ between implementations.
    std::mt19937 random(20261231);
    int accepted = 0;
    for (int round = 0; round < 100000; ++round) {
        std::string text = bases[random() % bases.size()];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            // The position may equal the size, which allows adding at the end. Erasing needs a
            // byte to erase, so at the end, or in a text that has become empty, the edit is always
            // an insertion.
            const std::size_t at = random() % (text.size() + 1);
            if (random() % 2 == 0 && at < text.size()) {
                text.erase(at, 1 + random() % 3);
            } else {
                text.insert(at, pieces[random() % pieces.size()]);
            }
        }
        const std::optional<Ids> quick = quick_spec(text);
        if (quick) {
            ++accepted;
            SCOPED_TRACE(testing::PrintToString(text));
            expect_agreement(text, quick);
        }
    }
    // Some of the altered texts keep the form, as an altered id does.
    EXPECT_GT(accepted, 1000);
}

TEST(MergeLoadOrder, KeepsThePlayersOrderAndFlags)
{
    struct Case {
        const char* name;
        Ids earlier;
        // Absent when no core folder gives a name. An earlier entry of the core is then treated
        // like that of any removed mod.
        std::optional<std::string> core;
        Ids installed; // the other mod folders' names in listing order
        Ids expected;
    };
    const std::optional<std::string> none;
    // Each installed name uses up one earlier entry. With "-T" earlier and T, N, T installed, the
    // first T takes the disabled entry, and N and the second T are new, enabled and in listing
    // order. The core chooses first: with "A", "Base+" earlier, it takes "Base+", and a mod also
    // named Base gets a fresh entry at the end.
    const Case cases[] = {
        {"no earlier entries", {}, "Base", {"A", "B"}, {"Base", "A", "B"}},
        {"flags and other keys kept",
         {"Base", "-A+", "B"},
         "Base",
         {"A", "B"},
         {"Base", "-A+", "B"}},
        {"hand order kept", {"C", "-A", "B"}, none, {"A", "B", "C"}, {"C", "-A", "B"}},
        {"new mods after the kept ones, in listing order",
         {"-B"},
         none,
         {"C", "B", "A"},
         {"-B", "C", "A"}},
        {"removed mods dropped", {"A", "-Gone", "B", "Gone2"}, none, {"B", "A"}, {"A", "B"}},
        {"core first with its flag",
         {"A", "-Base+", "B"},
         "Base",
         {"B", "A"},
         {"-Base+", "A", "B"}},
        {"core new to the manifest", {"-A"}, "Base", {"A"}, {"Base", "-A"}},
        {"core folder gone", {"-Base", "A"}, none, {"A"}, {"A"}},
        {"names compared exactly", {"-a", "-A "}, none, {"A"}, {"A"}},
        {"duplicates take one entry each",
         {"-T", "X", "T+"},
         none,
         {"T", "X", "T"},
         {"-T", "X", "T+"}},
        {"more duplicates than entries", {"-T"}, none, {"T", "N", "T"}, {"-T", "N", "T"}},
        {"fewer duplicates than entries", {"-T", "X", "T"}, none, {"X", "T"}, {"-T", "X"}},
        {"core shares its name with a mod",
         {"-Base", "A", "Base+"},
         "Base",
         {"Base", "A"},
         {"-Base", "A", "Base+"}},
        {"core's name only on a later entry",
         {"A", "Base+"},
         "Base",
         {"Base", "A"},
         {"Base+", "A", "Base"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spelled(merge_load_order(entries(c.earlier), c.core, c.installed)), c.expected);
    }
}

TEST(MergeLoadOrder, WhileADescriptorCannotBeReadNoEntryIsDropped)
{
    struct Case {
        const char* name;
        Ids earlier;
        std::optional<std::string> core;
        Ids installed;
        Ids expected;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"entries no folder takes keep their places",
         {"Base", "-A+", "B", "-Gone"},
         "Base",
         {"B", "New"},
         {"Base", "-A+", "B", "-Gone", "New"}},
        {"the core folder's own descriptor", {"-Base", "A"}, none, {"A"}, {"-Base", "A"}},
        {"an entry beyond the folders of its name", {"-T", "T+"}, none, {"T"}, {"-T", "T+"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument says that some descriptor could not be read. An entry without a folder
        // may then belong to that mod, so it stays with its place and flag; dropping it would lose
        // the player's choice once the descriptor is readable again.
        EXPECT_EQ(spelled(merge_load_order(entries(c.earlier), c.core, c.installed, true)),
                  c.expected);
    }
}

TEST(OrderLike, NamedEntriesTakeTheirOrderAndFlagsAndTheRestFollowDisabled)
{
    struct Case {
        const char* name;
        Ids entries; // the merged load order
        // Says whether the first entry is the core's. That entry stays in front, and when it is
        // not named it keeps its flag and is not reported as unnamed.
        bool core;
        Ids named; // "Name" enabled, "-Name" disabled
        Ids expected;
        Ids unnamed;
        Ids missing;
    };
    // Names use up entries one by one here too. For T, X, T+ and the names -T, T, X, the first T
    // entry is disabled, the second stays enabled with its other key, and X follows. If T is named
    // twice but has one entry, the second naming is reported as missing.
    const Case cases[] = {
        {"order and flags taken",
         {"Base", "A", "B+"},
         true,
         {"B", "-A"},
         {"Base", "B+", "-A"},
         {},
         {}},
        {"the core stays first and takes its flag",
         {"Base", "A"},
         true,
         {"A", "-Base"},
         {"-Base", "A"},
         {},
         {}},
        {"unnamed mods follow disabled, in their order",
         {"Base", "C", "A", "B"},
         true,
         {"B"},
         {"Base", "B", "-C", "-A"},
         {"C", "A"},
         {}},
        {"names without an entry are missing",
         {"A"},
         false,
         {"X", "-A", "Y"},
         {"-A"},
         {},
         {"X", "Y"}},
        {"duplicates take one entry each",
         {"T", "X", "T+"},
         false,
         {"-T", "T", "X"},
         {"-T", "T+", "X"},
         {},
         {}},
        {"a name twice for one entry", {"T"}, false, {"T", "-T"}, {"T"}, {}, {"T"}},
        {"nothing named", {"Base", "A"}, true, {}, {"Base", "-A"}, {"A"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NamedEntry> named;
        // Only the name and the flag are handed on. Other keys come from the list being ordered,
        // as B+ shows when it is named plainly as B.
        for (const ManifestEntry& entry : entries(c.named)) {
            named.push_back({entry.id, entry.enabled});
        }
        std::vector<ManifestEntry> list = entries(c.entries);
        // The list is reordered in place, and the returned value holds only the names left over on
        // either side.
        const LoadOrderChange change = order_like(list, c.core, named);
        EXPECT_EQ(spelled(list), c.expected);
        EXPECT_EQ(change.unnamed, c.unnamed);
        EXPECT_EQ(change.missing, c.missing);
    }
}

TEST_F(ManifestTest, RebuildsThroughOneCacheWriteWhatRebuildsWithoutOneWrite)
{
    // The second rebuild takes the manifest that the first wrote from the cache, not the file.
    const std::string earlier =
        "title = \"x\"\nmods = [ { id = \"B\", enabled = false, note = \"n\\u00e9\", n = 0x1F },\n"
        "  { id = \"gone\" }, { id = \"A\", when = 1979-05-27T07:32:00Z, f = 1.5e300 } ]\n"
        "[extra]\nlist = [1, [2, 3], { a = -0.0 }]\nnested = { x = nan }\n[extra.deeper]\nk = 'v'\n"
        "[[more]]\nq = 1\n[[more]]\nq = 2\n";
    mod("A", "name = \"A\"");
    mod("B", "name = \"B\"");
    mod("core", "name = \"Core\"");
    std::string expected[2];
    // Run 0 rebuilds without a cache and sets the standard; run 1 goes through one cache. Both
    // start from the same manifest and mods. Comparing file texts also covers the nan value, which
    // would not compare equal to itself as a number.
    for (int run = 0; run < 2; ++run) {
        write("manifest.toml", earlier);
        ReadCache cache;
        for (int rebuilds = 0; rebuilds < 2; ++rebuilds) {
            if (run == 0) {
                rebuild();
            } else {
                rebuild_manifest(m_manifest, m_game, cache);
            }
            if (rebuilds == 0) {
                // As a download adds a mod between two rebuilds.
                mod("C", "name = \"C\"");
                // Has to follow the change to Content and precede the next rebuild, which must
                // find C. In run 0 the cache takes no part in the rebuilds, so the call has no
                // effect on them.
                cache.expect_changes();
            }
        }
        expected[run] = read("manifest.toml");
        // Run 1 has to begin without C, or its first rebuild would already list it and the runs
        // would differ in more than the cache.
        fs::remove_all(path("Game/Content/C"));
        EXPECT_EQ(printed(), REBUILT + REBUILT);
    }
    EXPECT_EQ(expected[1], expected[0]);
    EXPECT_NE(expected[0].find("{ id = \"C\", enabled = true }"), std::string::npos) << expected[0];
}

TEST_F(ManifestTest, OneActionRewritesTheSameManifestAndSeesAnotherProgramsEditNextRound)
{
    mod("A", "name = \"A\"");
    mod("B", "name = \"B\"");
    mod("core", "name = \"Core\"");
    ReadCache cache;
    rebuild_manifest(m_manifest, m_game, cache);
    // The order of A and B depends on the listing, so the second rebuild is compared with what the
    // first wrote and not with a fixed text.
    const std::string first = read("manifest.toml");
    rebuild_manifest(m_manifest, m_game, cache);
    EXPECT_EQ(read("manifest.toml"), first);

    // The player disables B and takes A off the list while the action waits on a question.
    write("manifest.toml", "mods = [ { id = \"B\", enabled = false }, { id = \"Core\" } ]\n");
    cache.expect_changes();
    // The first round has to take in the edit: Core moves to the front, B stays disabled, and A,
    // whose folder is still there, returns at the end as a new, enabled entry. The second round,
    // with no change announced, must write the same again.
    for (int rebuilds = 0; rebuilds < 2; ++rebuilds) {
        rebuild_manifest(m_manifest, m_game, cache);
        EXPECT_EQ(read("manifest.toml"), "mods = [\n    { id = \"Core\", enabled = true },\n"
                                         "    { id = \"B\", enabled = false },\n"
                                         "    { id = \"A\", enabled = true },\n]\n");
    }
    fs::remove_all(path("Game/Content/A"));
    // The removed folder is announced like the edit before it, and A's entry goes while B keeps
    // its flag.
    cache.expect_changes();
    rebuild_manifest(m_manifest, m_game, cache);
    EXPECT_EQ(read("manifest.toml"), "mods = [\n    { id = \"Core\", enabled = true },\n"
                                     "    { id = \"B\", enabled = false },\n]\n");
    // Five rebuilds ran in all: two at the start, two in the loop and one after the removal. None
    // of them printed anything else.
    EXPECT_EQ(printed(), REBUILT + REBUILT + REBUILT + REBUILT + REBUILT);
}

} // namespace
} // namespace tarno
