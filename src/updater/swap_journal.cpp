#include "updater/swap_journal.hpp"

#include "platform/file_operations.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view JOURNAL_HEADER = "TARNO update journal 1";

std::string text(const fs::path& path)
{
    return platform::path_to_utf8(path);
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    return stamp;
}

// A path as one field of a journal line: TAB, line ends and the backslash escaped.
std::string escape(const fs::path& path)
{
    std::string escaped;
    for (const char c : text(path)) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::runtime_error bad_journal(const fs::path& file)
{
    return std::runtime_error("The update journal " + text(file) + " is damaged");
}

fs::path unescape(std::string_view field, const fs::path& file)
{
    std::string plain;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            plain += field[i];
            continue;
        }
        if (++i == field.size()) {
            throw bad_journal(file);
        }
        switch (field[i]) {
        case '\\':
            plain += '\\';
            break;
        case 't':
            plain += '\t';
            break;
        case 'n':
            plain += '\n';
            break;
        case 'r':
            plain += '\r';
            break;
        default:
            throw bad_journal(file);
        }
    }
    return platform::path_from_utf8(plain);
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (true) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

SwapJournal parse_journal(std::string_view bytes, const fs::path& file)
{
    SwapJournal journal;
    bool header = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // A line without its line end was never written whole: the write is atomic.
        if (end == std::string_view::npos) {
            throw bad_journal(file);
        }
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string_view> fields = fields_of(line);
        const std::string_view kind = fields[0];
        const auto path = [&](std::size_t i) { return unescape(fields[i], file); };
        if (!header) {
            if (line != JOURNAL_HEADER) {
                throw bad_journal(file);
            }
            header = true;
        } else if (kind == "backup" && fields.size() == 2) {
            journal.backup = path(1);
        } else if (kind == "folder" && fields.size() == 2) {
            journal.steps.push_back({SwapStep::Kind::Folder, path(1), {}, {}});
        } else if (kind == "add" && fields.size() == 3) {
            journal.steps.push_back({SwapStep::Kind::Add, path(1), path(2), {}});
        } else if (kind == "replace" && fields.size() == 4) {
            journal.steps.push_back({SwapStep::Kind::Replace, path(1), path(2), path(3)});
        } else if (kind == "move" && fields.size() == 4) {
            journal.steps.push_back({SwapStep::Kind::Move, path(1), path(2), path(3)});
        } else if (kind == "staged" && fields.size() == 1) {
            journal.staged = true;
        } else if (kind == "rolling back" && fields.size() == 1) {
            journal.rolling_back = true;
        } else {
            throw bad_journal(file);
        }
    }
    if (!header) {
        throw bad_journal(file);
    }
    return journal;
}

bool present(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Removes the empty folders of the tree at folder, the deepest first; true when the whole tree
// is gone (or was never there). A file in it stays, with the folders above it.
bool remove_empty_folders(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return !present(folder);
    }
    bool empty = true;
    for (const fs::path& entry : platform::list_folder(folder)) {
        empty = remove_empty_folders(entry) && empty;
    }
    return empty && fs::remove(folder, ec) && !ec;
}

bool keeps_old_copy(const SwapStep& step)
{
    return step.kind == SwapStep::Kind::Replace || step.kind == SwapStep::Kind::Move;
}

class Recoverer {
  public:
    Recoverer(const fs::path& program, SwapJournal& journal)
        : m_program(program), m_journal(journal)
    {
    }

    Recovery run()
    {
        Recovery recovery;
        if (m_journal.staged && !m_journal.rolling_back && every_new_file_placed()) {
            forward();
            recovery.outcome = Recovery::Outcome::RolledForward;
        } else {
            if (!m_journal.rolling_back) {
                m_journal.rolling_back = true;
                write_journal(m_program, m_journal);
            }
            back();
            recovery.outcome =
                m_problems.empty() ? Recovery::Outcome::RolledBack : Recovery::Outcome::Incomplete;
        }
        recovery.problems = m_problems;
        return recovery;
    }

  private:
    bool every_new_file_placed() const
    {
        for (const SwapStep& step : m_journal.steps) {
            if (step.kind != SwapStep::Kind::Folder && present(step.staged)) {
                return false;
            }
        }
        return true;
    }

    // The renames of the swap reach the disk before the journal goes, so that a power cut
    // after it finds no half of them undone.
    void flush_target_folders() const
    {
        std::vector<fs::path> folders;
        for (const SwapStep& step : m_journal.steps) {
            const fs::path folder = step.target.parent_path();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
            }
        }
        for (const fs::path& folder : folders) {
            quietly([&] { platform::system_file_operations().flush_folder(folder); });
        }
    }

    void forward()
    {
        flush_target_folders();
        for (const SwapStep& step : m_journal.steps) {
            if (keeps_old_copy(step)) {
                // The running updater's old file, on Windows, cannot go: it stays in the
                // extract folder, which TARNO clears before the next update.
                quietly([&] { platform::discard_file(step.old_copy); });
            }
        }
        quietly([&] { platform::remove_tree(m_journal.backup); });
    }

    void back()
    {
        for (auto step = m_journal.steps.rbegin(); step != m_journal.steps.rend(); ++step) {
            try {
                // Before the journal says staged, nothing has been renamed.
                if (m_journal.staged) {
                    put_back(*step);
                }
            } catch (const std::exception& e) {
                m_problems.push_back(std::string("Cannot put back ") + text(step->target) + ": " +
                                     e.what());
            }
        }
        if (!m_problems.empty()) {
            // Every old copy that did not go back stays where it is.
            return;
        }
        flush_target_folders();
        for (const SwapStep& step : m_journal.steps) {
            if (step.kind != SwapStep::Kind::Folder) {
                quietly([&] { platform::discard_file(step.staged); });
            }
        }
        for (auto step = m_journal.steps.rbegin(); step != m_journal.steps.rend(); ++step) {
            if (step->kind == SwapStep::Kind::Folder) {
                quietly([&] { remove_empty_folders(step->target); });
            }
        }
        // Only the folders are left of it: every old copy went back.
        if (!remove_empty_folders(m_journal.backup)) {
            m_problems.push_back("The backup " + text(m_journal.backup) +
                                 " still holds files; they are kept");
        }
    }

    // One step back. A new file that was renamed into place is gone from beside its target; a
    // staged file still there means the target was never replaced.
    static void put_back(const SwapStep& step)
    {
        const bool staged = present(step.staged);
        const bool target = present(step.target);
        if (step.kind == SwapStep::Kind::Add) {
            if (!staged && target) {
                platform::remove_tree(step.target);
            }
            return;
        }
        if (step.kind == SwapStep::Kind::Folder) {
            return;
        }
        if (!present(step.old_copy)) {
            // A copy cut off half-way leaves only its temporary file.
            platform::discard_file(step.old_copy);
            if (!target) {
                throw std::runtime_error("its old copy " + text(step.old_copy) + " is gone");
            }
            return; // the old file is in place
        }
        if (staged && target) {
            if (step.kind == SwapStep::Kind::Move) {
                throw std::runtime_error("its old copy " + text(step.old_copy) +
                                         " and a file in its place are both there");
            }
            // Copied, never replaced: the copy goes, the old file is in place.
            platform::discard_file(step.old_copy);
        } else {
            platform::replace_file(step.old_copy, step.target);
        }
    }

    // Housekeeping that changes nothing about the outcome when it fails: the next update's
    // names are fresh ones.
    template <typename Action> static void quietly(const Action& action)
    {
        try {
            action();
        } catch (const std::exception&) {
        }
    }

    const fs::path& m_program;
    SwapJournal& m_journal;
    std::vector<std::string> m_problems;
};

} // namespace

std::string update_log_line(const std::string& message)
{
    return platform::with_line_ends(utc_now() + "  " + message + "\n", platform::native_line_end());
}

void append_update_log(const fs::path& program, const std::string& message)
{
    const fs::path log = program / UPDATE_LOG;
    std::string bytes;
    if (const std::optional<platform::StampedFile> file = platform::read_file_if_present(log)) {
        bytes = file->bytes;
    }
    platform::write_file_atomic(log, bytes + update_log_line(message));
}

fs::path journal_path(const fs::path& program)
{
    return program / UPDATE_JOURNAL;
}

void write_journal(const fs::path& program, const SwapJournal& journal)
{
    std::string bytes = std::string(JOURNAL_HEADER) + "\n";
    bytes += "backup\t" + escape(journal.backup) + "\n";
    for (const SwapStep& step : journal.steps) {
        switch (step.kind) {
        case SwapStep::Kind::Folder:
            bytes += "folder\t" + escape(step.target) + "\n";
            break;
        case SwapStep::Kind::Add:
            bytes += "add\t" + escape(step.target) + "\t" + escape(step.staged) + "\n";
            break;
        case SwapStep::Kind::Replace:
        case SwapStep::Kind::Move:
            bytes += (step.kind == SwapStep::Kind::Move ? "move\t" : "replace\t") +
                     escape(step.target) + "\t" + escape(step.staged) + "\t" +
                     escape(step.old_copy) + "\n";
            break;
        }
    }
    if (journal.staged) {
        bytes += "staged\n";
    }
    if (journal.rolling_back) {
        bytes += "rolling back\n";
    }
    platform::write_file_atomic(journal_path(program), bytes);
}

Recovery finish_swap(const fs::path& program, SwapJournal journal)
{
    Recovery recovery = Recoverer(program, journal).run();
    recovery.backup = journal.backup;
    if (recovery.outcome != Recovery::Outcome::Incomplete) {
        // Last: until the journal goes, the next run finishes what this one left.
        platform::discard_file(journal_path(program));
    }
    return recovery;
}

UpdateLock::UpdateLock(fs::path program, platform::FileLock lock)
    : m_program(std::move(program)), m_lock(std::move(lock))
{
}

std::optional<UpdateLock> UpdateLock::take(const fs::path& program)
{
    const fs::path file = program / UPDATE_LOCK;
    if (std::optional<platform::FileLock> lock = platform::FileLock::try_take(file)) {
        return UpdateLock(program, std::move(*lock));
    }
    if (present(file)) {
        return std::nullopt; // held by another process
    }
    try {
        return UpdateLock(program, platform::FileLock(file));
    } catch (const std::exception&) {
        // Made and locked by another process in the meantime, or it cannot be made at all.
        if (present(file)) {
            return std::nullopt;
        }
        throw;
    }
}

UpdateLock::~UpdateLock()
{
    if (!m_lock || present(journal_path(m_program))) {
        return; // moved from, or the next run finishes the swap
    }
    try {
        // While still held: no other process finds the file unlocked before it goes.
        platform::remove_tree(m_program / UPDATE_LOCK);
    } catch (const std::exception&) {
        // A lock file that stays is taken again by the next run.
    }
}

std::optional<Recovery> recover_at_start_up(const fs::path& program)
{
    if (!present(journal_path(program)) && !present(program / UPDATE_LOCK)) {
        return std::nullopt;
    }
    const std::optional<UpdateLock> lock = UpdateLock::take(program);
    if (!lock) {
        return std::nullopt;
    }
    return recover_interrupted_update(program, *lock);
}

std::optional<Recovery> recover_interrupted_update(const fs::path& program, const UpdateLock&)
{
    const fs::path file = journal_path(program);
    // What a run killed while it wrote the log or the journal left.
    platform::remove_stale_temporaries(program / UPDATE_LOG);
    platform::remove_stale_temporaries(file);
    const std::optional<platform::StampedFile> bytes = platform::read_file_if_present(file);
    if (!bytes) {
        return std::nullopt;
    }
    return finish_swap(program, parse_journal(bytes->bytes, file));
}

std::string recovery_line(const Recovery& recovery)
{
    switch (recovery.outcome) {
    case Recovery::Outcome::RolledBack:
        return "An interrupted update was rolled back: the previous version is in place.";
    case Recovery::Outcome::RolledForward:
        return "An interrupted update was completed: the new version is in place.";
    case Recovery::Outcome::Incomplete:
        break;
    }
    return "An interrupted update could not be rolled back: " + recovery.problems.front() +
           ". The old files are kept in " + text(recovery.backup) + "; the next start tries again.";
}

} // namespace tarno
