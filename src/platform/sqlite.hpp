// SQLite databases: one connection, prepared statements with bound values, transactions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tarno::platform {

// A failure of SQLite, carrying sqlite3_errmsg's text and the result code.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(const std::string& message, int code) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    // The file is no database, or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT).
    bool damaged() const;

  private:
    int m_code;
};

class SqliteStatement;

class SqliteDatabase {
  public:
    // Opens or creates the database for reading and writing: WAL journal (checked: the pragma
    // says which mode it took), synchronous=FULL, a busy time-out. A file that is no database
    // throws SqliteError here, at the first statement.
    static SqliteDatabase open_read_write(const std::filesystem::path& path);

    // Opens an existing database of another program for reading only: no statement can write,
    // a busy time-out waits for its writer.
    static SqliteDatabase open_read_only(const std::filesystem::path& path);

    SqliteDatabase(SqliteDatabase&&) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&&) noexcept;
    ~SqliteDatabase();

    // Runs one or more statements without values, rows ignored.
    void exec(const std::string& sql);

    SqliteStatement prepare(std::string_view sql);

    int user_version();
    void set_user_version(int version);

    // The rowid of the last row inserted through this connection.
    std::int64_t last_insert_rowid() const;

    // The number of rows the last statement changed.
    std::int64_t changes() const;

  private:
    explicit SqliteDatabase(sqlite3* db);
    friend class SqliteStatement;

    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> m_db;
};

// A prepared statement. Values are bound by position, starting at 1; step() returns true while
// a row is available, whose columns count from 0.
class SqliteStatement {
  public:
    SqliteStatement(SqliteStatement&&) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) noexcept;
    ~SqliteStatement();

    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind_null(int index);

    bool step();

    // Runs a statement that returns no rows (throws when it returns one).
    void run();

    // Makes the statement ready to run again; bindings are cleared.
    void reset();

    bool is_null(int column) const;
    std::int64_t column_int(int column) const;
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

  private:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement);
    friend class SqliteDatabase;

    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalize> m_statement;
};

// BEGIN IMMEDIATE for the object's lifetime: commit() ends it, and a transaction still open
// when the object goes (an exception on the way) is rolled back.
class SqliteTransaction {
  public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();

    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

  private:
    SqliteDatabase& m_db;
    bool m_open = true;
};

} // namespace tarno::platform
