/*
 * Installs an archive into "Content" by renames that can be undone, and repairs what an
 * interrupted run left. install_recording extracts into a work folder, has plan_installation
 * decide the moves, stores them in the record, makes and flushes them, then ends the installation
 * in the record. Until that end, undo_moves can take the moves back, either at once after a
 * failure or from open_record on a later run, since the record holds the same list. The order
 * matters: plan before record, record before the first rename, flush before the end. A
 * RecordSession lets the installations on one thread share one opened record instead of opening it
 * each time.
 */
#include "mods/recorded_install.hpp"

#include "console/ledger.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "mods/install_transaction.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarno {

namespace {

namespace fs = std::filesystem;
using platform::FileOperations;
using platform::ZipEntry;

// How many paths a conflict line names before it breaks off with ", ..."; the count in the line
// still covers them all.
constexpr std::size_t SHOWN_PATHS = 3;

// Joins a path in the record's form, with "/" between parts, to a real folder, and gives it the
// platform's own separators. An empty relative path yields the folder itself, so a caller that
// deletes must rule that out first.
fs::path below(const fs::path& folder, const std::string& relative)
{
    return (folder / platform::path_from_utf8(relative)).make_preferred();
}

// Looks at the entry itself and does not follow a link at its last part: a link whose target is
// gone still counts as present, as it still occupies the name a new file needs. A failed look-up
// does not throw.
bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// "Mod/a/b.txt" gives "Mod", and "readme.txt", with no "/", gives itself. The result alone does
// not tell a folder from a file directly in "Content", so callers to which this matters look for
// the "/" as well.
std::string top_part(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

// Deletes the folders below and at folder that hold no file, deepest first; a folder with a file
// in it stays with the folders above the file.
void remove_empty_folders(const fs::path& folder)
{
    std::error_code ec;
    // The status of the entry itself is taken, so a link to a folder is neither entered nor
    // removed, and nothing outside the tree is touched.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return;
    }
    for (const fs::path& entry : platform::list_folder(folder)) {
        remove_empty_folders(entry);
    }
    fs::remove(folder, ec); // fails, as it should, when something is left
}

// In the record's key form, so that it can be compared with other keys whatever the spelling of
// the folder or the descriptor.
std::string descriptor_key(const std::string& folder)
{
    return record_key(folder + "/" + std::string(MOD_DESCRIPTOR));
}

// The new files of the archive, each path once (the last entry of a path wins, at the place of
// the first), with what the extraction computed.
std::vector<RecordedFile> files_of_plan(const std::vector<ZipEntry>& plan,
                                        const std::vector<std::string>& digests)
{
    std::vector<RecordedFile> files;
    std::unordered_map<std::string, std::size_t> index;
    // The digests are looked up by the entry's position in the plan, not by a count of files, so
    // both lists must keep the same order even though folders and entries without a clean path are
    // skipped here.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const ZipEntry& entry = plan[i];
        if (entry.kind != ZipEntry::Kind::File || entry.clean.empty()) {
            continue;
        }
        RecordedFile file{entry.clean, entry.size, digests[i]};
        // For the entries a, b, a the third finds the index of the first and overwrites it: the
        // result is a (with the size and digest of the third), then b.
        const auto [at, added] = index.try_emplace(entry.clean, files.size());
        if (added) {
            files.push_back(std::move(file));
        } else {
            files[at->second] = std::move(file);
        }
    }
    return files;
}

// What an installation will do, worked out before anything moves.
struct Plan {
    // In the order they are made, with everything that moves away first. undo_moves walks the same
    // list backwards and relies on that order.
    std::vector<PlannedMove> moves;
    std::vector<RecordedFile> files;
    // The warnings about replaced files, the lines about stale files.
    std::vector<std::string> conflicts;
    std::vector<std::string> notes;
};

// Whether something stands at a path of content that the new file replaces, and the first part
// of its path that is a link, which is moved aside whole (nothing is written through a link).
class Places {
  public:
    explicit Places(fs::path content) : m_content(std::move(content)) {}

    // The link standing at a folder of the path (not the last part), as a path relative to
    // content; empty when there is none.
    std::string link_above(const std::string& path)
    {
        // Goes from the outermost folder inwards: for "a/b/c.txt" it asks about "a", then "a/b",
        // and stops at the first link. Moving that one aside takes along whatever could be reached
        // through it.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            auto known = m_links.find(folder);
            if (known == m_links.end()) {
                known = m_links.emplace(folder, platform::is_link(below(m_content, folder))).first;
            }
            if (known->second) {
                return folder;
            }
        }
        return {};
    }

  private:
    fs::path m_content;
    // Answers already found, by folder, so that a folder with many files is looked up on the disk
    // once. They hold only while nothing moves, so an instance must not outlive the planning.
    std::unordered_map<std::string, bool> m_links;
};

// Decides everything from the disk and the record as they are now, and changes neither. The plan
// therefore has to be carried out before anything else alters "Content", as its choices rest on
// what was present, a link or unchanged at this moment.
Plan plan_installation(const std::vector<ZipEntry>& entries,
                       const std::vector<std::string>& digests, const fs::path& content,
                       InstallRecord& record, const InstallationInfo& info)
{
    Plan plan;
    plan.files = files_of_plan(entries, digests);

    // Compared by key, so a file whose new version differs only in letter case is not taken for a
    // stale one below.
    std::unordered_set<std::string> new_keys;
    for (const RecordedFile& file : plan.files) {
        new_keys.insert(record_key(file.path));
    }

    // Top-level folders that content lacks (or holds as a link) move over whole.
    std::vector<std::string> tops;
    std::set<std::string> seen_tops;
    for (const ZipEntry& entry : entries) {
        if (entry.clean.empty() || entry.kind == ZipEntry::Kind::Link) {
            continue;
        }
        // A file directly in "Content" has no folder to move and is placed by itself later. An
        // entry that is a folder counts even without a "/", so an empty mod folder is installed
        // too.
        const bool in_folder =
            entry.clean.find('/') != std::string::npos || entry.kind == ZipEntry::Kind::Folder;
        if (in_folder && seen_tops.insert(top_part(entry.clean)).second) {
            tops.push_back(top_part(entry.clean));
        }
    }
    // The top-level folders that can go in with a single rename, because nothing will stand at
    // their place by then. A folder that exists as a real one is not in here and is merged file by
    // file.
    std::set<std::string> whole;
    std::vector<PlannedMove> links;
    for (const std::string& top : tops) {
        const fs::path place = below(content, top);
        if (platform::is_link(place)) {
            // The link itself is moved to the backup folder, not what it points to. It is no
            // recorded file, so it has no owner, size or hash.
            links.push_back({PlannedMove::Backup, top, {}, false, 0, {}, false});
            whole.insert(top);
        } else if (!present(place)) {
            whole.insert(top);
        }
    }

    // Files that stand where new ones go.
    Places places(content);
    std::set<std::string> moved_links;
    std::vector<std::string> replaced;
    for (const RecordedFile& file : plan.files) {
        // These files arrive with their whole folder, so none of them can meet an old file. A file
        // directly in "Content" is still checked.
        if (whole.contains(top_part(file.path)) && file.path.find('/') != std::string::npos) {
            continue;
        }
        const std::string link = places.link_above(file.path);
        if (!link.empty()) {
            // Several new files may lie below the same link; it can be moved away only once, so
            // only the first of them adds the move.
            if (moved_links.insert(link).second) {
                links.push_back({PlannedMove::Backup, link, {}, false, 0, {}, false});
            }
            // Testing the file's own path would look through the link into its target and plan a
            // backup of a file there. Once the link is gone, nothing stands at this path.
            continue;
        }
        if (present(below(content, file.path))) {
            replaced.push_back(file.path);
        }
    }

    // An archive with a mod's descriptor is that mod's new version: what its folder held of the
    // earlier installations and the archive lacks is stale. Its own earlier installation is the
    // one that wrote the descriptor.
    std::set<std::int64_t> own;
    // Recorded files that the new version no longer has. They are moved to the backup folder or
    // just forgotten, not deleted.
    std::vector<PlannedMove> stale;
    for (const std::string& top : tops) {
        // Without a descriptor the archive only adds to the folder or replaces files in it, so
        // what it does not contain stays. With one, a record of the descriptor, a.txt and b.txt
        // and an archive holding the descriptor and a.txt make b.txt stale.
        if (!new_keys.contains(descriptor_key(top))) {
            continue;
        }
        std::size_t removed = 0;
        for (const FileOwner& owner : record.files_in_folder(top)) {
            const std::string key = record_key(owner.file.path);
            if (key == descriptor_key(top)) {
                // Remembered for the conflict check further down: an update that replaces files of
                // its own earlier version is no conflict, even when the archive has another file
                // name.
                own.insert(owner.installation);
            }
            if (new_keys.contains(key)) {
                continue;
            }
            const fs::path place = below(content, owner.file.path);
            std::string bytes;
            bool readable = present(place);
            if (readable) {
                try {
                    bytes = platform::read_file(place);
                } catch (const std::exception&) {
                    readable = false;
                }
            }
            if (!readable) {
                plan.notes.push_back("Skipped " + shown_text(owner.file.path) +
                                     ": it is no longer there.");
                stale.push_back({PlannedMove::Forget, owner.file.path, {}, false, 0, {}, true});
                continue;
            }
            // Only a file that still has the recorded hash is moved away. One that was edited
            // stays where it is, and the forget move ends its record, so that it no longer counts
            // as the installation's file.
            if (!platform::same_sha256(platform::sha256_hex(bytes), owner.file.sha256)) {
                plan.notes.push_back("Kept " + shown_text(owner.file.path) +
                                     ": it has changed since " + shown_text(owner.archive) +
                                     " installed it.");
                stale.push_back({PlannedMove::Forget, owner.file.path, {}, false, 0, {}, true});
                continue;
            }
            // The former owner and the recorded size and hash go along with the backup, so that
            // the record can still tell whose file it holds once the file itself is no longer
            // recorded.
            stale.push_back({PlannedMove::Backup, owner.file.path, owner.installation, false,
                             owner.file.size, owner.file.sha256, true});
            ++removed;
        }
        if (removed > 0) {
            plan.notes.push_back("Removed " + std::to_string(removed) +
                                 " file(s) of the previous version of " + shown_text(top) + ".");
        }
    }

    // The owners of the replaced files, in the order of their first file.
    const std::vector<std::optional<FileOwner>> owners = record.owners_of(replaced);
    // The map sorts by installation id, so this list keeps the order in which the groups first
    // appear among the replaced files, and the warnings follow it.
    std::vector<std::int64_t> owner_order;
    std::map<std::int64_t, std::pair<std::string, std::vector<std::string>>> by_owner;
    // Groups the game's own files in the same map as the installations, so it must differ from
    // every installation id.
    constexpr std::int64_t GAME = -1;
    std::vector<PlannedMove> backups;
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        const std::string& path = replaced[i];
        PlannedMove move{PlannedMove::Backup, path, {}, false, 0, {}, false};
        std::optional<std::int64_t> group;
        // owners_of answers in the order of its argument, so owners[i] belongs to replaced[i].
        if (owners[i]) {
            move.owner = owners[i]->installation;
            move.size = owners[i]->file.size;
            move.sha256 = owners[i]->file.sha256;
            // The owner is stored with the backup in either case; only the warning is left out
            // when the file came from an archive of the same name or from this mod's earlier
            // version.
            if (owners[i]->archive != info.archive && !own.contains(owners[i]->installation)) {
                group = owners[i]->installation;
                by_owner[*group].first = owners[i]->archive;
            }
        } else if (path.find('/') != std::string::npos && is_core_folder_name(top_part(path))) {
            // A file no installation wrote counts as the game's only inside a core folder.
            // Elsewhere it gets neither owner nor warning, but is still backed up like the others.
            move.game = true;
            group = GAME;
            by_owner[GAME].first = "the game";
        }
        if (group) {
            auto& [name, paths] = by_owner[*group];
            if (paths.empty()) {
                owner_order.push_back(*group);
            }
            paths.push_back(path);
        }
        backups.push_back(std::move(move));
    }
    for (const std::int64_t group : owner_order) {
        const auto& [name, paths] = by_owner[group];
        plan.conflicts.push_back(conflict_line(info.archive, name, paths));
    }

    // Everything moves away before anything moves in: a kill in between leaves each file in
    // one place that the record names.
    plan.moves = std::move(links);
    plan.moves.insert(plan.moves.end(), stale.begin(), stale.end());
    plan.moves.insert(plan.moves.end(), backups.begin(), backups.end());
    // If "Content" has the folder Old but not New, an archive with New/a, New/b and Old/c gives
    // one folder placement for New and one file placement for Old/c. New/a and New/b get no move
    // of their own, since the rename of New has already taken them out of the work folder.
    for (const std::string& top : tops) {
        if (whole.contains(top)) {
            plan.moves.push_back({PlannedMove::PlaceFolder, top, {}, false, 0, {}, false});
        }
    }
    for (const RecordedFile& file : plan.files) {
        if (file.path.find('/') != std::string::npos && whole.contains(top_part(file.path))) {
            continue;
        }
        plan.moves.push_back({PlannedMove::PlaceFile, file.path, {}, false, 0, {}, false});
    }
    return plan;
}

// Makes the moves in order and throws at the first that fails, leaving the earlier ones made. The
// caller must then undo them with the same list and id.
void make_moves(const std::vector<PlannedMove>& moves, const fs::path& staged,
                const fs::path& content, const InstallRecord& record, std::int64_t id,
                FileOperations& files)
{
    // Used only to word an error: a placement that has a backup at the same path is a replacement,
    // another one is a new file.
    std::set<std::string> replaced;
    for (const PlannedMove& move : moves) {
        if (move.kind == PlannedMove::Backup) {
            replaced.insert(move.path);
        }
    }
    for (const PlannedMove& move : moves) {
        const fs::path place = below(content, move.path);
        try {
            switch (move.kind) {
            case PlannedMove::Backup: {
                const fs::path kept = record.backup_file(id, move.path);
                // The backup keeps the file's path below the installation's folder, and a rename
                // does not create the folders it leads into.
                platform::create_folders(kept.parent_path());
                files.rename(place, kept);
                break;
            }
            case PlannedMove::PlaceFile:
                platform::create_folders(place.parent_path());
                files.rename(below(staged, move.path), place);
                break;
            case PlannedMove::PlaceFolder:
                files.rename(below(staged, move.path), place);
                break;
            case PlannedMove::Forget:
                break;
            }
        } catch (const std::exception& e) {
            const std::string shown_place = platform::path_to_utf8(place);
            const std::string message =
                move.kind == PlannedMove::Backup ? "Cannot keep a copy of " + shown_place + ": "
                : replaced.contains(move.path)   ? "Cannot replace " + shown_place + ": "
                                                 : "Cannot move " + shown_place + " into place: ";
            // The type has to survive the added text, because install_recorded recognises a file
            // in use by it and appends its hint.
            if (dynamic_cast<const platform::FileInUseError*>(&e) != nullptr) {
                throw platform::FileInUseError(message + e.what());
            }
            throw std::runtime_error(message + e.what());
        }
    }
}

// Flushes every new file to the disk before the first move (the extraction started each one on
// its way), so that a power cut after the record has ended the installation finds them whole.
void flush_new_files(const std::vector<RecordedFile>& new_files, const fs::path& staged,
                     FileOperations& files)
{
    // The paths lead into the work folder, so this has to run before make_moves takes the files
    // out of it.
    std::vector<fs::path> paths;
    paths.reserve(new_files.size());
    for (const RecordedFile& file : new_files) {
        paths.push_back(below(staged, file.path));
    }
    try {
        files.flush_files(paths);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot flush the extracted files to the disk: " +
                                 std::string(e.what()));
    }
}

// Flushes each folder that received a rename, once.
void flush_folders(const std::vector<PlannedMove>& moves, const fs::path& content,
                   const InstallRecord& record, std::int64_t id, FileOperations& files)
{
    std::set<fs::path> folders;
    for (const PlannedMove& move : moves) {
        if (move.kind == PlannedMove::Forget) {
            continue;
        }
        const fs::path place = below(content, move.path);
        // A backup lands in the backup folder and a placement in "Content": "Mod/a.txt" placed
        // means Content/Mod is flushed, and a whole folder "Mod" means "Content" itself.
        folders.insert(move.kind == PlannedMove::Backup
                           ? record.backup_file(id, move.path).parent_path()
                           : place.parent_path());
    }
    for (const fs::path& folder : folders) {
        try {
            files.flush_folder(folder);
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot flush the installed files to the disk: " +
                                     std::string(e.what()));
        }
    }
}

// Undoes the moves of an installation that has not ended, from wherever they stopped: a new
// file is taken out where it stands in place of the file its backup holds, or where nothing
// stood, then each backup goes back. Best effort; a backup that cannot go back stays where it
// is. Returns whether every backup went back.
bool undo_moves(const std::vector<PlannedMove>& moves, const fs::path& content,
                const InstallRecord& record, std::int64_t id, FileOperations& files) noexcept
{
    std::set<std::string> backed_up;
    for (const PlannedMove& move : moves) {
        if (move.kind == PlannedMove::Backup) {
            backed_up.insert(move.path);
        }
    }
    bool complete = true;
    // Backwards, so that the new files are out of the way before the backups are moved to the same
    // places.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        const fs::path place = below(content, move->path);
        try {
            if (move->kind == PlannedMove::PlaceFile || move->kind == PlannedMove::PlaceFolder) {
                // Until its backup has been made, what stands there is the old file.
                const bool ours =
                    !backed_up.contains(move->path) || present(record.backup_file(id, move->path));
                // If the run stopped after backing up a.txt but before b.txt, the new a.txt, if
                // there, is removed, while b.txt has no backup yet and is left alone. A path
                // without a planned backup was free when the plan was made, so what stands there
                // came from the installation.
                if (ours && present(place)) {
                    files.remove(place);
                }
            } else if (move->kind == PlannedMove::Backup) {
                const fs::path kept = record.backup_file(id, move->path);
                // A missing backup means the move was never made or is already undone, so a
                // repeated rollback does no harm. If something still stands at the place, it is
                // not overwritten, and the check below reports the rollback as incomplete.
                if (present(kept) && !present(place)) {
                    platform::create_folders(place.parent_path());
                    files.rename(kept, place);
                }
                if (present(kept)) {
                    complete = false;
                }
            }
        } catch (const std::exception&) {
            complete = false;
        }
    }
    // Only when every backup is back may the whole backup folder go. Otherwise just its empty
    // folders are removed, as the files left there are the only copies of what was replaced.
    if (complete) {
        try {
            files.remove(record.backup_folder(id));
        } catch (const std::exception&) {
        }
    } else {
        try {
            remove_empty_folders(record.backup_folder(id));
        } catch (const std::exception&) {
        }
    }
    return complete;
}

// Deletes the oldest backups of each top-level folder beyond the latest KEPT_BACKUPS.
void prune_backups(InstallRecord& record, const std::vector<PlannedMove>& moves,
                   FileOperations& files)
{
    std::set<std::string> seen;
    for (const PlannedMove& move : moves) {
        if (move.kind != PlannedMove::Backup || move.path.find('/') == std::string::npos) {
            continue;
        }
        const std::string top = top_part(move.path);
        if (!seen.insert(record_key(top)).second) {
            continue;
        }
        const std::vector<std::int64_t> holders = record.backup_installations_in_folder(top);
        if (holders.size() <= KEPT_BACKUPS) {
            continue;
        }
        std::size_t deleted = 0;
        // The holders come latest first, so with five of them the indexes 0 to 2 are kept and 3
        // and 4 go.
        for (std::size_t i = KEPT_BACKUPS; i < holders.size(); ++i) {
            // The record forgets the backup before its files are deleted. A stop in between leaves
            // files nobody lists, rather than a record that names files that are gone.
            record.forget_backups_in_folder(holders[i], top);
            try {
                files.remove(below(record.backup_folder(holders[i]), top));
                remove_empty_folders(record.backup_folder(holders[i]));
            } catch (const std::exception& e) {
                ledger.warning("Could not delete an old backup of " + shown_text(top) + ": " +
                               e.what());
            }
            ++deleted;
        }
        ledger.info("Deleted " + std::to_string(deleted) + " older backup(s) of " +
                    shown_text(top) + "; the latest " + std::to_string(KEPT_BACKUPS) +
                    " are kept.");
    }
}

platform::ExtractResult install_recording(const platform::ZipArchive& archive,
                                          const fs::path& content, std::string_view work_prefix,
                                          const Identify& identify, FileOperations& files);

} // namespace

// For messages only: the result may be altered and shortened, so it must not be used as a path or
// a key.
std::string shown_text(std::string_view text)
{
    return platform::shorten_name(platform::replace_control_characters(text));
}

// Five paths a to e give "X replaces 5 file(s) of Y: a, b, c, ...".
std::string conflict_line(const std::string& archive, const std::string& owner,
                          const std::vector<std::string>& paths)
{
    std::string line = shown_text(archive) + " replaces " + std::to_string(paths.size()) +
                       " file(s) of " + shown_text(owner) + ": ";
    for (std::size_t i = 0; i < paths.size() && i < SHOWN_PATHS; ++i) {
        line += (i == 0 ? "" : ", ") + shown_text(paths[i]);
    }
    if (paths.size() > SHOWN_PATHS) {
        line += ", ...";
    }
    return line;
}

// Called before the work folder is created, so a refusal leaves "Content" untouched. Each
// top-level name is checked once, as the check may go to the disk.
void refuse_own_folders(const std::vector<ZipEntry>& plan, const fs::path& content)
{
    const fs::path own = record_folder(content);
    std::set<std::string> looked_at;
    for (const ZipEntry& entry : plan) {
        if (entry.clean.empty()) {
            continue;
        }
        const std::string top = top_part(entry.clean);
        if (!looked_at.insert(top).second) {
            continue;
        }
        bool refused = is_own_folder_name(top);
        if (!refused) {
            // Another spelling of the same folder, such as its short name.
            std::error_code ec;
            const fs::path place = below(content, top);
            // Two paths can be compared on the disk only when both exist; until there is a record
            // folder, the name alone decides.
            refused = present(place) && present(own) && fs::equivalent(place, own, ec) && !ec;
        }
        if (refused) {
            throw std::runtime_error("the entry " + shown_text(entry.name) +
                                     " would write into TARNO's own folder " + shown_text(top) +
                                     "; nothing was installed");
        }
    }
}

void finish_record_steps(InstallRecord& record, const fs::path& content, FileOperations& files)
{
    const std::vector<InstallRecord::Step> steps = record.steps();
    if (steps.empty()) {
        return;
    }
    for (const InstallRecord::Step& step : steps) {
        const fs::path from = below(content, step.from);
        try {
            if (!present(from)) {
                continue;
            }
            if (step.to.empty()) {
                files.remove(from);
                continue;
            }
            const fs::path to = below(content, step.to);
            // An occupied target is left as it is, and from stays where it was; nothing is
            // overwritten.
            if (!present(to)) {
                platform::create_folders(to.parent_path());
                files.rename(from, to);
            }
        } catch (const std::exception& e) {
            ledger.warning("Could not finish moving " + shown_text(step.from) + ": " + e.what());
        }
    }
    // Cleared after the loop, not one by one. After a kill in between, the next run goes through
    // the whole list again and passes over the steps already made, because their from is gone.
    record.clear_steps();
}

// Finishes what earlier runs left before the caller gets the record, so that a new plan is made on
// settled files: first the steps of a change already recorded, then the rollback of each pending
// installation.
InstallRecord open_record(const fs::path& content, FileOperations& files)
{
    InstallRecord record = InstallRecord::open(content);
    finish_record_steps(record, content, files);
    for (const PendingInstallation& pending : record.pending_installations()) {
        undo_moves(pending.moves, content, record, pending.id, files);
        // The name comes from the database and is deleted with all it holds, so it must look like
        // a work folder. An empty name would stand for "Content" itself.
        if (!pending.work_folder.empty() && pending.work_folder.starts_with(WORK_FOLDER_PREFIX)) {
            try {
                files.remove(below(content, pending.work_folder));
            } catch (const std::exception&) {
                // The listing of a later installation removes it.
            }
        }
        // Dropped only after the undoing, since the moves are known from this row alone; a kill
        // before this line makes the next run roll back again.
        record.drop_installation(pending.id);
        ledger.info("Rolled back the interrupted installation of " + shown_text(pending.mods));
    }
    return record;
}

namespace {

// One per thread, so a session does not hand its record to installations on other threads.
thread_local RecordSession* t_record_session = nullptr;

} // namespace

// Sessions may be nested: the new one hides the outer until it ends. They must end in the reverse
// order of their beginning, or the wrong one becomes current.
RecordSession::RecordSession() : m_outer(t_record_session)
{
    t_record_session = this;
}

RecordSession::~RecordSession()
{
    t_record_session = m_outer;
}

RecordSession* RecordSession::current()
{
    return t_record_session;
}

// Opens the record at the first request, with the repairs of open_record, and keeps it for that
// content folder only. For another folder it returns null and the caller opens its own. The
// pointer is good while the session lives. If the opening throws, nothing is kept and the next
// request tries again.
InstallRecord* RecordSession::record_of(const fs::path& content, platform::FileOperations& files)
{
    if (!m_record) {
        m_record.emplace(open_record(content, files));
        m_content = content;
    }
    return m_content == content ? &*m_record : nullptr;
}

void recover_install_record(const fs::path& content)
{
    try {
        // Only asks whether there is a record, so that a game without one does not get one here.
        // The record opened for the question is closed again before open_record opens it.
        if (InstallRecord::open_existing(content)) {
            open_record(content);
        }
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not read the install record: ") + e.what());
    }
}

platform::ExtractResult install_recorded(const platform::ZipArchive& archive,
                                         const fs::path& content, std::string_view work_prefix,
                                         const Identify& identify, FileOperations& files)
{
    try {
        return install_recording(archive, content, work_prefix, identify, files);
    } catch (const platform::FileInUseError& e) {
        throw std::runtime_error(e.what() + std::string(IN_USE_HINT));
    }
}

namespace {

platform::ExtractResult install_recording(const platform::ZipArchive& archive,
                                          const fs::path& content, std::string_view work_prefix,
                                          const Identify& identify, FileOperations& files)
{
    const std::vector<ZipEntry> entries = archive.entries();
    if (platform::extract_result_of(entries).top_level.empty()) {
        throw std::runtime_error("it holds no files");
    }
    refuse_own_folders(entries, content);
    check_disk_space(entries, content, files);
    check_places(entries, content);

    // The work folder lies inside "Content" so that the later moves are renames within one tree,
    // not copies from a temporary folder elsewhere.
    const fs::path work =
        content / platform::path_from_utf8(std::string(work_prefix) + unique_suffix());
    std::error_code ec;
    // An existing folder gives false without an error code, and is refused too: the clean-up below
    // deletes the work folder whole, so it must be this installation's own.
    if (!fs::create_directory(work, ec) || ec) {
        throw std::runtime_error("Cannot create folder " + platform::path_to_utf8(work) + ": " +
                                 (ec ? ec.message() : "it exists already"));
    }
    const fs::path staged = work / "new";
    Plan plan;
    // Declared outside the try block because record may point into it and is still used by
    // prune_backups at the end.
    std::optional<InstallRecord> own_record;
    InstallRecord* record = nullptr;
    try {
        platform::create_folders(staged);
        std::vector<std::string> digests;
        archive.extract(entries, staged, platform::ZipArchive::Into::Fresh, true, &digests);
        const InstallationInfo info = identify();
        // Opened once the archive has proved whole, so that a damaged one leaves no trace.
        RecordSession* session = RecordSession::current();
        record = session != nullptr ? session->record_of(content, files) : nullptr;
        if (record == nullptr) {
            record = &own_record.emplace(open_record(content, files));
        }
        plan = plan_installation(entries, digests, content, *record, info);
        flush_new_files(plan.files, staged, files);
        std::string mods;
        for (const std::string& top : platform::extract_result_of(entries).top_level) {
            mods += (mods.empty() ? "" : ", ") + top;
        }
        // From here on the moves are in the record, so a failure must also be undone and dropped;
        // before this, deleting the work folder is enough.
        const std::int64_t id = record->begin_installation(
            info, platform::path_to_utf8(work.filename()), mods, plan.moves, plan.files);
        try {
            make_moves(plan.moves, staged, content, *record, id, files);
            // The renames are on the disk before the record says they are done.
            flush_folders(plan.moves, content, *record, id, files);
            // The turning point: a stop before it is rolled back by the next run, one after it
            // leaves the new files installed. If this call itself throws, the moves are undone
            // like any other failure.
            record->finish_installation(id);
        } catch (...) {
            undo_moves(plan.moves, content, *record, id, files);
            try {
                record->drop_installation(id);
            } catch (const std::exception&) {
                // Left pending: the next run rolls it back again, which finds nothing to do.
            }
            throw;
        }
    } catch (...) {
        try {
            files.remove(work);
        } catch (const std::exception&) {
            // The failure that brought us here is the one to report; the next run removes it.
        }
        throw;
    }
    try {
        files.remove(work);
    } catch (const std::exception&) {
        // Only emptied folders are left; the next run removes them.
    }
    // Reported only now, so that a failed installation does not announce replacements that were
    // undone.
    for (const std::string& line : plan.conflicts) {
        ledger.warning(line);
    }
    for (const std::string& line : plan.notes) {
        ledger.info(line);
    }
    // Last, when the new backups are recorded and count among the latest; no older one is given up
    // for an installation that might still fail.
    prune_backups(*record, plan.moves, files);
    return platform::extract_result_of(entries);
}

} // namespace

} // namespace tarno
