// The install record in Content/.tarno/installed.db: which installation wrote which file of
// "Content", and the files each installation replaced, kept in Content/.tarno/backup.
#pragma once

#include "mods/content.hpp"
#include "platform/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

inline constexpr std::string_view RECORD_FILE = "installed.db";
inline constexpr std::string_view BACKUP_FOLDER = "backup";
// The record's schema version (PRAGMA user_version).
inline constexpr int RECORD_SCHEMA = 1;
// Backups kept per top-level folder of "Content": those of the latest installations.
inline constexpr std::size_t KEPT_BACKUPS = 3;

// What installed an archive.
enum class InstallSource { Staged, Dependency, ModLoader, Import };
std::string_view source_name(InstallSource source);

// A path relative to "Content" as the record keys it: "/" between parts, letters in one case,
// as Windows takes two spellings for one file.
std::string record_key(std::string_view path);

// A file of "Content" as an installation wrote it.
struct RecordedFile {
    std::string path; // relative to "Content", "/" between parts
    std::uint64_t size = 0;
    std::string sha256;
};

// The installation that wrote a file last, as the record holds it.
struct FileOwner {
    RecordedFile file;
    std::int64_t installation = 0;
    std::string archive; // the installation's archive file name
};

struct InstallationInfo {
    std::string archive; // the archive's file name
    std::string sha256;
    std::uint64_t size = 0;
    InstallSource source = InstallSource::Staged;
    std::string link; // the address of a dependency's download; empty otherwise
};

struct Installation {
    std::int64_t id = 0;
    InstallationInfo info;
    std::string installed_at; // UTC, ISO 8601
};

// A step of an installation in progress, in the order they are made. A backup moves the file of
// "Content" at path into the installation's backup folder; a placement moves the new file (or,
// for a folder "Content" lacked, the whole folder) from the work folder to path; a forget moves
// nothing and ends the record of a file that is gone or no longer the one installed.
struct PlannedMove {
    enum Kind { Backup = 0, PlaceFile = 1, PlaceFolder = 2, Forget = 3 };
    Kind kind = Backup;
    std::string path;
    // For a backup: whose file it is. An installation's, or no installation's; game tells
    // whether that is the game's own (the core folder).
    std::optional<std::int64_t> owner;
    bool game = false;
    std::uint64_t size = 0; // what the file held as far as is known (backups)
    std::string sha256;
    // Why the file goes: replaced by the new one, or left over from a previous version.
    bool stale = false;
};

// A file an installation replaced (or left over from the version it updated), kept in its
// backup folder under its path.
struct Backup {
    std::int64_t installation = 0;
    std::string path;
    std::optional<std::int64_t> owner;
    bool game = false;
    std::uint64_t size = 0;
    std::string sha256;
};

// An installation that was interrupted before it ended: what the next run rolls back.
struct PendingInstallation {
    std::int64_t id = 0;
    std::string archive;
    std::string mods;        // its top-level names, joined by ", "
    std::string work_folder; // its name in "Content"
    std::vector<PlannedMove> moves;
};

// The record of the content folder, or of a removal, opened for one action. Each change is one
// transaction. Throws platform::SqliteError (sqlite's own text) and std::runtime_error.
class InstallRecord {
  public:
    // Opens the record of content, creating its folder and the database when missing. A record
    // that cannot be used (no database, damaged, of a newer schema) is renamed to
    // installed.db.broken-<n> with one warning line, and a new one begins.
    static InstallRecord open(const std::filesystem::path& content);

    // The record when content holds one; absent without a line when it holds none.
    static std::optional<InstallRecord> open_existing(const std::filesystem::path& content);

    const std::filesystem::path& content() const { return m_content; }
    // Content/.tarno/backup/<installation>
    std::filesystem::path backup_folder(std::int64_t installation) const;
    // Where a backup's file is kept.
    std::filesystem::path backup_file(std::int64_t installation, const std::string& path) const;

    // The recorded owner of each path, in the same order (absent: no installation wrote it).
    // One transaction, one indexed look-up per path.
    std::vector<std::optional<FileOwner>> owners_of(const std::vector<std::string>& paths);

    // The recorded files below a top-level folder of "Content" (letter case ignored).
    std::vector<FileOwner> files_in_folder(const std::string& folder);

    // The installations that wrote files now recorded in the folder, or whose backups of files
    // there are kept, the latest last.
    std::vector<Installation> installations_in_folder(const std::string& folder);

    std::optional<Installation> installation(std::int64_t id);
    std::vector<Installation> installations();

    // The files an installation wrote that are recorded as its own still.
    std::vector<RecordedFile> files_of(std::int64_t installation);

    // The backups an installation made, and those that hold files of an owner.
    std::vector<Backup> backups_of(std::int64_t installation);
    std::vector<Backup> backups_owned_by(std::int64_t owner);

    // Starts an installation: its row, the moves and the files it will have written, flushed
    // before the first move. Returns its id.
    std::int64_t begin_installation(const InstallationInfo& info, const std::string& work_folder,
                                    const std::string& mods, const std::vector<PlannedMove>& moves,
                                    const std::vector<RecordedFile>& files);

    // Ends it in one transaction: its files are recorded as its own, the files it moved away
    // no longer, and its backups are kept.
    void finish_installation(std::int64_t id);

    std::vector<PendingInstallation> pending_installations();
    // Forgets a pending installation whose moves have been undone.
    void drop_installation(std::int64_t id);

    // The installations whose backups hold files below a top-level folder, the latest first.
    std::vector<std::int64_t> backup_installations_in_folder(const std::string& folder);
    // Forgets an installation's backups below a top-level folder.
    void forget_backups_in_folder(std::int64_t installation, const std::string& folder);

    // TARNO has rewritten recorded files: their new sizes and hashes, in one transaction.
    void update_files(const std::vector<RecordedFile>& files);

    // What a removal (or a restore) changes, in one transaction.
    struct Change {
        std::vector<std::string> forget_files;     // paths no longer recorded
        std::vector<FileOwner> own_files;          // paths recorded anew
        std::vector<Backup> forget_backups;        // backups deleted or restored
        std::vector<Backup> add_backups;           // backups now kept
        std::vector<std::int64_t> forget_installs; // installations removed
    };
    void apply(const Change& change);

    // A file step of a change that is already in the record, made again after a kill until it
    // is done: from is moved to to (paths relative to "Content"), when from is still there and
    // to is free; an empty to deletes from.
    struct Step {
        std::string from;
        std::string to;
    };
    // The change and the steps that bring "Content" to it, in one transaction: the record says
    // the outcome before the files do, and steps() tells what is still to be done.
    void apply(const Change& change, const std::vector<Step>& steps);
    std::vector<Step> steps();
    void clear_steps();

  private:
    InstallRecord(std::filesystem::path content, platform::SqliteDatabase db);

    std::filesystem::path m_content;
    platform::SqliteDatabase m_db;
};

// The record's folder in content.
std::filesystem::path record_folder(const std::filesystem::path& content);

// TARNO has rewritten a file directly in a mod folder of "Content" (a descriptor or companion
// file in normalised form) with these bytes: when the record holds the file, it takes the new
// size and hash, so that the rewrite never counts as the player's edit. Nothing happens for a
// file of a game without a record. Throws as InstallRecord does.
void record_own_rewrite(const std::filesystem::path& file, std::string_view bytes);

// While one lives on this thread, record_own_rewrite only notes what it would write, and the
// batch writes it all when it ends: one opening of each game's record and one transaction, where
// a rebuild that normalises thousands of descriptors would otherwise commit thousands. What is
// noted is lost if the process is killed before then, and the record keeps the former hashes of
// those files (a later installation then keeps them as the player's edits). Nothing else on the
// thread may write the record while a batch lives. A failure at its end is one warning line.
class OwnRewriteBatch {
  public:
    OwnRewriteBatch();
    ~OwnRewriteBatch();
    OwnRewriteBatch(const OwnRewriteBatch&) = delete;
    OwnRewriteBatch& operator=(const OwnRewriteBatch&) = delete;

    struct Noted {
        std::filesystem::path content;
        RecordedFile file;
    };

  private:
    std::vector<Noted> m_noted;
    OwnRewriteBatch* m_outer;

    friend void record_own_rewrite(const std::filesystem::path&, std::string_view);
};

} // namespace tarno
