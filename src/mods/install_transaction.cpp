#include "mods/install_transaction.hpp"

#include "console/format.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <map>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarno {

namespace {

namespace fs = std::filesystem;
using platform::FileOperations;
using platform::ZipEntry;

[[noreturn]] void throw_entry(const std::string& name, const std::string& cause)
{
    throw platform::entry_error(name, cause);
}

std::string shown(const fs::path& path)
{
    return platform::shorten_name(platform::path_to_utf8(path));
}

// Throws when an entry cannot take its place in target: a file of target stands where the
// archive needs a folder, or a folder where it has a file, or the file it replaces is read-only.
// A link is replaced as a whole and never entered, so nothing below it is looked at.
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
            const bool present = fs::exists(status) && !platform::is_link(place);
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
            if (wants_folder) {
                folders[rel] = present;
            }
            if (!present || last) {
                break;
            }
        }
    }
}

// What moving into place changed, so that a failure part-way can put the old state back.
class MoveJournal {
  public:
    MoveJournal(fs::path backups, FileOperations& files)
        : m_backups(std::move(backups)), m_files(files)
    {
    }

    void added(const fs::path& place) { m_steps.push_back({place, {}, Step::Added}); }

    // Gives the old file a second name before it is replaced, so that it can come back: a hard
    // link where the file system has them, else a copy.
    void keep_file(const fs::path& place)
    {
        const fs::path backup = next_backup();
        try {
            m_files.hard_link(place, backup);
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot keep a copy of " + shown(place) + ": " + e.what());
        }
        m_steps.push_back({place, backup, Step::Replaced});
    }

    // Moves a link out of the way (the link itself, never what it points to).
    void move_link_aside(const fs::path& place)
    {
        const fs::path backup = next_backup();
        try {
            m_files.rename(place, backup);
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot move the link " + shown(place) +
                                     " aside: " + e.what());
        }
        m_steps.push_back({place, backup, Step::MovedAside});
    }

    // Undoes every step, the last first. Best effort: the failure that led here is the one
    // reported.
    void roll_back() noexcept
    {
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            try {
                if (step->kind == Step::Replaced) {
                    m_files.rename(step->backup, step->place);
                    continue;
                }
                m_files.remove(step->place);
                if (step->kind == Step::MovedAside) {
                    m_files.rename(step->backup, step->place);
                }
            } catch (const std::exception&) {
            }
        }
    }

  private:
    struct Step {
        enum Kind { Added, Replaced, MovedAside };
        fs::path place;
        fs::path backup;
        Kind kind;
    };

    fs::path next_backup()
    {
        if (!m_backups_made) {
            std::error_code ec;
            fs::create_directories(m_backups, ec);
            m_backups_made = true;
        }
        return m_backups / std::to_string(m_count++);
    }

    fs::path m_backups;
    FileOperations& m_files;
    bool m_backups_made = false;
    std::size_t m_count = 0;
    std::vector<Step> m_steps;
};

// Moves the content of the work folder staged into the folder placed: a name that placed lacks
// (or holds as a link, which is moved aside) is moved over whole; a folder both hold is merged;
// a file is renamed over the old one.
void move_into_place(const fs::path& staged, const fs::path& placed, MoveJournal& journal,
                     FileOperations& files)
{
    std::error_code ec;
    for (const fs::path& from : platform::list_folder(staged)) {
        const fs::path to = placed / from.filename();
        const bool link = platform::is_link(to);
        const bool folder = fs::is_directory(from, ec);
        if (folder && !link && fs::is_directory(to, ec)) {
            move_into_place(from, to, journal, files);
            continue;
        }
        if (link) {
            journal.move_link_aside(to);
        }
        if (folder) {
            try {
                files.rename(from, to);
            } catch (const std::exception& e) {
                throw std::runtime_error("Cannot move " + shown(to) + " into place: " + e.what());
            }
            journal.added(to);
            continue;
        }
        const bool existed = !link && fs::exists(to, ec);
        if (existed) {
            journal.keep_file(to);
        }
        try {
            files.rename(from, to);
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot replace " + platform::path_to_utf8(to) + ": " +
                                     e.what());
        }
        if (!existed) {
            journal.added(to);
        }
    }
}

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
    const std::vector<ZipEntry> plan = archive.entries();
    check_disk_space(plan, target, files);
    check_places(plan, target);

    const fs::path work =
        target / platform::path_from_utf8(std::string(work_prefix) + unique_suffix());
    std::error_code ec;
    if (!fs::create_directory(work, ec) || ec) {
        throw std::runtime_error("Cannot create folder " + platform::path_to_utf8(work) + ": " +
                                 (ec ? ec.message() : "it exists already"));
    }
    // The new files and the second names of the old ones, side by side in one work folder.
    const fs::path staged = work / "new";
    MoveJournal journal(work / "old", files);
    try {
        fs::create_directory(staged, ec);
        if (ec) {
            throw std::runtime_error("Cannot create folder " + platform::path_to_utf8(staged) +
                                     ": " + ec.message());
        }
        archive.extract(plan, staged, platform::ZipArchive::Into::Fresh);
        try {
            move_into_place(staged, target, journal, files);
        } catch (...) {
            journal.roll_back();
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
        // Only emptied folders and second names of replaced files are left; the next run
        // removes them.
    }
    return platform::extract_result_of(plan);
}

} // namespace tarno
