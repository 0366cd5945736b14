#include "mods/manifest.hpp"

#include "mods_fixture.hpp"
#include "platform/toml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using test::error_line;
using test::LockedFolder;
using test::ok_line;
using Ids = std::vector<std::string>;

const std::string REBUILT = ok_line("manifest.toml rebuilt.");

class ManifestTest : public test::ModsTest {
  protected:
    ManifestTest() { fs::create_directories(path("Game/Content")); }

    void mod(const std::string& folder, const std::string& descriptor)
    {
        write("Game/Content/" + folder + "/mod.toml", descriptor);
    }

    void rebuild() { rebuild_manifest(m_manifest, m_game); }

    // The folders of "Content" in the file system's listing order, filtered to those given.
    Ids listed(const Ids& among) const
    {
        Ids names;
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
        EXPECT_EQ(document.keys, Ids{"mods"});
        const platform::TomlValue* mods = document.find("mods");
        if (mods == nullptr || mods->kind != platform::TomlKind::Array) {
            ADD_FAILURE() << "no mods array";
            return {};
        }
        Ids ids;
        for (const auto& entry : mods->array) {
            EXPECT_EQ(entry.kind, platform::TomlKind::Table);
            EXPECT_EQ(entry.table.keys, (Ids{"id", "enabled"}));
            const auto* enabled = entry.table.find("enabled");
            EXPECT_TRUE(enabled && enabled->kind == platform::TomlKind::Boolean &&
                        enabled->boolean);
            const auto* id = entry.table.find("id");
            EXPECT_TRUE(id && id->kind == platform::TomlKind::String);
            ids.push_back(id ? id->string : "");
        }
        return ids;
    }

    std::string m_game = platform::path_to_utf8(path("Game"));
    std::optional<std::string> m_manifest = platform::path_to_utf8(path("manifest.toml"));
};

TEST_F(ManifestTest, WritesCoreFirstThenTheOthersInListingOrderAsLfBytes)
{
    mod("alpha", "name = \"Alpha\"");
    mod("core", "name = \"Base Game\"");
    mod("beta", "name = \"Beta\"");
    write("manifest.toml", "mods = [{ id = \"Old\", enabled = false }]\n[extra]\nx = 1\n");
    rebuild();
    EXPECT_EQ(printed(), REBUILT);

    std::string expected = "mods = [\n    { id = \"Base Game\", enabled = true },\n";
    for (const auto& folder : listed({"alpha", "beta"})) {
        expected += "    { id = \"" + std::string(folder == "alpha" ? "Alpha" : "Beta") +
                    "\", enabled = true },\n";
    }
    EXPECT_EQ(read("manifest.toml"), expected + "]\n");
}

TEST_F(ManifestTest, NoUsableModGivesAnEmptyList)
{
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
        fs::remove_all(path("Game/Content"));
        fs::create_directories(path("Game/Content"));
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
    if (!fs::exists(path("Game/Content/core/mod.toml")) ||
        read("Game/Content/core/mod.toml") != "name = \"lower\"") {
        GTEST_SKIP() << "the file system ignores letter case";
    }
    mod("other", "name = \"Other\"");
    rebuild();
    const Ids order = listed({"core", "CoRe"});
    EXPECT_EQ(manifest_ids(), (Ids{order.back() == "core" ? "lower" : "mixed", "Other"}));
}

TEST_F(ManifestTest, EveryDescriptorIsNormalisedAndBadOnesAreLeftOut)
{
    mod("core", "\xEF\xBB\xBFname = \"Base\"\r\n\r\n");
    mod("good", "name = \"Good\"\n");
    mod("broken", "name = \"Broken\"\nx =\n");
    mod("binary", "name = \"\xFF\"");
    rebuild();
    EXPECT_EQ(read("Game/Content/core/mod.toml"), "name = \"Base\"");
    EXPECT_EQ(read("Game/Content/good/mod.toml"), "name = \"Good\"");
    EXPECT_EQ(read("Game/Content/broken/mod.toml"), "name = \"Broken\"\r\nx =");
    EXPECT_EQ(read("Game/Content/binary/mod.toml"), "name = \"\xFF\"");
    EXPECT_EQ(manifest_ids(), (Ids{"Base", "Good"}));

    const std::string out = printed();
    const std::string broken = (path("Game/Content/broken") / "mod.toml").string();
    const std::string binary = (path("Game/Content/binary") / "mod.toml").string();
    EXPECT_NE(out.find("ERROR : Error decoding TOML in " + broken + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("ERROR : Failed to decode " + binary + ". "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(REBUILT)) << out;
}

TEST_F(ManifestTest, WithoutAContentFolderNothingIsWritten)
{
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
    for (const auto& unset : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        rebuild_manifest(unset, m_game);
        EXPECT_EQ(printed(), error_line("Could not rebuild manifest.toml: manifest path not set"));
    }

    const std::string in_missing_folder = platform::path_to_utf8(path("nowhere/manifest.toml"));
    rebuild_manifest(in_missing_folder, m_game);
    std::string out = printed();
    EXPECT_TRUE(out.starts_with("\x1b[91m  ERROR : Could not rebuild manifest.toml: Cannot "))
        << out;
    // The file the user knows is named, never the temporary one beside it.
    EXPECT_NE(out.find("Cannot write " + in_missing_folder + ": "), std::string::npos) << out;
    EXPECT_EQ(out.find(".tmp-"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(path("nowhere")));

    fs::create_directories(path("folder.toml"));
    rebuild_manifest(platform::path_to_utf8(path("folder.toml")), m_game);
    out = printed();
    EXPECT_TRUE(out.starts_with("\x1b[91m  ERROR : Could not rebuild manifest.toml: Cannot "))
        << out;
    EXPECT_TRUE(fs::is_empty(path("folder.toml")));
}

TEST_F(ManifestTest, AnUnlistableContentFolderLeavesTheManifestAlone)
{
    write("manifest.toml", "kept");
    mod("m", "name = \"M\"");
    LockedFolder lock(path("Game/Content"), LockedFolder::Lock::Unlisted);
    if (!lock.enforced()) {
        GTEST_SKIP() << "this process may list folders without permission";
    }
    rebuild();
    EXPECT_EQ(printed(), error_line("Could not rebuild manifest.toml: Cannot list " +
                                    path("Game/Content").string() + ": Permission denied"));
    EXPECT_EQ(read("manifest.toml"), "kept");
}

} // namespace
} // namespace tarno
