#include "updater/updater.hpp"

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <ctime>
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

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    return stamp;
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
        m_bytes += platform::with_line_ends(utc_now() + "  " + message + "\n",
                                            platform::native_line_end());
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

// One file of the build on its way into the program folder.
struct Replacement {
    fs::path relative;
    fs::path target;
    fs::path staged;
    std::optional<fs::path> old_copy; // where the old file went, once moved aside
    bool placed = false;
};

// Replaces the program folder's files with the build's, all or nothing: every new file is first
// copied beside its target; then each old file is moved aside and the new one renamed into
// place. A failure puts every old file back and removes what the update added.
class Installation {
  public:
    Installation(fs::path build, fs::path program, fs::path retired, Log& log)
        : m_build(std::move(build)), m_program(std::move(program)), m_retired(std::move(retired)),
          m_log(log)
    {
    }

    void run()
    {
        try {
            prepare();
            swap();
        } catch (...) {
            roll_back();
            throw;
        }
        finish();
    }

  private:
    void prepare()
    {
        std::vector<Entry> entries;
        collect(m_build, {}, entries);
        for (const Entry& entry : entries) {
            const fs::path top = *entry.relative.begin();
            const auto kept =
                std::find_if(KEPT_NAMES.begin(), KEPT_NAMES.end(),
                             [&](std::string_view name) { return same_name(top, name); });
            if (kept != KEPT_NAMES.end()) {
                if (entry.relative == top) {
                    m_log.line("Kept the program folder's " + std::string(*kept) +
                               "; the build's is not installed.");
                }
                continue;
            }
            if (entry.folder) {
                make_folder(entry.relative);
            } else {
                stage(entry.relative);
            }
        }
        const std::size_t count = m_replacements.size();
        m_log.line("Copied " + std::to_string(count) + (count == 1 ? " new file" : " new files") +
                   " beside " + (count == 1 ? "its target." : "their targets."));
    }

    void make_folder(const fs::path& relative)
    {
        const fs::path target = m_program / relative;
        const fs::file_status status = status_of(target);
        if (fs::is_directory(status)) {
            return;
        }
        if (fs::exists(status)) {
            // Never a link: what is written below it must stay in the program folder.
            throw std::runtime_error("Cannot install the folder " + text(target) +
                                     ": something else is in its place");
        }
        std::error_code ec;
        fs::create_directory(target, ec);
        if (ec) {
            throw failure("create the folder", target, ec);
        }
        m_created.push_back(target);
    }

    void stage(const fs::path& relative)
    {
        Replacement replacement;
        replacement.relative = relative;
        replacement.target = m_program / relative;
        replacement.staged = with_suffix(replacement.target, STAGED_SUFFIX);
        // Listed first, so that a copy that fails half-way is removed as well.
        m_replacements.push_back(replacement);
        platform::write_file_atomic(replacement.staged, platform::read_file(m_build / relative));
        // The archive keeps no modes.
        if (is_program(relative)) {
            platform::make_executable(replacement.staged);
        }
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
        m_backup = backup_folder();
        for (Replacement& replacement : m_replacements) {
            const fs::file_status status = status_of(replacement.target);
            if (fs::is_directory(status)) {
                throw std::runtime_error("Cannot replace the folder " + text(replacement.target) +
                                         " with a file");
            }
            if (fs::exists(status)) {
                move_aside(replacement);
            }
            platform::replace_file(replacement.staged, replacement.target);
            replacement.placed = true;
            m_log.line((replacement.old_copy ? "Replaced " : "Added ") +
                       text(replacement.relative));
        }
    }

    void move_aside(Replacement& replacement)
    {
        // The running updater's own file may be renamed but not deleted on Windows: it goes to
        // the extract folder, which TARNO clears before the next update, when that is on the
        // same volume.
        if (same_name(replacement.relative, UPDATER_EXE) && !m_retired.empty()) {
            std::error_code ec;
            fs::rename(replacement.target, m_retired, ec);
            if (!ec) {
                replacement.old_copy = m_retired;
                return;
            }
        }
        const fs::path old_copy = *m_backup / replacement.relative;
        std::error_code ec;
        fs::create_directories(old_copy.parent_path(), ec);
        if (ec) {
            throw failure("create the folder", old_copy.parent_path(), ec);
        }
        fs::rename(replacement.target, old_copy, ec);
        if (ec) {
            throw failure("move aside", replacement.target, ec);
        }
        replacement.old_copy = old_copy;
    }

    void roll_back()
    {
        bool restored = true;
        for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it) {
            std::error_code ec;
            if (it->placed) {
                fs::remove(it->target, ec);
            }
            if (!ec && it->old_copy) {
                fs::rename(*it->old_copy, it->target, ec);
            }
            if (ec) {
                restored = false;
                m_log.line("Cannot put back " + text(it->target) + ": " + ec.message());
            }
            fs::remove(it->staged, ec);
        }
        for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec);
        }
        if (m_backup && restored) {
            remove_backup();
        } else if (m_backup) {
            m_log.line("The old files not put back are in " + text(*m_backup) + ".");
        }
    }

    void finish()
    {
        remove_backup();
        std::error_code ec;
        // Still running on Windows, where it stays in the extract folder.
        fs::remove(m_retired, ec);
    }

    void remove_backup()
    {
        try {
            platform::remove_tree(*m_backup);
        } catch (const std::exception& e) {
            m_log.line(e.what());
        }
    }

    fs::path m_build;
    fs::path m_program;
    fs::path m_retired;
    Log& m_log;
    std::vector<Replacement> m_replacements;
    std::vector<fs::path> m_created;
    std::optional<fs::path> m_backup;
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
    try {
        std::error_code ec;
        const fs::path extract = fs::absolute(platform::path_from_utf8(args[0]), ec);
        const fs::path program = fs::absolute(platform::path_from_utf8(args[1]), ec);
        if (!fs::is_directory(fs::status(program, ec))) {
            throw std::runtime_error("The program folder " + text(program) + " is no folder");
        }
        log.open(program / UPDATE_LOG);
        log.line("Updating " + text(program) + " from " + text(extract) + ".");
        wait_for_tarno(parent, log);

        const std::optional<fs::path> build = find_build(extract);
        if (!build) {
            throw std::runtime_error("No " + text(tarno_exe_name()) + " in " + text(extract));
        }
        if (fs::equivalent(*build, program, ec)) {
            throw std::runtime_error("The new build in " + text(*build) +
                                     " is the program folder itself");
        }
        log.line("New build: " + text(*build) + ".");
        Installation(*build, program, retired_updater(extract), log).run();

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
