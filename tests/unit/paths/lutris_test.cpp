/*
 * Checks that game folders are read from the Lutris database and turned into a game folder or a
 * manifest. The fixture builds a small SQLite database for lutris_game_folders, which must leave
 * the file and its surroundings as they were and give an empty list for anything it cannot use.
 * The last test works without a database: it hands lists of folders straight to
 * find_game_in_lutris and find_manifest_in_lutris, which take the first one that fits.
 */
#include "paths/lutris.hpp"

#include "platform/sqlite.hpp"
#include "unit/paths/store_samples.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

// The tables of Lutris' database that matter here, laid out as Lutris lays them out.
const char* const LUTRIS_TABLES = R"(
CREATE TABLE games (id INTEGER PRIMARY KEY, name TEXT, slug TEXT, installer_slug TEXT,
    parent_slug TEXT, platform TEXT, runner TEXT, executable TEXT, directory TEXT,
    updated DATETIME, lastplayed INTEGER, installed INTEGER, installed_at INTEGER, year INTEGER,
    configpath TEXT, has_custom_banner INTEGER, has_custom_icon INTEGER,
    has_custom_coverart_big INTEGER, playtime REAL, hidden INTEGER, service TEXT,
    service_id TEXT, discord_id TEXT);
CREATE TABLE sources (id INTEGER PRIMARY KEY, uri TEXT UNIQUE);
CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT UNIQUE);
CREATE TABLE games_categories (game_id INTEGER, category_id INTEGER);
)";

class LutrisTest : public test::StoreFolderTest {
  protected:
    // A database of the tables given, holding one installed Wine game per folder (absent: a
    // row without one), in its own rollback journal as Lutris keeps it.
    fs::path database(const std::string& tables,
                      const std::vector<std::optional<std::string>>& folders)
    {
        const fs::path file = path("lutris/pga.db");
        fs::create_directories(file.parent_path());
        // Each call starts from nothing; otherwise the tables would be created on top of those of
        // an earlier call in the same test.
        fs::remove(file);
        auto db = platform::SqliteDatabase::open_read_write(file);
        // With this mode SQLite deletes its journal after a transaction, so the finished database
        // is a single file.
        db.exec("PRAGMA journal_mode=DELETE");
        db.exec(tables);
        // Has to come before the INSERT is prepared: the tables of another kind lack "games" or
        // its columns, and SQLite checks both when preparing.
        if (folders.empty()) {
            return file;
        }
        // The three parameters are slug, directory and configpath. Declared after db, the
        // statement is also destroyed before it, and both are closed by the time the caller gets
        // the path.
        auto insert = db.prepare(
            "INSERT INTO games (name, slug, runner, platform, directory, installed, configpath,"
            " hidden) VALUES ('Orvandel', ?, 'wine', 'Windows', ?, 1, ?, 0)");
        int n = 0;
        for (const auto& folder : folders) {
            // The first row gets the slug "orvandel-1" and the configpath "orvandel-1-1700000000",
            // so rows stay distinct even when their folders are absent.
            const std::string slug = "orvandel-" + std::to_string(++n);
            insert.bind(1, slug);
            if (folder) {
                insert.bind(2, *folder);
            } else {
                // Resetting an SQLite statement keeps its bound values, so the row without a
                // folder binds NULL outright and cannot inherit the folder of the row before.
                insert.bind_null(2);
            }
            insert.bind(3, slug + "-1700000000").run();
        }
        return file;
    }
};

TEST_F(LutrisTest, ListsTheGamesFoldersInRowOrder)
{
    const fs::path db = database(LUTRIS_TABLES, {"/games/b", std::nullopt, "", "/games/a"});
    // The NULL and the empty directory are dropped, and the rest keeps row order: "/games/b" was
    // inserted first.
    EXPECT_EQ(lutris_game_folders(db), (std::vector<std::string>{"/games/b", "/games/a"}));
    // Only read: no journal is left, nothing of the file changes.
    const std::string bytes = platform::read_file(db);
    // The result is not needed here; the call is made for its effect on the file, which must be
    // none.
    lutris_game_folders(db);
    EXPECT_EQ(platform::read_file(db), bytes);
    EXPECT_EQ(test::StoreFolderTest::printed(), "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(db.parent_path())) {
        left.push_back(entry.path().filename().string());
    }
    // A journal or other side file of SQLite would lie beside the database and show up in this
    // listing.
    EXPECT_EQ(left, std::vector<std::string>{"pga.db"});
}

TEST_F(LutrisTest, ADatabaseOfAnotherKindNamesNoFolder)
{
    struct Case {
        const char* what;
        std::string tables;
    };
    // One database has the right column in a table called "game", the other the right table with
    // "path" in place of "directory".
    const std::vector<Case> cases = {
        {"no table of games", "CREATE TABLE game (id INTEGER PRIMARY KEY, directory TEXT)"},
        {"games without folders",
         "CREATE TABLE games (id INTEGER PRIMARY KEY, name TEXT, slug TEXT, path TEXT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lutris_game_folders(database(c.tables, {})), std::vector<std::string>{});
    }
    // Bytes that are no database, an empty file, and none at all (which stays none).
    for (const std::string& bytes :
         {std::string("SQLite format 3"), std::string(4096, 'x'), std::string()}) {
        // The first text is just the opening words of an SQLite header. An empty file is an empty
        // database to SQLite, so reading it back shows that nothing was written into it.
        write("other/pga.db", bytes);
        EXPECT_EQ(lutris_game_folders(path("other/pga.db")), std::vector<std::string>{});
        EXPECT_EQ(read("other/pga.db"), bytes);
    }
    EXPECT_EQ(lutris_game_folders(path("missing/pga.db")), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("missing/pga.db")));
}

TEST_F(LutrisTest, TakesTheGameFolderAndThePrefixesOfTheFolders)
{
    write("Games/orvandel/drive_c/GOG Games/Orvandel/ORV.exe", "");
    write("Games/plain/ORV.exe", "");
    const auto text = [&](const std::string& relative) {
        return platform::path_to_utf8(path(relative));
    };
    // The relative "Games/plain" would lead to a game from the working folder but is refused, and
    // "Games/other" holds none. The third folder therefore wins, ahead of the absolute
    // "Games/plain" after it.
    const std::vector<std::string> folders = {"Games/plain", text("Games/other"),
                                              text("Games/orvandel/drive_c/GOG Games/Orvandel"),
                                              text("Games/plain")};
    EXPECT_EQ(find_game_in_lutris(folders), path("Games/orvandel/drive_c/GOG Games/Orvandel"));

    const auto documents = [&](const std::string& prefix) {
        return "Games/" + prefix + "/drive_c/users/player/Documents/";
    };
    // The game lies in Games/orvandel/drive_c/GOG Games/Orvandel, so its prefix is Games/orvandel,
    // the folder that holds drive_c.
    const fs::path in_game_prefix = write(documents("orvandel") + "Orvandel/manifest.toml", "");
    const fs::path in_prefix = write(documents("prefix") + "My Games/Orvandel/manifest.toml", "");
    write(documents("relative") + "Orvandel/manifest.toml", "");
    write(documents("other") + "My Games/Other/manifest.toml", "");
    // A game installed inside its prefix, the prefix itself as the game's folder, a relative
    // folder that would lead to a prefix from the working folder.
    EXPECT_EQ(find_manifest_in_lutris({text("Games/other"), "Games/relative",
                                       text("Games/orvandel/drive_c/GOG Games/Orvandel"),
                                       text("Games/prefix")}),
              in_game_prefix);
    // A separator at the end does no harm, and the first folder listed wins although the second
    // has a manifest as well.
    EXPECT_EQ(find_manifest_in_lutris({text("Games/prefix/"), text("Games/orvandel")}), in_prefix);
    // The first prefix has another game's manifest, the second folder is relative, and the third
    // holds the game but is no prefix.
    EXPECT_EQ(find_manifest_in_lutris({text("Games/other"), "Games/relative", text("Games/plain")}),
              std::nullopt);
}

} // namespace
} // namespace tarno
