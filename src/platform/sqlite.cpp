#include "platform/sqlite.hpp"

#include "platform/folders.hpp"

#include <sqlite3.h>

#include <utility>

namespace tarno::platform {

namespace {

// How long a statement waits for another connection's lock before it fails.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

[[noreturn]] void fail(sqlite3* db, int code)
{
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(text, code);
}

void check(sqlite3* db, int code)
{
    if (code != SQLITE_OK) {
        fail(db, code);
    }
}

sqlite3* open_connection(const std::filesystem::path& path, int flags)
{
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path_to_utf8(path).c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // The handle exists even when opening failed and holds the message.
        const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        throw SqliteError(text + ": " + path_to_utf8(path), code);
    }
    return db;
}

} // namespace

bool SqliteError::damaged() const
{
    const int primary = m_code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

void SqliteDatabase::Close::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

SqliteDatabase::SqliteDatabase(sqlite3* db) : m_db(db)
{
    check(db, sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS));
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&&) noexcept = default;
SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&&) noexcept = default;
SqliteDatabase::~SqliteDatabase() = default;

SqliteDatabase SqliteDatabase::open_read_write(const std::filesystem::path& path)
{
    SqliteDatabase db(
        open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX));
    // The first statement reads the file: one that is no database fails here.
    auto mode = db.prepare("PRAGMA journal_mode=WAL");
    const std::string taken = mode.step() ? mode.column_text(0) : std::string();
    if (taken != "wal") {
        throw SqliteError("cannot use a write-ahead log (journal mode " + taken + ")",
                          SQLITE_ERROR);
    }
    // With a write-ahead log, NORMAL may lose the last transaction on a power cut.
    db.exec("PRAGMA synchronous=FULL");
    return db;
}

SqliteDatabase SqliteDatabase::open_read_only(const std::filesystem::path& path)
{
    SqliteDatabase db(open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX));
    db.exec("SELECT count(*) FROM sqlite_master");
    return db;
}

void SqliteDatabase::exec(const std::string& sql)
{
    check(m_db.get(), sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    check(m_db.get(), sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()),
                                         &statement, nullptr));
    return SqliteStatement(m_db.get(), statement);
}

int SqliteDatabase::user_version()
{
    auto statement = prepare("PRAGMA user_version");
    statement.step();
    return static_cast<int>(statement.column_int(0));
}

void SqliteDatabase::set_user_version(int version)
{
    // A pragma takes no bound value; the text is a number, never a name from outside.
    exec("PRAGMA user_version=" + std::to_string(version));
}

std::int64_t SqliteDatabase::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_db.get());
}

std::int64_t SqliteDatabase::changes() const
{
    return sqlite3_changes64(m_db.get());
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* statement)
    : m_db(db), m_statement(statement)
{
}

SqliteStatement::SqliteStatement(SqliteStatement&&) noexcept = default;
SqliteStatement& SqliteStatement::operator=(SqliteStatement&&) noexcept = default;
SqliteStatement::~SqliteStatement() = default;

SqliteStatement& SqliteStatement::bind(int index, std::string_view text)
{
    check(m_db, sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(),
                                    SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    check(m_db, sqlite3_bind_int64(m_statement.get(), index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index)
{
    check(m_db, sqlite3_bind_null(m_statement.get(), index));
    return *this;
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(m_statement.get());
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    fail(m_db, code);
}

void SqliteStatement::run()
{
    if (step()) {
        throw SqliteError("a statement that should return nothing returned a row", SQLITE_MISUSE);
    }
    reset();
}

void SqliteStatement::reset()
{
    // The step's own failure has been reported; reset repeats its code.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

bool SqliteStatement::is_null(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::column_int(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

std::string SqliteStatement::column_text(int column) const
{
    const auto* text = sqlite3_column_text(m_statement.get(), column);
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> SqliteStatement::column_optional_text(int column) const
{
    if (is_null(column)) {
        return std::nullopt;
    }
    return column_text(column);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : m_db(db)
{
    m_db.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_open) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const SqliteError&) {
            // SQLite has rolled back on its own after some failures (a full disk); nothing is
            // left to undo then.
        }
    }
}

void SqliteTransaction::commit()
{
    m_db.exec("COMMIT");
    m_open = false;
}

} // namespace tarno::platform
