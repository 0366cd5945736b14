/*
 * Runs the SQLite wrapper on real database files in temporary folders. Values are bound, written
 * and read back through a new connection; transactions are ended by commit or by leaving their
 * scope. Errors are compared with the exact text SQLite gives. Inner scopes close a connection
 * before the file is opened again.
 */
#include "platform/sqlite.hpp"

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace tarno::platform {
namespace {

using test::ScopedTempDir;

// Catches SqliteError only, so an exception of another type fails the test. The placeholder makes
// a call that wrongly succeeds visible in the comparison.
std::string message_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SqliteError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SqliteTest, ValuesSurviveReopeningAsTheyWereBound)
{
    ScopedTempDir dir;
    const auto file = dir.path() / "räume" / "data.db";
    std::filesystem::create_directories(file.parent_path());
    // Text that would break SQL built by concatenation, and bytes beyond ASCII.
    const std::string text = std::string("it's \"quoted\"; DROP TABLE t; --\0end", 35) + " ü 日本";
    // The smallest 64-bit value would not survive a detour through a 32-bit integer.
    const std::int64_t big = std::numeric_limits<std::int64_t>::min();
    {
        auto db = SqliteDatabase::open_read_write(file);
        EXPECT_EQ(db.user_version(), 0);
        db.exec("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)");
        db.set_user_version(7);
        auto insert = db.prepare("INSERT INTO t VALUES (?, ?, ?)");
        // Parameters are counted from 1, while the columns read below are counted from 0.
        insert.bind(1, text).bind(2, big).bind_null(3).run();
        EXPECT_EQ(db.last_insert_rowid(), 1);
        // The same statement is bound and run again with no reset in between, so run() has to
        // leave it ready for reuse. changes() then gives 1, not 2: it counts the last statement
        // only.
        insert.bind(1, std::string_view("")).bind(2, std::int64_t{42}).bind(3, "x").run();
        EXPECT_EQ(db.changes(), 1);
    }
    auto db = SqliteDatabase::open_read_write(file);
    EXPECT_EQ(db.user_version(), 7);
    // WAL mode is stored in the database file, but the synchronous setting belongs to the
    // connection, so it has to be set again whenever the file is opened.
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
    auto sync = db.prepare("PRAGMA synchronous");
    ASSERT_TRUE(sync.step());
    EXPECT_EQ(sync.column_int(0), 2); // FULL
    auto rows = db.prepare("SELECT a, b, c FROM t ORDER BY rowid");
    ASSERT_TRUE(rows.step());
    // The text has a NUL after its first 31 bytes. Binding or reading it as a C string would lose
    // everything from there on.
    EXPECT_EQ(rows.column_text(0), text);
    EXPECT_EQ(rows.column_int(1), big);
    EXPECT_TRUE(rows.is_null(2));
    EXPECT_EQ(rows.column_optional_text(2), std::nullopt);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_text(0), "");
    EXPECT_EQ(rows.column_optional_text(2), "x");
    EXPECT_FALSE(rows.step());
}

TEST(SqliteTest, ATransactionLeftOpenIsRolledBackAndACommittedOneStays)
{
    ScopedTempDir dir;
    auto db = SqliteDatabase::open_read_write(dir.path() / "data.db");
    db.exec("CREATE TABLE t (a INTEGER)");
    {
        SqliteTransaction transaction(db);
        db.exec("INSERT INTO t VALUES (1)");
        transaction.commit();
    }
    // No rollback is called: the exception leaves the block, and destroying the uncommitted
    // transaction has to undo the insert.
    EXPECT_THROW(
        {
            SqliteTransaction transaction(db);
            db.exec("INSERT INTO t VALUES (2)");
            throw std::runtime_error("a step failed");
        },
        std::runtime_error);
    // Folds the rows into one text. Had the second insert stayed, this would read "1,2".
    auto rows = db.prepare("SELECT group_concat(a) FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_text(0), "1");
    // A second transaction can begin: none is left open.
    SqliteTransaction again(db);
    again.commit();
}

TEST(SqliteTest, FailuresCarrySqlitesOwnText)
{
    ScopedTempDir dir;
    const auto junk = dir.path() / "junk.db";
    write_file(junk, std::string(4096, 'x'));
    // SQLite puts off reading a file until it is needed, so opening has to touch the content for
    // the error to appear here and not at the first query.
    EXPECT_EQ(message_of([&] { SqliteDatabase::open_read_write(junk); }), "file is not a database");
    EXPECT_EQ(message_of([&] { SqliteDatabase::open_read_only(junk); }), "file is not a database");
    // Neither attempt may have changed the foreign file, not even the one that opened it for
    // writing.
    EXPECT_EQ(read_file(junk), std::string(4096, 'x'));

    auto db = SqliteDatabase::open_read_write(dir.path() / "data.db");
    EXPECT_EQ(message_of([&] { db.exec("SELEC 1"); }), "near \"SELEC\": syntax error");
    db.exec("CREATE TABLE t (a INTEGER NOT NULL)");
    // Binding the null succeeds; the constraint is checked when the statement runs.
    EXPECT_EQ(message_of([&] { db.prepare("INSERT INTO t VALUES (?)").bind_null(1).run(); }),
              "NOT NULL constraint failed: t.a");
}

TEST(SqliteTest, ReadOnlyNeverWritesAndAMissingFileIsNotCreated)
{
    ScopedTempDir dir;
    const auto file = dir.path() / "other.db";
    {
        auto db = SqliteDatabase::open_read_write(file);
        // One call runs both statements. The scope then closes the writing connection before the
        // file is opened read-only.
        db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (5)");
    }
    auto db = SqliteDatabase::open_read_only(file);
    auto rows = db.prepare("SELECT a FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int(0), 5);
    EXPECT_EQ(message_of([&] { db.exec("INSERT INTO t VALUES (6)"); }),
              "attempt to write a readonly database");

    const auto missing = dir.path() / "missing.db";
    EXPECT_THROW(SqliteDatabase::open_read_only(missing), SqliteError);
    // SQLite creates a missing file unless it is told not to, so the exception alone would not
    // show that the disk was left as it was.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
} // namespace tarno::platform
