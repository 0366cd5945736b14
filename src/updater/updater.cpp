#include "updater/updater.hpp"

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/identity.hpp"
#include "platform/text.hpp"
#include "updater/swap_journal.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

constexpr int PARENT_TIMEOUT_MS = 30000;
constexpr int VERSION_TIMEOUT_MS = 10000;
// Beside each target: the new file until it is renamed into place.
constexpr std::string_view STAGED_SUFFIX = ".update-new";
// In the program folder: the old files while the new ones go into place.
constexpr std::string_view BACKUP_FOLDER = "update-backup";
// Top-level names of the program folder that no build replaces: the player's configuration and
// staging folder, and this program's own record.
constexpr std::array<std::string_view, 3> KEPT_NAMES = {CONFIG_FILE_NAME, MOD_SETUP_FOLDER_NAME,
                                                        UPDATE_LOG};

// Names are compared without letter case: on Windows "CONFIG.TOML" is the same file.
bool same_name(const fs::path& name, std::string_view other)
{
    return platform::ascii_equal_ignoring_case(platform::path_to_utf8(name), other);
}

std::string text(const fs::path& path)
{
    return platform::path_to_utf8(path);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix)
{
    fs::path result = path;
    result += platform::path_from_utf8(std::string(suffix));
    return result;
}

fs::path tarno_exe_name()
{
    return platform::path_from_utf8("tarno" + std::string(platform::program_suffix()));
}

// Every line goes to the console and, once the program folder is known, to "update.log" in it:
// the console may close with TARNO. The log grows by whole lines, each time replaced atomically.
class Log {
  public:
    void open(const fs::path& file)
    {
        m_file = file;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) {
            try {
                m_bytes = platform::read_file(file);
            } catch (const std::exception& e) {
                m_file.reset();
                line(std::string("Cannot keep a log: ") + e.what());
            }
        }
    }

    void line(const std::string& message)
    {
        platform::console_out() << message << "\n" << std::flush;
        if (!m_file) {
            return;
        }
        m_bytes += update_log_line(message);
        try {
            platform::write_file_atomic(*m_file, m_bytes);
        } catch (const std::exception& e) {
            m_file.reset();
            line(std::string("Cannot write the log: ") + e.what());
        }
    }

  private:
    std::optional<fs::path> m_file;
    std::string m_bytes;
};

std::runtime_error failure(const std::string& action, const fs::path& path,
                           const std::error_code& ec)
{
    return std::runtime_error("Cannot " + action + " " + text(path) + ": " + ec.message());
}

fs::file_status status_of(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec);
}

std::vector<fs::path> sorted_names(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename());
    }
    if (ec) {
        throw failure("read the folder", folder, ec);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of the new build: the extract folder, or its one and only entry when that is a
// folder, whichever holds TARNO's executable for this platform.
std::optional<fs::path> find_build(const fs::path& extract)
{
    const auto holds_tarno = [](const fs::path& folder) {
        return fs::is_regular_file(status_of(folder / tarno_exe_name()));
    };
    if (holds_tarno(extract)) {
        return extract;
    }
    std::error_code ec;
    // The two folders of the command line may be reached through links; nothing below them is.
    if (!fs::is_directory(fs::status(extract, ec))) {
        return std::nullopt;
    }
    const std::vector<fs::path> names = sorted_names(extract);
    if (names.size() == 1 && fs::is_directory(status_of(extract / names[0])) &&
        holds_tarno(extract / names[0])) {
        return extract / names[0];
    }
    return std::nullopt;
}

struct Entry {
    fs::path relative;
    bool folder = false;
};

// The build's folders and files below `relative`, top-down and sorted, so that every run goes
// the same way. Anything but files and folders (a link) makes the build unfit to install.
void collect(const fs::path& build, const fs::path& relative, std::vector<Entry>& entries)
{
    for (const fs::path& name : sorted_names(build / relative)) {
        const fs::path entry = relative / name;
        const fs::file_status status = status_of(build / entry);
        if (fs::is_directory(status)) {
            entries.push_back({entry, true});
            collect(build, entry, entries);
        } else if (fs::is_regular_file(status)) {
            entries.push_back({entry, false});
        } else {
            throw std::runtime_error("The new build holds " + text(build / entry) +
                                     ", which is neither a file nor a folder");
        }
    }
}

bool is_program(const fs::path& relative)
{
    return relative.parent_path().empty() &&
           (same_name(relative, text(tarno_exe_name())) || same_name(relative, UPDATER_EXE));
}

// The program folder's files that no build replaces, by identity, whatever name a build entry
// reaches them by: an 8.3 alias (CONFIG~1.TOM) or another letter case is the same file on
// Windows.
struct KeptFile {
    std::string_view name;
    std::optional<platform::FileIdentity> identity;
};

// For tests: TARNO_TEST_UPDATER_KILL_AFTER=N ends the updater abruptly after the N-th rename of
// the swap, as a power cut or a killed process would.
std::optional<int> kill_after()
{
    const std::optional<std::string> value = platform::get_env("TARNO_TEST_UPDATER_KILL_AFTER");
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return std::stoi(*value);
}

// A failure of a write to a staged file, naming the file that the player knows instead.
std::runtime_error naming_target(const std::exception& e, const fs::path& staged,
                                 const fs::path& target)
{
    std::string message = e.what();
    const std::string from = text(staged);
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at)) {
        message.replace(at, from.size(), text(target));
        at += text(target).size();
    }
    return std::runtime_error(message);
}

// Replaces the program folder's files with the build's, all or nothing: every new file is first
// copied beside its target; then a copy of each old file is kept in the backup folder and the
// new one renamed over it. Every step is in the journal before it is taken, so that a failure
// here, or the next run after a kill, puts every old file back and removes what the update
// added.
class Installation {
  public:
    Installation(fs::path build, const fs::path& program, fs::path retired,
                 std::optional<platform::FileIdentity> running, Log& log)
        : m_build(std::move(build)), m_program(platform::long_name(program)),
          m_retired(std::move(retired)), m_running(running), m_log(log), m_kill_after(kill_after())
    {
    }

    void run()
    {
        plan();
        write_journal(m_program, m_journal);
        try {
            stage();
            m_journal.staged = true;
            write_journal(m_program, m_journal);
            swap();
        } catch (...) {
            roll_back();
            throw;
        }
        finish();
    }

  private:
    std::vector<KeptFile> kept_files() const
    {
        std::vector<KeptFile> kept;
        for (std::string_view name : KEPT_NAMES) {
            kept.push_back({name, platform::file_identity(m_program / name)});
        }
        // The running updater's file is replaced only by the build's updater of that name,
        // which moves it aside as it must be moved.
        kept.push_back({UPDATER_EXE, m_running});
        return kept;
    }

    // The kept file that the build's entry (by its spelling there, and by the program
    // folder's long names) would reach; none for an entry that may be installed.
    std::optional<std::string_view> kept_target(const fs::path& entry, const fs::path& relative,
                                                const std::vector<KeptFile>& kept) const
    {
        const fs::path top = *relative.begin();
        for (std::string_view name : KEPT_NAMES) {
            if (same_name(top, name)) {
                return name;
            }
        }
        const std::optional<platform::FileIdentity> identity =
            platform::file_identity(m_program / relative);
        if (!identity) {
            return std::nullopt;
        }
        for (const KeptFile& file : kept) {
            if (file.identity == identity &&
                !(file.name == UPDATER_EXE && same_name(entry, UPDATER_EXE))) {
                return file.name;
            }
        }
        return std::nullopt;
    }

    void plan()
    {
        std::vector<Entry> entries;
        collect(m_build, {}, entries);
        const std::vector<KeptFile> kept = kept_files();
        std::vector<fs::path> refused;
        m_journal.backup = backup_folder();
        for (const Entry& entry : entries) {
            // Below a folder that is kept, nothing is looked at again.
            if (std::any_of(refused.begin(), refused.end(), [&](const fs::path& folder) {
                    return std::mismatch(folder.begin(), folder.end(), entry.relative.begin(),
                                         entry.relative.end())
                               .first == folder.end();
                })) {
                continue;
            }
            // The target by the names the file system records, as the player sees them.
            const fs::path target = platform::long_name(m_program / entry.relative);
            fs::path relative = target.lexically_relative(m_program);
            if (relative.empty() || *relative.begin() == "..") {
                relative = entry.relative;
            }
            if (const std::optional<std::string_view> name =
                    kept_target(entry.relative, relative, kept)) {
                refused.push_back(entry.relative);
                const bool alias = !same_name(entry.relative, *name);
                m_log.line("Kept the program folder's " + std::string(*name) + "; the build's " +
                           (alias ? text(entry.relative) + " " : std::string()) +
                           "is not installed.");
                continue;
            }
            add_step(entry, relative);
        }
    }

    void add_step(const Entry& entry, const fs::path& relative)
    {
        const fs::path target = m_program / relative;
        const fs::file_status status = status_of(target);
        if (entry.folder) {
            if (fs::is_directory(status)) {
                return;
            }
            if (fs::exists(status)) {
                // Never a link: what is written below it must stay in the program folder.
                throw std::runtime_error("Cannot install the folder " + text(target) +
                                         ": something else is in its place");
            }
            m_journal.steps.push_back({SwapStep::Kind::Folder, target, {}, {}});
            return;
        }
        SwapStep step{SwapStep::Kind::Add, target, with_suffix(target, STAGED_SUFFIX), {}};
        if (fs::exists(status)) {
            step.kind =
                same_name(relative, UPDATER_EXE) ? SwapStep::Kind::Move : SwapStep::Kind::Replace;
            step.old_copy = old_copy_of(relative);
        }
        m_journal.steps.push_back(step);
        m_sources.push_back(m_build / entry.relative);
        m_relatives.push_back(relative);
    }

    // The running updater's own file may be renamed but not deleted on Windows: it goes to the
    // extract folder, which TARNO clears before the next update, when that is on the same
    // volume; every other old file to the backup folder.
    fs::path old_copy_of(const fs::path& relative) const
    {
        if (same_name(relative, UPDATER_EXE) && !m_retired.empty()) {
            const auto volume = [](const fs::path& path) {
                const std::optional<platform::FileIdentity> identity =
                    platform::file_identity(path);
                return identity ? std::optional(identity->volume) : std::nullopt;
            };
            const std::optional<std::uint64_t> extract = volume(m_retired.parent_path());
            if (extract && extract == volume(m_program)) {
                return m_retired;
            }
        }
        return m_journal.backup / relative;
    }

    void stage()
    {
        std::size_t file = 0;
        for (const SwapStep& step : m_journal.steps) {
            if (step.kind == SwapStep::Kind::Folder) {
                std::error_code ec;
                fs::create_directory(step.target, ec);
                if (ec) {
                    throw failure("create the folder", step.target, ec);
                }
                continue;
            }
            try {
                platform::write_file_atomic(step.staged, platform::read_file(m_sources[file]));
                // The archive keeps no modes.
                if (is_program(m_relatives[file])) {
                    platform::make_executable(step.staged);
                }
            } catch (const std::exception& e) {
                throw naming_target(e, step.staged, step.target);
            }
            ++file;
        }
        m_log.line("Copied " + std::to_string(file) + (file == 1 ? " new file" : " new files") +
                   " beside " + (file == 1 ? "its target." : "their targets."));
    }

    // A fresh backup folder: one left by an update that broke off may hold the only old copies.
    fs::path backup_folder()
    {
        fs::path folder = m_program / BACKUP_FOLDER;
        for (int n = 2; fs::exists(status_of(folder)); ++n) {
            folder = m_program / (std::string(BACKUP_FOLDER) + "-" + std::to_string(n));
        }
        return folder;
    }

    void swap()
    {
        std::size_t file = 0;
        for (const SwapStep& step : m_journal.steps) {
            if (step.kind == SwapStep::Kind::Folder) {
                continue;
            }
            const fs::file_status status = status_of(step.target);
            if (fs::is_directory(status)) {
                throw std::runtime_error("Cannot replace the folder " + text(step.target) +
                                         " with a file");
            }
            if (step.kind == SwapStep::Kind::Replace) {
                keep_copy(step, m_relatives[file]);
            } else if (step.kind == SwapStep::Kind::Move) {
                move_aside(step);
            }
            platform::replace_file(step.staged, step.target);
            renamed();
            m_log.line((step.kind == SwapStep::Kind::Add ? "Added " : "Replaced ") +
                       text(m_relatives[file++]));
        }
    }

    void make_parent(const fs::path& path)
    {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            throw failure("create the folder", path.parent_path(), ec);
        }
    }

    // The old file stays in place until the new one is renamed over it: a program folder
    // without its tarno would leave nothing to start that could repair it.
    void keep_copy(const SwapStep& step, const fs::path& relative)
    {
        make_parent(step.old_copy);
        try {
            platform::write_file_atomic(step.old_copy, platform::read_file(step.target));
            if (is_program(relative)) {
                platform::make_executable(step.old_copy);
            }
        } catch (const std::exception& e) {
            throw std::runtime_error("Cannot keep a copy of " + text(step.target) + ": " +
                                     e.what());
        }
        renamed();
    }

    void move_aside(const SwapStep& step)
    {
        make_parent(step.old_copy);
        std::error_code ec;
        fs::rename(step.target, step.old_copy, ec);
        if (ec) {
            throw failure("move aside", step.target, ec);
        }
        renamed();
    }

    void renamed()
    {
        if (m_kill_after && ++m_renames == *m_kill_after) {
            // The line tells a test that this run is over (under Wine it outlives TARNO's).
            m_log.line("Ended by the test switch after step " + std::to_string(m_renames) + ".");
            std::_Exit(3);
        }
    }

    void roll_back()
    {
        const Recovery recovery = finish_swap(m_program, m_journal);
        for (const std::string& problem : recovery.problems) {
            m_log.line(problem + ".");
        }
        if (recovery.outcome == Recovery::Outcome::Incomplete) {
            m_log.line("The old files not put back are in " + text(m_journal.backup) + ".");
        }
    }

    void finish()
    {
        const Recovery recovery = finish_swap(m_program, m_journal);
        for (const std::string& problem : recovery.problems) {
            m_log.line(problem + ".");
        }
    }

    fs::path m_build;
    fs::path m_program;
    fs::path m_retired;
    std::optional<platform::FileIdentity> m_running;
    Log& m_log;
    std::optional<int> m_kill_after;
    int m_renames = 0;
    SwapJournal m_journal;
    // For each file step, in order: the build's file and its path in the program folder.
    std::vector<fs::path> m_sources;
    std::vector<fs::path> m_relatives;
};

// A name in the extract folder that nothing there holds yet.
fs::path retired_updater(const fs::path& extract)
{
    fs::path path = extract / (std::string(UPDATER_EXE) + ".old");
    for (int n = 2; fs::exists(status_of(path)); ++n) {
        path = extract / (std::string(UPDATER_EXE) + ".old-" + std::to_string(n));
    }
    return path;
}

// The version that the installed TARNO tells, or the build's folder when it tells none.
std::string installed_version(const fs::path& tarno, const fs::path& build)
{
    const auto run = platform::run_captured(tarno, {"--version"}, VERSION_TIMEOUT_MS);
    if (run && run->status == 0) {
        std::string first = run->output.substr(0, run->output.find('\n'));
        if (!first.empty() && first.back() == '\r') {
            first.pop_back();
        }
        constexpr std::string_view prefix = "TARNO ";
        if (first.size() > prefix.size() && first.compare(0, prefix.size(), prefix) == 0) {
            return first.substr(prefix.size());
        }
    }
    return text(build);
}

void wait_for_tarno(std::optional<platform::ProcessId> parent, Log& log)
{
    if (!parent) {
        log.line("Cannot tell which process started the updater; going on.");
        return;
    }
    log.line("Waiting for TARNO (process " + std::to_string(*parent) + ") to end...");
    if (platform::wait_for_exit(*parent, PARENT_TIMEOUT_MS)) {
        log.line("TARNO has ended.");
    } else {
        log.line("TARNO still runs after " + std::to_string(PARENT_TIMEOUT_MS / 1000) +
                 " s; going on.");
    }
}

} // namespace

int run_updater(const std::vector<std::string>& args, std::optional<platform::ProcessId> parent)
{
    if (args.size() != 2 || args[0].empty() || args[1].empty()) {
        platform::console_out() << "Usage: " << UPDATER_EXE
                                << " <extract folder> <program folder>\n";
        return 2;
    }
    Log log;
    // Held until the last line is written.
    std::optional<UpdateLock> lock;
    try {
        std::error_code ec;
        const fs::path extract = fs::absolute(platform::path_from_utf8(args[0]), ec);
        const fs::path program = fs::absolute(platform::path_from_utf8(args[1]), ec);
        if (!fs::is_directory(fs::status(program, ec))) {
            throw std::runtime_error("The program folder " + text(program) + " is no folder");
        }
        // Taken first: a roll-back of an earlier update may replace the running updater's file.
        const std::optional<platform::FileIdentity> running =
            platform::file_identity(platform::executable_dir() / UPDATER_EXE);
        // Before the first line: whatever this run writes, a start of TARNO leaves it alone.
        if (std::optional<UpdateLock> taken = UpdateLock::take(program)) {
            lock.emplace(std::move(*taken));
        }
        log.open(program / UPDATE_LOG);
        log.line("Updating " + text(program) + " from " + text(extract) + ".");
        wait_for_tarno(parent, log);
        if (!lock) {
            throw std::runtime_error("Another update of " + text(program) + " is under way");
        }
        if (const std::optional<Recovery> recovery = recover_interrupted_update(program, *lock)) {
            log.line(recovery_line(*recovery));
            if (recovery->outcome == Recovery::Outcome::Incomplete) {
                throw std::runtime_error("An earlier update is still to be undone");
            }
        }

        const std::optional<fs::path> build = find_build(extract);
        if (!build) {
            throw std::runtime_error("No " + text(tarno_exe_name()) + " in " + text(extract));
        }
        if (fs::equivalent(*build, program, ec)) {
            throw std::runtime_error("The new build in " + text(*build) +
                                     " is the program folder itself");
        }
        log.line("New build: " + text(*build) + ".");
        Installation(*build, program, retired_updater(extract), running, log).run();

        const fs::path tarno = program / tarno_exe_name();
        log.line("Update installed: " + installed_version(tarno, *build));
        try {
            log.line("Starting " + text(tarno) + "...");
            platform::start_detached(tarno, {}, program);
        } catch (const std::exception& e) {
            log.line(std::string("Cannot start the new TARNO: ") + e.what());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        log.line(std::string("Update failed: ") + e.what() + ". Your previous version was kept.");
        return 1;
    }
}

} // namespace tarno
