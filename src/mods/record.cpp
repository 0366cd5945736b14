/*
 * Keeps an SQLite record of a game's installations: which files each one wrote, which files it
 * moved away as backups, and what an unfinished one had planned. Callers get an InstallRecord from
 * open or open_existing, and paths are matched through record_key, so letter case and slash
 * direction do not matter. An installation is written as pending by begin_installation, then
 * becomes current through finish_installation or is removed by drop_installation;
 * pending_installations lists those that reached neither. Later changes go through apply, which
 * commits them together with a list of steps still to carry out. Rewrites of files already
 * recorded go through record_own_rewrite, which an OwnRewriteBatch on the same thread gathers into
 * fewer transactions.
 */
#include "mods/record.hpp"

#include "console/ledger.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarno {

namespace {

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using platform::SqliteStatement;
using platform::SqliteTransaction;

// Each file has one owner, the installation that wrote it last; a backup is keyed by the
// installation that moved the file away. Moves and staged files belong to an installation
// that has begun and not yet ended.
constexpr const char* SCHEMA = R"(
CREATE TABLE installations (
    id INTEGER PRIMARY KEY,
    archive TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    installed_at TEXT NOT NULL,
    source TEXT NOT NULL,
    link TEXT NOT NULL,
    pending INTEGER NOT NULL,
    work_folder TEXT NOT NULL,
    mods TEXT NOT NULL
);
CREATE TABLE files (
    key TEXT PRIMARY KEY,
    path TEXT NOT NULL,
    installation INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX files_by_installation ON files (installation);
CREATE TABLE backups (
    installation INTEGER NOT NULL,
    key TEXT NOT NULL,
    path TEXT NOT NULL,
    owner INTEGER,
    game INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (installation, key)
) WITHOUT ROWID;
CREATE INDEX backups_by_owner ON backups (owner);
CREATE INDEX backups_by_key ON backups (key);
CREATE TABLE moves (
    installation INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    path TEXT NOT NULL,
    owner INTEGER,
    game INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (installation, seq)
) WITHOUT ROWID;
CREATE TABLE steps (
    seq INTEGER PRIMARY KEY,
    source TEXT NOT NULL,
    target TEXT NOT NULL
);
CREATE TABLE staged_files (
    installation INTEGER NOT NULL,
    key TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (installation, key)
) WITHOUT ROWID;
)";

// The record cannot be used as it is: set aside.
class UnusableRecord : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// SQLite integers are signed 64-bit, so a size is stored by its bit pattern. The readers cast it
// back, which restores any value: 2^64 - 1 is stored as -1 and reads as 2^64 - 1 again. Comparing
// or summing sizes in SQL would not hold for values from 2^63 up.
std::int64_t as_int(std::uint64_t value)
{
    return static_cast<std::int64_t>(value);
}

// The inverse of source_name, found by trying each source in turn, so the two cannot disagree
// about a spelling. A new source must be added to this list too, or its rows read back as Staged.
InstallSource source_of(const std::string& name)
{
    for (const InstallSource source : {InstallSource::Staged, InstallSource::Dependency,
                                       InstallSource::ModLoader, InstallSource::Import}) {
        if (source_name(source) == name) {
            return source;
        }
    }
    // A name that matches no source is not an error: the row stays readable and counts as Staged.
    return InstallSource::Staged;
}

SqliteDatabase open_database(const fs::path& file)
{
    std::error_code ec;
    // A record of a newer TARNO is looked at without a write, so that it is set aside as it was
    // (a read-write open would switch its journal mode first).
    if (fs::exists(file, ec)) {
        SqliteDatabase existing = SqliteDatabase::open_read_only(file);
        if (const int version = existing.user_version(); version > RECORD_SCHEMA) {
            throw UnusableRecord("it was written by a newer TARNO (schema " +
                                 std::to_string(version) + ")");
        }
    }
    // The read-only connection went out of scope with the block above, so only this one is open on
    // the file from here on.
    SqliteDatabase db = SqliteDatabase::open_read_write(file);
    // An installation of tens of thousands of files writes as many rows in one transaction; a
    // page cache that holds them spares SQLite writing pages out before the commit. It takes
    // memory only as far as it is used.
    db.exec("PRAGMA cache_size=-65536");
    // Read again on this connection, because the file may not have existed for the first check or
    // may have changed since.
    const int version = db.user_version();
    if (version > RECORD_SCHEMA) {
        throw UnusableRecord("it was written by a newer TARNO (schema " + std::to_string(version) +
                             ")");
    }
    // Version 0 is what SQLite reports for a database whose version was never set, which includes
    // a file just created.
    if (version == 0) {
        // The tables and the version number are committed together, so an interruption in between
        // leaves version 0 and no tables, and the next open simply starts again.
        SqliteTransaction transaction(db);
        auto tables = db.prepare("SELECT count(*) FROM sqlite_master");
        tables.step();
        // An empty database has no rows in sqlite_master. Any row here means that something else
        // filled the file, and SCHEMA must not be mixed into it.
        if (tables.column_int(0) != 0) {
            throw UnusableRecord("it holds tables of no known schema");
        }
        db.exec(SCHEMA);
        db.set_user_version(RECORD_SCHEMA);
        transaction.commit();
    }
    return db;
}

// Renames the record file (and its write-ahead log) to the first free installed.db.broken-<n>;
// returns that name.
std::string set_aside(const fs::path& file)
{
    // With broken-1 and broken-2 present, the loop passes over both and uses broken-3; earlier
    // records set aside are never overwritten.
    for (int n = 1;; ++n) {
        const std::string name =
            platform::path_to_utf8(file.filename()) + ".broken-" + std::to_string(n);
        const fs::path aside = file.parent_path() / platform::path_from_utf8(name);
        std::error_code ec;
        // Looks at the name itself without following links, so a link whose target is gone still
        // counts as taken.
        if (fs::exists(fs::symlink_status(aside, ec))) {
            continue;
        }
        platform::move_entry(file, aside);
        // The write-ahead log can hold committed transactions that are not yet in the main file,
        // and SQLite finds it by the database's name plus the suffix. It must therefore take the
        // new name too, both to keep the old record whole and to leave no stale log beside the new
        // one.
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path companion = file;
            companion += suffix;
            if (fs::exists(fs::symlink_status(companion, ec))) {
                fs::path moved = aside;
                moved += suffix;
                platform::move_entry(companion, moved);
            }
        }
        return name;
    }
}

// Reads columns by position, in the order of INSTALLATION_COLUMNS; change the two together. The
// pending flag, work folder and mods are not among them.
Installation installation_from(const SqliteStatement& row)
{
    Installation result;
    result.id = row.column_int(0);
    result.info.archive = row.column_text(1);
    result.info.sha256 = row.column_text(2);
    result.info.size = static_cast<std::uint64_t>(row.column_int(3));
    result.installed_at = row.column_text(4);
    result.info.source = source_of(row.column_text(5));
    result.info.link = row.column_text(6);
    return result;
}

// Follows a SELECT and ends in a space, so that a WHERE clause can be appended directly.
constexpr const char* INSTALLATION_COLUMNS =
    "id, archive, sha256, size, installed_at, source, link FROM installations ";

// Reads columns in the order of BACKUP_COLUMNS. The installation is the one that moved the file
// away, while owner is the one that had written it.
Backup backup_from(const SqliteStatement& row)
{
    Backup backup;
    backup.installation = row.column_int(0);
    backup.path = row.column_text(1);
    // NULL means that no installation was recorded as the owner; the optional then stays empty
    // instead of becoming id 0.
    if (!row.is_null(2)) {
        backup.owner = row.column_int(2);
    }
    backup.game = row.column_int(3) != 0;
    backup.size = static_cast<std::uint64_t>(row.column_int(4));
    backup.sha256 = row.column_text(5);
    return backup;
}

// Every row a query gives, each made into a value by from.
template <typename Value>
std::vector<Value> rows_of(SqliteStatement& query, Value (*from)(const SqliteStatement&))
{
    std::vector<Value> found;
    while (query.step()) {
        found.push_back(from(query));
    }
    return found;
}

constexpr const char* BACKUP_COLUMNS =
    "installation, path, owner, game, size, sha256 FROM backups ";

// Reads columns in the order of OWNER_COLUMNS, the last of which comes from the joined
// installations row.
FileOwner owner_from(const SqliteStatement& row)
{
    FileOwner owner;
    owner.file.path = row.column_text(0);
    owner.file.size = static_cast<std::uint64_t>(row.column_int(1));
    owner.file.sha256 = row.column_text(2);
    owner.installation = row.column_int(3);
    owner.archive = row.column_text(4);
    return owner;
}

// The inner join gives a file only when its installation still has a row: a files row whose
// installation was deleted is not found through these columns.
constexpr const char* OWNER_COLUMNS = "f.path, f.size, f.sha256, f.installation, i.archive "
                                      "FROM files f JOIN installations i ON i.id = f.installation ";

// Callers reuse one prepared statement for many rows, and SQLite keeps a parameter's value across
// a reset. An absent owner must therefore be bound as NULL explicitly, or the row could take the
// owner of the row before.
void bind_owner(SqliteStatement& statement, int index, const std::optional<std::int64_t>& owner)
{
    if (owner) {
        statement.bind(index, *owner);
    } else {
        statement.bind_null(index);
    }
}

// The smallest text above every key that begins with prefix: prefix with its last character
// raised by one ("core/" gives "core0").
std::string prefix_end(std::string prefix)
{
    // The text must not be empty. The callers pass keys ending in '/', whose successor is '0', so
    // the raise cannot overflow.
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

} // namespace

// These texts are stored in the installations table and read back by source_of. Changing one would
// turn the rows already written with it into Staged.
std::string_view source_name(InstallSource source)
{
    switch (source) {
    case InstallSource::Staged:
        return "staged";
    case InstallSource::Dependency:
        return "dependency";
    case InstallSource::ModLoader:
        return "mod loader";
    case InstallSource::Import:
        return "import";
    }
    return "staged";
}

// Gives the form in which paths are stored as keys and looked up: "Core\Mod.toml" and
// "core/mod.toml" both give "core/mod.toml". Nothing else is normalised, so "core//mod.toml" is
// another key. Stored keys were made by this function, and a change to it would leave them
// unmatched.
std::string record_key(std::string_view path)
{
    std::string key = platform::to_lower(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

fs::path record_folder(const fs::path& content)
{
    return content / platform::path_from_utf8(std::string(RECORD_FOLDER));
}

namespace {

// The innermost living batch of this thread, or null when there is none. It does not own the
// batch; the constructor and destructor of OwnRewriteBatch set it.
thread_local OwnRewriteBatch* t_rewrite_batch = nullptr;

} // namespace

// Expects a file directly inside a mod folder, as content is taken to be two levels up: for
// Content/Core/mod.toml it is Content, and the recorded path is "Core/mod.toml". The bytes must be
// the file's whole new content, since size and hash are taken from them and not from the disk.
void record_own_rewrite(const fs::path& file, std::string_view bytes)
{
    const fs::path folder = file.parent_path();
    const fs::path content = folder.parent_path();
    const fs::path database =
        record_folder(content) / platform::path_from_utf8(std::string(RECORD_FILE));
    std::error_code ec;
    // Without a record there is nothing to keep up to date, and a mere rewrite must not create
    // one.
    if (!fs::is_regular_file(database, ec)) {
        return;
    }
    RecordedFile rewritten{platform::path_to_utf8(folder.filename()) + "/" +
                               platform::path_to_utf8(file.filename()),
                           bytes.size(), platform::sha256_hex(bytes)};
    // The hash is already worked out, so the batch keeps no reference to bytes. Outside a batch,
    // the record is opened and committed for this one file.
    if (t_rewrite_batch != nullptr) {
        t_rewrite_batch->m_noted.push_back({content, std::move(rewritten)});
        return;
    }
    InstallRecord::open(content).update_files({std::move(rewritten)});
}

// Batches nest like a stack: the new one remembers the one before and takes all notes of this
// thread until it ends. A batch must end on the thread that made it, before any batch that
// encloses it.
OwnRewriteBatch::OwnRewriteBatch() : m_outer(t_rewrite_batch)
{
    t_rewrite_batch = this;
}

OwnRewriteBatch::~OwnRewriteBatch()
{
    // Notes made from here on go to the enclosing batch again. This batch's own notes are not
    // handed outward but written below.
    t_rewrite_batch = m_outer;
    // Each game's notes together (one game, but for a batch that spans two).
    std::vector<bool> written(m_noted.size(), false);
    // Notes for games A, B, A give two groups: the first pass takes notes 0 and 2, the second
    // takes note 1, and note 2 is then skipped. Notes keep their order within a group, so a file
    // rewritten twice ends with its last size and hash.
    for (std::size_t i = 0; i < m_noted.size(); ++i) {
        if (written[i]) {
            continue;
        }
        std::vector<RecordedFile> files;
        for (std::size_t j = i; j < m_noted.size(); ++j) {
            // Only the file part of a note is moved out; its content path stays intact for the
            // comparisons here and for the open and the warning below.
            if (!written[j] && m_noted[j].content == m_noted[i].content) {
                files.push_back(std::move(m_noted[j].file));
                written[j] = true;
            }
        }
        // A destructor must not let an exception out, as that would end the process. One game's
        // failure becomes a warning, and the remaining groups are still written.
        try {
            InstallRecord::open(m_noted[i].content).update_files(files);
        } catch (const std::exception& e) {
            ledger.warning("Could not note the rewrites of " + std::to_string(files.size()) +
                           " files in the install record of " +
                           platform::path_to_utf8(m_noted[i].content) + ": " + e.what());
        }
    }
}

InstallRecord::InstallRecord(fs::path content, SqliteDatabase db)
    : m_content(std::move(content)), m_db(std::move(db))
{
}

// Opens the record, creating folder and database when absent. One that is unusable or damaged is
// renamed and replaced by an empty record, so success does not mean that earlier installations are
// still known.
InstallRecord InstallRecord::open(const fs::path& content)
{
    const fs::path folder = record_folder(content);
    platform::create_folders(folder);
    const fs::path file = folder / platform::path_from_utf8(std::string(RECORD_FILE));
    try {
        return InstallRecord(content, open_database(file));
    } catch (const UnusableRecord& e) {
        // The connection that open_database held was closed when the exception left it, so the
        // file can be renamed here.
        const std::string aside = set_aside(file);
        ledger.warning("The install record cannot be used (" + std::string(e.what()) +
                       "); it is kept as " + aside + " and a new one begins.");
    } catch (const platform::SqliteError& e) {
        // A file that is no database, or a damaged one; a locked or unreadable one is no
        // reason to set it aside.
        if (!e.damaged()) {
            throw;
        }
        const std::string aside = set_aside(file);
        ledger.warning("The install record cannot be used (" + std::string(e.what()) +
                       "); it is kept as " + aside + " and a new one begins.");
    }
    // Reached only after a record was set aside. It stands outside the try, so a second failure
    // goes to the caller instead of setting aside file after file.
    return InstallRecord(content, open_database(file));
}

// For callers that only want a record that is already there: nothing is created when the file is
// missing. A file that exists gets the full treatment of open, including being set aside.
std::optional<InstallRecord> InstallRecord::open_existing(const fs::path& content)
{
    const fs::path file =
        record_folder(content) / platform::path_from_utf8(std::string(RECORD_FILE));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    return open(content);
}

fs::path InstallRecord::backup_folder(std::int64_t installation) const
{
    return record_folder(m_content) / platform::path_from_utf8(std::string(BACKUP_FOLDER)) /
           std::to_string(installation);
}

// Keeps the path relative to the content folder below the installation's number: "core/mod.toml"
// of installation 7 lies at 7/core/mod.toml in the backup folder. Two installations can thus each
// hold a backup of the same path.
fs::path InstallRecord::backup_file(std::int64_t installation, const std::string& path) const
{
    return (backup_folder(installation) / platform::path_from_utf8(path)).make_preferred();
}

// Answers by position: result i belongs to paths[i], and is empty when no owner is found. A path
// given twice is looked up twice.
std::vector<std::optional<FileOwner>>
InstallRecord::owners_of(const std::vector<std::string>& paths)
{
    std::vector<std::optional<FileOwner>> owners;
    owners.reserve(paths.size());
    // One read transaction: one snapshot, and no lock taken and given back for each look-up.
    m_db.exec("BEGIN");
    try {
        auto query = m_db.prepare(std::string("SELECT ") + OWNER_COLUMNS + "WHERE f.key = ?");
        for (const std::string& path : paths) {
            query.bind(1, record_key(path));
            if (query.step()) {
                owners.emplace_back(owner_from(query));
            } else {
                owners.emplace_back();
            }
            // SQLite refuses to bind to a statement that still stands on a row, so it is reset
            // before the next path.
            query.reset();
        }
    } catch (...) {
        // The query was destroyed on leaving the try block. The transaction was begun by hand, so
        // it must also be ended by hand, or the connection would stay inside it.
        m_db.exec("ROLLBACK");
        throw;
    }
    m_db.exec("COMMIT");
    return owners;
}

std::vector<FileOwner> InstallRecord::files_in_folder(const std::string& folder)
{
    // The slash keeps a sibling out: for "Core" the range runs from "core/" up to "core0", which
    // takes in "core/mod.toml" but not "core2/mod.toml". Unlike a LIKE pattern, a range gives '%'
    // and '_' in folder names no special meaning.
    const std::string start = record_key(folder) + "/";
    auto query = m_db.prepare(std::string("SELECT ") + OWNER_COLUMNS +
                              "WHERE f.key >= ? AND f.key < ? ORDER BY f.key");
    query.bind(1, start).bind(2, prefix_end(start));
    return rows_of(query, owner_from);
}

// Finds finished installations that own a file in the folder now, or owned one that a later
// installation moved away. If 5 replaced a file of 3, the files row names 5 and the backup names 3
// as owner, so both are returned, once each and lowest id first.
std::vector<Installation> InstallRecord::installations_in_folder(const std::string& folder)
{
    const std::string start = record_key(folder) + "/";
    auto query = m_db.prepare(
        std::string("SELECT ") + INSTALLATION_COLUMNS +
        "WHERE pending = 0 AND id IN (SELECT installation FROM files WHERE key >= ?1 AND key < ?2 "
        "UNION SELECT owner FROM backups WHERE key >= ?1 AND key < ?2) ORDER BY id");
    query.bind(1, start).bind(2, prefix_end(start));
    return rows_of(query, installation_from);
}

// Finds pending installations too, unlike installations.
std::optional<Installation> InstallRecord::installation(std::int64_t id)
{
    auto query = m_db.prepare(std::string("SELECT ") + INSTALLATION_COLUMNS + "WHERE id = ?");
    query.bind(1, id);
    if (!query.step()) {
        return std::nullopt;
    }
    return installation_from(query);
}

std::vector<Installation> InstallRecord::installations()
{
    auto query = m_db.prepare(std::string("SELECT ") + INSTALLATION_COLUMNS +
                              "WHERE pending = 0 ORDER BY id");
    return rows_of(query, installation_from);
}

// Gives what the installation owns now, not all that it once wrote: files since replaced by
// another are absent, and those of a pending installation are still in staged_files.
std::vector<RecordedFile> InstallRecord::files_of(std::int64_t installation)
{
    auto query =
        m_db.prepare("SELECT path, size, sha256 FROM files WHERE installation = ? ORDER BY key");
    query.bind(1, installation);
    std::vector<RecordedFile> files;
    while (query.step()) {
        files.push_back({query.column_text(0), static_cast<std::uint64_t>(query.column_int(1)),
                         query.column_text(2)});
    }
    return files;
}

// The files that this installation moved away, whoever had written them.
std::vector<Backup> InstallRecord::backups_of(std::int64_t installation)
{
    auto query = m_db.prepare(std::string("SELECT ") + BACKUP_COLUMNS +
                              "WHERE installation = ? ORDER BY key");
    query.bind(1, installation);
    return rows_of(query, backup_from);
}

// The other direction: files that this installation had written and that some installation moved
// away.
std::vector<Backup> InstallRecord::backups_owned_by(std::int64_t owner)
{
    auto query =
        m_db.prepare(std::string("SELECT ") + BACKUP_COLUMNS + "WHERE owner = ? ORDER BY key");
    query.bind(1, owner);
    return rows_of(query, backup_from);
}

// Commits the whole plan in one transaction and returns the new id. Nothing in files or backups
// changes yet, so an interrupted installation leaves the current ownership as it was, with its
// plan readable through pending_installations.
std::int64_t InstallRecord::begin_installation(const InstallationInfo& info,
                                               const std::string& work_folder,
                                               const std::string& mods,
                                               const std::vector<PlannedMove>& moves,
                                               const std::vector<RecordedFile>& files)
{
    SqliteTransaction transaction(m_db);
    // Nine columns take only seven parameters, because the time and the pending flag are written
    // in the SQL; parameter 5 is therefore the link. The time is UTC and marks the beginning of
    // the installation, not its end.
    m_db.prepare("INSERT INTO installations (archive, sha256, size, installed_at, source, link, "
                 "pending, work_folder, mods) VALUES (?, ?, ?, "
                 "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?, ?, 1, ?, ?)")
        .bind(1, info.archive)
        .bind(2, info.sha256)
        .bind(3, as_int(info.size))
        .bind(4, source_name(info.source))
        .bind(5, info.link)
        .bind(6, work_folder)
        .bind(7, mods)
        .run();
    const std::int64_t id = m_db.last_insert_rowid();
    auto move = m_db.prepare("INSERT INTO moves (installation, seq, kind, path, owner, game, size, "
                             "sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Numbers the moves from 0 in the order given, which is the order in which finish_installation
    // and pending_installations read them back.
    std::int64_t seq = 0;
    for (const PlannedMove& planned : moves) {
        move.bind(1, id).bind(2, seq++).bind(3, std::int64_t{planned.kind}).bind(4, planned.path);
        bind_owner(move, 5, planned.owner);
        move.bind(6, std::int64_t{planned.game ? 1 : 0})
            .bind(7, as_int(planned.size))
            .bind(8, planned.sha256)
            .run();
    }
    // Two paths that differ only in letter case or slashes share a key; the later one replaces the
    // earlier instead of failing the transaction.
    auto file = m_db.prepare("INSERT OR REPLACE INTO staged_files (installation, key, path, size, "
                             "sha256) VALUES (?, ?, ?, ?, ?)");
    for (const RecordedFile& written : files) {
        file.bind(1, id)
            .bind(2, record_key(written.path))
            .bind(3, written.path)
            .bind(4, as_int(written.size))
            .bind(5, written.sha256)
            .run();
    }
    transaction.commit();
    return id;
}

// Turns a pending plan into the current state in one transaction. Say installation 5 replaces
// "core/mod.toml" of 3: a backup row (5, "core/mod.toml", owner 3) is added, the files row of 3 is
// deleted, and the staged row is inserted with 5 as owner.
void InstallRecord::finish_installation(std::int64_t id)
{
    SqliteTransaction transaction(m_db);
    auto id_bound = [&](const char* sql) { m_db.prepare(sql).bind(1, id).run(); };
    // A file moved away is no longer the file of whoever wrote it; its backup keeps that.
    m_db.exec("CREATE TEMP TABLE IF NOT EXISTS moved (key TEXT PRIMARY KEY) WITHOUT ROWID");
    // A temporary table lives as long as the connection, so keys from an earlier call must be
    // cleared, or their files would lose their owners below.
    m_db.exec("DELETE FROM temp.moved");
    auto moved = m_db.prepare("INSERT OR IGNORE INTO temp.moved (key) VALUES (?)");
    auto backup = m_db.prepare("INSERT OR REPLACE INTO backups (installation, key, path, owner, "
                               "game, size, sha256) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Kinds are stored as the numbers of PlannedMove::Kind, so the literals here must stay in step
    // with that enum. Moves of other kinds change neither backups nor ownership.
    auto read = m_db.prepare("SELECT path, owner, game, size, sha256, kind FROM moves "
                             "WHERE installation = ? AND kind IN (0, 3) ORDER BY seq");
    read.bind(1, id);
    while (read.step()) {
        const std::string path = read.column_text(0);
        const std::string key = record_key(path);
        moved.bind(1, key).run();
        // A Forget move ends the ownership of its path, through the key just noted, but leaves no
        // backup row.
        if (read.column_int(5) == PlannedMove::Forget) {
            continue;
        }
        backup.bind(1, id).bind(2, key).bind(3, path);
        if (read.is_null(1)) {
            backup.bind_null(4);
        } else {
            backup.bind(4, read.column_int(1));
        }
        backup.bind(5, read.column_int(2)).bind(6, read.column_int(3)).bind(7, read.column_text(4));
        backup.run();
    }
    // Must come before the staged files are inserted: a path that was moved away and written anew
    // has the same key, and deleting afterwards would remove the new owner's row.
    m_db.exec("DELETE FROM files WHERE key IN (SELECT key FROM temp.moved)");
    id_bound("INSERT OR REPLACE INTO files (key, path, installation, size, sha256) "
             "SELECT key, path, installation, size, sha256 FROM staged_files "
             "WHERE installation = ?");
    id_bound("DELETE FROM staged_files WHERE installation = ?");
    id_bound("DELETE FROM moves WHERE installation = ?");
    // Committed along with the rest, so no reader sees an installation that is no longer pending
    // but whose files are not yet recorded.
    id_bound("UPDATE installations SET pending = 0, work_folder = '' WHERE id = ?");
    transaction.commit();
}

// Newest installation first, but the moves within each in the order planned. The staged files are
// not part of the result.
std::vector<PendingInstallation> InstallRecord::pending_installations()
{
    std::vector<PendingInstallation> pending;
    auto query =
        m_db.prepare("SELECT id, archive, mods, work_folder FROM installations WHERE pending = 1 "
                     "ORDER BY id DESC");
    while (query.step()) {
        pending.push_back({query.column_int(0),
                           query.column_text(1),
                           query.column_text(2),
                           query.column_text(3),
                           {}});
    }
    auto moves = m_db.prepare("SELECT kind, path, owner, game, size, sha256 FROM moves "
                              "WHERE installation = ? ORDER BY seq");
    for (PendingInstallation& installation : pending) {
        moves.bind(1, installation.id);
        while (moves.step()) {
            PlannedMove move;
            move.kind = static_cast<PlannedMove::Kind>(moves.column_int(0));
            move.path = moves.column_text(1);
            if (!moves.is_null(2)) {
                move.owner = moves.column_int(2);
            }
            move.game = moves.column_int(3) != 0;
            move.size = static_cast<std::uint64_t>(moves.column_int(4));
            move.sha256 = moves.column_text(5);
            installation.moves.push_back(std::move(move));
        }
        // Makes the statement ready for the next installation's id.
        moves.reset();
    }
    return pending;
}

// Meant for an installation that has not been finished: rows in files are not touched, and a
// pending installation has none there. Only the record changes; files on the disk are left alone.
void InstallRecord::drop_installation(std::int64_t id)
{
    SqliteTransaction transaction(m_db);
    for (const char* sql :
         {"DELETE FROM moves WHERE installation = ?",
          "DELETE FROM staged_files WHERE installation = ?",
          "DELETE FROM backups WHERE installation = ?", "DELETE FROM installations WHERE id = ?"}) {
        m_db.prepare(sql).bind(1, id).run();
    }
    transaction.commit();
}

// The installations that moved something out of the folder, each once and newest first.
std::vector<std::int64_t> InstallRecord::backup_installations_in_folder(const std::string& folder)
{
    const std::string start = record_key(folder) + "/";
    auto query =
        m_db.prepare("SELECT DISTINCT installation FROM backups WHERE key >= ? AND key < ? "
                     "ORDER BY installation DESC");
    query.bind(1, start).bind(2, prefix_end(start));
    std::vector<std::int64_t> found;
    while (query.step()) {
        found.push_back(query.column_int(0));
    }
    return found;
}

// Removes the rows only; the backup files themselves stay on the disk.
void InstallRecord::forget_backups_in_folder(std::int64_t installation, const std::string& folder)
{
    const std::string start = record_key(folder) + "/";
    m_db.prepare("DELETE FROM backups WHERE installation = ? AND key >= ? AND key < ?")
        .bind(1, installation)
        .bind(2, start)
        .bind(3, prefix_end(start))
        .run();
}

// Changes size and hash but neither path nor owner. A path with no files row matches nothing and
// is passed over, so a file that no installation wrote does not become recorded.
void InstallRecord::update_files(const std::vector<RecordedFile>& files)
{
    SqliteTransaction transaction(m_db);
    auto update = m_db.prepare("UPDATE files SET size = ?, sha256 = ? WHERE key = ?");
    for (const RecordedFile& file : files) {
        update.bind(1, as_int(file.size)).bind(2, file.sha256).bind(3, record_key(file.path)).run();
        update.reset();
    }
    transaction.commit();
}

void InstallRecord::apply(const Change& change)
{
    apply(change, {});
}

// The steps in the order in which apply was given them: SQLite numbers each new row one above the
// highest seq present.
std::vector<InstallRecord::Step> InstallRecord::steps()
{
    auto query = m_db.prepare("SELECT source, target FROM steps ORDER BY seq");
    std::vector<Step> found;
    while (query.step()) {
        found.push_back({query.column_text(0), query.column_text(1)});
    }
    return found;
}

// Steps stay in the record, across restarts too, until this is called. There is one list for the
// whole record, so an apply made before clearing adds to the steps already there.
void InstallRecord::clear_steps()
{
    m_db.exec("DELETE FROM steps");
}

// Commits the change and the steps together, so the record never holds one without the other. The
// steps are only noted here; carrying them out and clearing them is left to the caller.
void InstallRecord::apply(const Change& change, const std::vector<Step>& steps)
{
    SqliteTransaction transaction(m_db);
    auto step = m_db.prepare("INSERT INTO steps (source, target) VALUES (?, ?)");
    for (const Step& planned : steps) {
        step.bind(1, planned.from).bind(2, planned.to).run();
    }
    // Forgetting comes before owning, so a path in both lists ends up with its new owner.
    auto forget_file = m_db.prepare("DELETE FROM files WHERE key = ?");
    for (const std::string& path : change.forget_files) {
        forget_file.bind(1, record_key(path)).run();
    }
    // The key alone identifies a file, so replacing the row takes the file from whichever
    // installation owned it before.
    auto own_file = m_db.prepare("INSERT OR REPLACE INTO files (key, path, installation, size, "
                                 "sha256) VALUES (?, ?, ?, ?, ?)");
    for (const FileOwner& owner : change.own_files) {
        own_file.bind(1, record_key(owner.file.path))
            .bind(2, owner.file.path)
            .bind(3, owner.installation)
            .bind(4, as_int(owner.file.size))
            .bind(5, owner.file.sha256)
            .run();
    }
    // The same order as for files: a backup both forgotten and added under one installation and
    // path ends up as the added one.
    auto forget_backup = m_db.prepare("DELETE FROM backups WHERE installation = ? AND key = ?");
    for (const Backup& backup : change.forget_backups) {
        forget_backup.bind(1, backup.installation).bind(2, record_key(backup.path)).run();
    }
    auto add_backup = m_db.prepare("INSERT OR REPLACE INTO backups (installation, key, path, "
                                   "owner, game, size, sha256) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const Backup& backup : change.add_backups) {
        add_backup.bind(1, backup.installation)
            .bind(2, record_key(backup.path))
            .bind(3, backup.path);
        bind_owner(add_backup, 4, backup.owner);
        add_backup.bind(5, std::int64_t{backup.game ? 1 : 0})
            .bind(6, as_int(backup.size))
            .bind(7, backup.sha256)
            .run();
    }
    // Deletes the installations row alone. The change itself must name the files and backups that
    // go with it, as nothing in the schema removes them in turn.
    auto forget_install = m_db.prepare("DELETE FROM installations WHERE id = ?");
    for (const std::int64_t id : change.forget_installs) {
        forget_install.bind(1, id).run();
    }
    transaction.commit();
}

} // namespace tarno
