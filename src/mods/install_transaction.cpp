#include "mods/install_transaction.hpp"

#include "console/format.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;
using platform::FileOperations;
using platform::ZipEntry;

// Inside the work folder: the extracted files, the second names of the files they replace (and
// the links moved aside), and the journal of the moves.
constexpr std::string_view NEW_FOLDER = "new";
constexpr std::string_view OLD_FOLDER = "old";
constexpr std::string_view JOURNAL_FILE = "journal";
constexpr std::string_view JOURNAL_HEADER = "tarno install journal 1";

[[noreturn]] void throw_entry(const std::string& name, const std::string& cause)
{
    throw platform::entry_error(name, cause);
}

std::string shown(const fs::path& path)
{
    return platform::shorten_name(platform::path_to_utf8(path));
}

// Whether anything stands at path, a link itself included.
bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string unique_suffix()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = generator();
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix += digits[value & 0xf];
        value >>= 4;
    }
    return suffix;
}

// Throws when an entry cannot take its place in target: a file of target stands where the
// archive needs a folder, or a folder where it has a file, or the file it replaces is read-only
// or held open by another program (FileInUseError), or a top-level folder of the archive is a
// link in target (the folder it leads to is the user's to update). A link further down is
// replaced as a whole and never entered, so nothing below it is looked at.
void check_places(const std::vector<platform::ZipEntry>& plan, const fs::path& target)
{
    // For each folder of the archive already looked at: whether target holds it as a folder
    // that entries go into (else it is missing or a link, and nothing below it matters).
    std::map<std::string, bool> folders;
    for (const platform::ZipEntry& entry : plan) {
        if (entry.clean.empty() || entry.kind == platform::ZipEntry::Kind::Link) {
            continue;
        }
        fs::path place = target;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = entry.clean.find('/', start);
            const bool last = slash == std::string::npos;
            const std::string rel = entry.clean.substr(0, slash);
            place /= platform::path_from_utf8(rel.substr(start));
            start = slash + 1;
            const bool wants_folder = !last || entry.kind == platform::ZipEntry::Kind::Folder;
            if (wants_folder) {
                if (auto known = folders.find(rel); known != folders.end()) {
                    if (!known->second || last) {
                        break;
                    }
                    continue;
                }
            }
            std::error_code ec;
            const fs::file_status status = fs::status(place, ec);
            const bool link = platform::is_link(place);
            if (link && wants_folder && rel.find('/') == std::string::npos) {
                throw std::runtime_error(platform::shorten_name(rel) + " in " +
                                         platform::path_to_utf8(target.filename()) +
                                         " is a link; remove the link or update the linked " +
                                         "folder yourself.");
            }
            const bool present = fs::exists(status) && !link;
            if (present && wants_folder && !fs::is_directory(status)) {
                throw_entry(entry.name, "a file stands where the folder " +
                                            platform::shorten_name(rel) + " must go");
            }
            if (present && !wants_folder && fs::is_directory(status)) {
                throw_entry(entry.name, "a folder stands where the file " +
                                            platform::shorten_name(rel) + " must go");
            }
            // Windows refuses to rename over a read-only file, and the old file could then not
            // be put back either; it is found before anything is written.
            if (present && !wants_folder &&
                (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
                throw_entry(entry.name,
                            "the file " + platform::shorten_name(rel) + " is read-only");
            }
            if (present && !wants_folder) {
                platform::check_replaceable(place);
            }
            if (wants_folder) {
                folders[rel] = present;
            }
            if (!present || last) {
                break;
            }
        }
    }
}

namespace {

// One move into place, as the journal records it. Paths are relative to the target ("/"
// between parts, each part a cleaned entry name: no control character, so no line end).
struct Move {
    enum class Kind {
        Add,     // a name the target lacked: the new entry (a file or a whole folder) moves in
        Replace, // a file renamed over the old one, which is kept as old/<backup> first
        Swap,    // a link moved aside to old/<backup>, then the new entry moved to its name
    };
    Kind kind;
    std::string rel;
    std::size_t backup = 0;
};

const char* kind_name(Move::Kind kind)
{
    switch (kind) {
    case Move::Kind::Add:
        return "add";
    case Move::Kind::Replace:
        return "replace";
    case Move::Kind::Swap:
        return "swap";
    }
    return "";
}

// What an installation is about to do, and where.
struct Transaction {
    fs::path target;
    fs::path work;
    std::vector<std::string> mods; // the top-level names, for messages
    std::vector<Move> moves;

    fs::path staged(const std::string& rel) const
    {
        return work / NEW_FOLDER / platform::path_from_utf8(rel);
    }
    fs::path placed(const std::string& rel) const { return target / platform::path_from_utf8(rel); }
    fs::path backup(const Move& move) const
    {
        return work / OLD_FOLDER / std::to_string(move.backup);
    }
    fs::path journal() const { return work / JOURNAL_FILE; }
};

std::string rel_of(const std::string& folder, const fs::path& name)
{
    const std::string part = platform::path_to_utf8(name);
    return folder.empty() ? part : folder + "/" + part;
}

// The moves that bring the extracted entries below new/<folder> into place: a name the target
// lacks (or holds as a link) takes the new entry whole; a folder both hold is merged; a file is
// renamed over the old one.
void plan_moves(Transaction& t, const std::string& folder, std::size_t& backups)
{
    std::error_code ec;
    // In name order, so that a run's moves and its journal are the same on every file system.
    std::vector<fs::path> entries = platform::list_folder(t.staged(folder));
    std::sort(entries.begin(), entries.end());
    for (const fs::path& from : entries) {
        const std::string rel = rel_of(folder, from.filename());
        const fs::path to = t.placed(rel);
        const bool link = platform::is_link(to);
        const bool is_folder = fs::is_directory(from, ec);
        if (is_folder && !link && fs::is_directory(to, ec)) {
            plan_moves(t, rel, backups);
        } else if (link) {
            t.moves.push_back({Move::Kind::Swap, rel, backups++});
        } else if (!is_folder && present(to)) {
            t.moves.push_back({Move::Kind::Replace, rel, backups++});
        } else {
            t.moves.push_back({Move::Kind::Add, rel});
        }
    }
}

std::string journal_text(const Transaction& t)
{
    std::string text = std::string(JOURNAL_HEADER) + "\n";
    for (const std::string& mod : t.mods) {
        text += "mod\t" + mod + "\n";
    }
    for (const Move& move : t.moves) {
        text += std::string(kind_name(move.kind)) + "\t" + std::to_string(move.backup) + "\t" +
                move.rel + "\n";
    }
    return text;
}

// The transaction that the journal of the work folder records. Throws std::runtime_error when
// the journal cannot be read or is not one.
Transaction read_journal(const fs::path& work, const fs::path& target)
{
    Transaction t{target, work, {}, {}};
    std::istringstream in(platform::read_file(t.journal()));
    std::string line;
    if (!std::getline(in, line) || line != JOURNAL_HEADER) {
        throw std::runtime_error(shown(t.journal()) + " is no installation journal");
    }
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        if (kind == "mod" && tab != std::string::npos) {
            t.mods.push_back(line.substr(tab + 1));
            continue;
        }
        const std::size_t second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        const std::optional<unsigned long long> backup =
            second == std::string::npos
                ? std::nullopt
                : platform::parse_decimal(line.substr(tab + 1, second - tab - 1), SIZE_MAX);
        Move move{Move::Kind::Add, {}, 0};
        if (kind == "replace") {
            move.kind = Move::Kind::Replace;
        } else if (kind == "swap") {
            move.kind = Move::Kind::Swap;
        } else if (kind != "add") {
            throw std::runtime_error(shown(t.journal()) + " holds a line it cannot: " + line);
        }
        if (!backup || second + 1 >= line.size()) {
            throw std::runtime_error(shown(t.journal()) + " holds a line it cannot: " + line);
        }
        move.backup = static_cast<std::size_t>(*backup);
        move.rel = line.substr(second + 1);
        // Only a path that stays below the target, as every cleaned entry name does.
        if (platform::clean_entry_path(move.rel) != move.rel) {
            throw std::runtime_error(shown(t.journal()) + " names a path outside " + shown(target) +
                                     ": " + move.rel);
        }
        t.moves.push_back(std::move(move));
    }
    return t;
}

// Puts back what the moves changed, the last first, from what stands on the disk, so that it
// holds after any number of the moves and after an earlier roll-back that stopped part-way.
// Returns a line for each thing it could not put back; empty when all is as before.
std::vector<std::string> roll_back(const Transaction& t, FileOperations& files)
{
    std::vector<std::string> left;
    for (auto move = t.moves.rbegin(); move != t.moves.rend(); ++move) {
        const fs::path place = t.placed(move->rel);
        try {
            switch (move->kind) {
            case Move::Kind::Add:
                // The new entry moved in when it is gone from new/.
                if (!present(t.staged(move->rel)) && present(place)) {
                    files.remove(place);
                }
                break;
            case Move::Kind::Replace:
                if (present(t.backup(*move))) {
                    files.rename(t.backup(*move), place);
                }
                break;
            case Move::Kind::Swap:
                // While the link is aside, what stands at its name is the new entry.
                if (present(t.backup(*move))) {
                    if (present(place)) {
                        files.remove(place);
                    }
                    files.rename(t.backup(*move), place);
                }
                break;
            }
        } catch (const std::exception& e) {
            if (move->kind == Move::Kind::Add) {
                left.push_back("the new " + move->rel + " could not be removed (" + e.what() + ")");
            } else {
                // Whole, so that the user can find it.
                left.push_back(move->rel + " (the old one is kept as " +
                               platform::path_to_utf8(t.backup(*move)) + "; " + e.what() + ")");
            }
        }
    }
    return left;
}

// Carries the moves out: the journal is on the disk before the first of them, and every folder
// that received a rename is flushed after the last.
void move_into_place(const Transaction& t, FileOperations& files)
{
    std::set<std::string> folders; // relative to the target; "" is the target itself
    bool moved_aside = false;
    for (const Move& move : t.moves) {
        const fs::path place = t.placed(move.rel);
        if (move.kind == Move::Kind::Swap) {
            try {
                files.rename(place, t.backup(move));
            } catch (const std::exception& e) {
                throw std::runtime_error("Cannot move the link " + shown(place) +
                                         " aside: " + e.what());
            }
            moved_aside = true;
        }
        try {
            files.rename(t.staged(move.rel), place);
        } catch (const platform::FileInUseError& e) {
            throw platform::FileInUseError("Cannot replace " + platform::path_to_utf8(place) +
                                           ": " + e.what());
        } catch (const std::exception& e) {
            if (move.kind == Move::Kind::Replace) {
                throw std::runtime_error("Cannot replace " + platform::path_to_utf8(place) + ": " +
                                         e.what());
            }
            throw std::runtime_error("Cannot move " + shown(place) + " into place: " + e.what());
        }
        const std::size_t slash = move.rel.rfind('/');
        folders.insert(slash == std::string::npos ? std::string() : move.rel.substr(0, slash));
    }
    try {
        for (const std::string& folder : folders) {
            files.flush_folder(folder.empty() ? t.target : t.placed(folder));
        }
        if (moved_aside) {
            files.flush_folder(t.work / OLD_FOLDER);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot flush the installed files to the disk: " +
                                 std::string(e.what()));
    }
}

// Keeps a second name of each file that a move replaces: a hard link where the file system has
// them, else a copy; then flushes them, so that each old file is on the disk twice before the
// first move.
void keep_old_files(const Transaction& t, FileOperations& files)
{
    bool kept = false;
    for (const Move& move : t.moves) {
        if (move.kind != Move::Kind::Replace) {
            continue;
        }
        if (!kept) {
            platform::create_folders(t.work / OLD_FOLDER);
            kept = true;
        }
        try {
            files.hard_link(t.placed(move.rel), t.backup(move));
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot keep a copy of " + shown(t.placed(move.rel)) + ": " +
                                     e.what());
        }
    }
    if (std::any_of(t.moves.begin(), t.moves.end(),
                    [](const Move& move) { return move.kind == Move::Kind::Swap; })) {
        platform::create_folders(t.work / OLD_FOLDER);
        kept = true;
    }
    if (kept) {
        files.flush_folder(t.work / OLD_FOLDER);
    }
}

// Flushes every extracted file to the disk (the extraction started each one on its way).
void flush_extracted(const std::vector<ZipEntry>& plan, const fs::path& staged,
                     FileOperations& files)
{
    std::set<std::string> seen;
    std::vector<fs::path> extracted;
    for (const ZipEntry& entry : plan) {
        if (entry.kind == ZipEntry::Kind::File && !entry.clean.empty() &&
            seen.insert(entry.clean).second) {
            extracted.push_back(staged / platform::path_from_utf8(entry.clean));
        }
    }
    try {
        files.flush_files(extracted);
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot flush the extracted files to the disk: " +
                                 std::string(e.what()));
    }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : std::string(separator)) + part;
    }
    return text;
}

// Removes the work folder; a failure leaves it to the next run, which removes it then.
void remove_work(const fs::path& work, FileOperations& files)
{
    try {
        files.remove(work);
    } catch (const std::exception&) {
    }
}

platform::ExtractResult install(const platform::ZipArchive& archive, const fs::path& target,
                                std::string_view work_prefix, FileOperations& files)
{
    const std::vector<ZipEntry> plan = archive.entries();
    platform::ExtractResult result = platform::extract_result_of(plan);
    if (result.top_level.empty()) {
        throw std::runtime_error("it holds no files");
    }
    check_disk_space(plan, target, files);
    check_places(plan, target);

    Transaction t{target,
                  target / platform::path_from_utf8(std::string(work_prefix) + unique_suffix()),
                  result.top_level,
                  {}};
    std::error_code ec;
    if (!fs::create_directory(t.work, ec) || ec) {
        throw std::runtime_error("Cannot create folder " + platform::path_to_utf8(t.work) + ": " +
                                 (ec ? ec.message() : "it exists already"));
    }
    bool journal_written = false;
    try {
        const fs::path staged = t.work / NEW_FOLDER;
        fs::create_directory(staged, ec);
        if (ec) {
            throw std::runtime_error("Cannot create folder " + platform::path_to_utf8(staged) +
                                     ": " + ec.message());
        }
        archive.extract(plan, staged, platform::ZipArchive::Into::Fresh, true);
        std::size_t backups = 0;
        plan_moves(t, {}, backups);
        flush_extracted(plan, staged, files);
        keep_old_files(t, files);
        files.write_file(t.journal(), journal_text(t));
        // The work folder's own name in the target, before anything of it moves.
        files.flush_folder(t.target);
        journal_written = true;
        move_into_place(t, files);
        // Done: without its journal the work folder holds nothing the next run puts back.
        files.remove(t.journal());
    } catch (...) {
        const std::vector<std::string> left =
            journal_written ? roll_back(t, files) : std::vector<std::string>{};
        if (left.empty()) {
            remove_work(t.work, files);
            throw;
        }
        // The journal stays with the old copies, so that the next run finishes the roll-back.
        std::string cause;
        try {
            throw;
        } catch (const std::exception& e) {
            cause = e.what();
        }
        throw std::runtime_error(cause + "; the roll-back could not put back " +
                                 joined(left, ", ") + "; the next run tries again");
    }
    remove_work(t.work, files);
    return result;
}

} // namespace

bool fits_on_disk(std::uint64_t total, std::uint64_t entries, std::uint64_t available)
{
    // Room for the file system's own bookkeeping of each entry, and a reserve left free.
    constexpr std::uint64_t PER_ENTRY = 4096;
    constexpr std::uint64_t RESERVE = 64ULL * 1024 * 1024;
    if (total > available || entries > (available - total) / PER_ENTRY) {
        return false;
    }
    return available - total - entries * PER_ENTRY >= RESERVE;
}

void check_disk_space(const std::vector<ZipEntry>& plan, const fs::path& target,
                      FileOperations& files)
{
    std::uint64_t total = 0;
    std::uint64_t kept = 0;
    for (const ZipEntry& entry : plan) {
        if (entry.clean.empty() || entry.kind == ZipEntry::Kind::Link) {
            continue;
        }
        ++kept;
        if (entry.kind == ZipEntry::Kind::File) {
            total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
        }
    }
    const std::optional<std::uint64_t> available = files.free_space(target);
    if (available && !fits_on_disk(total, kept, *available)) {
        throw DiskSpaceError("the archive expands to " + format_size(total) + " in " +
                             std::to_string(kept) + (kept == 1 ? " entry" : " entries") +
                             ", but only " + format_size(*available) + " are free on the disk");
    }
}

platform::ExtractResult extract_archive(const platform::ZipArchive& archive, const fs::path& target)
{
    platform::create_folders(target);
    const std::vector<ZipEntry> plan = archive.entries();
    check_disk_space(plan, target);
    archive.extract(plan, target, platform::ZipArchive::Into::Existing);
    return platform::extract_result_of(plan);
}

platform::ExtractResult install_into(const platform::ZipArchive& archive, const fs::path& target,
                                     std::string_view work_prefix, FileOperations& files)
{
    try {
        return install(archive, target, work_prefix, files);
    } catch (const platform::FileInUseError& e) {
        throw std::runtime_error(e.what() + std::string(IN_USE_HINT));
    }
}

bool holds_journal(const fs::path& work)
{
    return present(work / JOURNAL_FILE);
}

std::optional<std::string> finish_interrupted_install(const fs::path& work, const fs::path& target,
                                                      FileOperations& files)
{
    if (!present(work / JOURNAL_FILE)) {
        // Nothing had moved: what is left is the work folder's own; a part that cannot go yet
        // (a file still held open) goes at a later call.
        remove_work(work, files);
        return std::nullopt;
    }
    const Transaction t = read_journal(work, target);
    const std::vector<std::string> left = roll_back(t, files);
    if (!left.empty()) {
        throw std::runtime_error("could not put back " + joined(left, ", "));
    }
    files.remove(work);
    return joined(t.mods, ", ");
}

} // namespace tarno
