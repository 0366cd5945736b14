/*
 * Checks that a pack survives being written by pack_document and read back by parse_pack, and that
 * parse_pack refuses bad documents with a std::runtime_error. The refusal test builds each
 * document from shared TOML fragments and looks for a piece of the message, so rewording an error
 * in the parser can fail it.
 */
#include "mods/pack.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarno {
namespace {

// 64 hex digits, the length of a SHA-256, so a refused case that uses it fails for another reason.
const std::string DIGEST(64, 'a');

TEST(PackTest, TheDocumentReadsBackAsWritten)
{
    // One mod carries a file list, the other only an archive hash; the space and slash in 'a
    // b/c.dds' force a quoted TOML key.
    Pack pack{"0.1.7",
              {{"Better Stars", "stars", false, {{"mod.toml", DIGEST}, {"a b/c.dds", DIGEST}}, {}},
               {"X", "x", true, {}, std::string(64, 'b')}}};
    const Pack back = parse_pack(pack_document(pack));
    EXPECT_EQ(back.tarno_version, "0.1.7");
    ASSERT_EQ(back.mods.size(), 2u);
    EXPECT_EQ(back.mods[0].id, "Better Stars");
    EXPECT_EQ(back.mods[0].folder, "stars");
    EXPECT_FALSE(back.mods[0].enabled);
    EXPECT_EQ(back.mods[0].files, pack.mods[0].files);
    EXPECT_EQ(back.mods[1].archive_sha256, std::string(64, 'b'));
}

TEST(PackTest, DocumentsThatCannotBeInstalledAreRefused)
{
    // Leaves the table open so that each case can append its own folder; files must come last,
    // because [mods.files] starts a new table.
    const std::string mod = "[[mods]]\nid = 'A'\nenabled = true\n";
    const std::string files = "[mods.files]\n'mod.toml' = '" + DIGEST + "'\n";
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"format = 2\n", "pack format 2"},
        {"tarno_version = '1'\n", "no valid `format`"},
        {"format = 1\nmods = 3\n", "no array of tables"},
        {"format = 1\n" + mod + "folder = '../x'\n" + files, "the folder '../x'"},
        {"format = 1\n" + mod + "folder = 'a/b'\n" + files, "the folder 'a/b'"},
        {"format = 1\n" + mod + "folder = 'Core'\n" + files, "the folder 'Core'"},
        {"format = 1\n" + mod + "folder = 'CON'\n" + files, "the folder 'CON'"},
        {"format = 1\n" + mod + "folder = '.tarno-work-x'\n" + files, "the folder '.tarno-work-x'"},
        {"format = 1\n" + mod + "folder = 'a'\n" + files + mod + "folder = 'A'\n" + files,
         "the folder 'A'"},
        {"format = 1\n" + mod + "folder = 'a'\n[mods.files]\n'../up' = '" + DIGEST + "'\n",
         "the file 'a/../up'"},
        {"format = 1\n" + mod + "folder = 'a'\n[mods.files]\n'x' = 'abc'\n", "the file 'a/x'"},
        {"format = 1\n" + mod + "folder = 'a'\n", "no valid `files`"},
        {"format = 1\n[[mods]]\nfolder = 'a'\n", "no valid `id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_pack(c.text);
            // Reached only when nothing was thrown; it is non-fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace tarno
