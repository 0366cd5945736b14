// The journal of an update's swap: what the updater is about to rename in the program folder,
// written and flushed before the first rename, so that a run killed half-way is rolled back (or,
// when every new file is in place, forward) by the next run of the updater or by TARNO's
// start-up. Depends on the platform layer alone: both programs build it.
#pragma once

#include "platform/file_lock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Where the updater writes what it did, in the program folder.
inline constexpr std::string_view UPDATE_LOG = "update.log";
// The journal of a swap under way, in the program folder; gone once the swap has ended.
inline constexpr std::string_view UPDATE_JOURNAL = "update-journal.txt";
// Locked by the one process that swaps or recovers the program folder's files.
inline constexpr std::string_view UPDATE_LOCK = "update.lock";

// The program folder's update lock: held by the updater for its whole run, and by TARNO's
// start-up while it recovers, so that a TARNO started while the updater swaps leaves the files
// alone. The lock file goes with the lock once no journal is left.
class UpdateLock {
  public:
    // The lock when no other process holds it; absent when one does. Throws
    // std::runtime_error when the lock file cannot be made.
    static std::optional<UpdateLock> take(const std::filesystem::path& program);
    ~UpdateLock();
    UpdateLock(UpdateLock&&) noexcept = default;
    UpdateLock& operator=(UpdateLock&&) = delete;

  private:
    UpdateLock(std::filesystem::path program, platform::FileLock lock);
    std::filesystem::path m_program;
    std::optional<platform::FileLock> m_lock;
};

// One line of update.log for message: its time (UTC), two blanks, the message and the
// platform's line end.
std::string update_log_line(const std::string& message);

// Appends one line to the program folder's update.log, replacing the file atomically. Throws
// std::runtime_error naming the cause.
void append_update_log(const std::filesystem::path& program, const std::string& message);

// One step of a swap, as the journal holds it.
// Replace keeps a copy of the old file and renames the new one over it, so that the target is
// never missing; Move renames the old file aside first (the running updater, which Windows lets
// be renamed but not replaced).
struct SwapStep {
    enum class Kind { Folder, Add, Replace, Move };
    Kind kind = Kind::Add;
    std::filesystem::path target;   // the file (or created folder) in the program folder
    std::filesystem::path staged;   // the new file beside its target
    std::filesystem::path old_copy; // Replace, Move: the old file while the new one moves in
};

struct SwapJournal {
    std::filesystem::path backup; // the folder of the old copies, made by the swap
    std::vector<SwapStep> steps;
    // Every new file is staged beside its target; from here on files are renamed.
    bool staged = false;
    // The swap is being undone: every later run goes on backwards.
    bool rolling_back = false;
};

// The journal's file for a program folder.
std::filesystem::path journal_path(const std::filesystem::path& program);

// Writes the journal, atomically and flushed. Throws std::runtime_error naming the cause.
void write_journal(const std::filesystem::path& program, const SwapJournal& journal);

// How an unfinished swap ended.
struct Recovery {
    enum class Outcome { RolledBack, RolledForward, Incomplete };
    Outcome outcome = Outcome::RolledBack;
    // Incomplete: what could not be put back, one line each; the journal stays for the next run.
    std::vector<std::string> problems;
    std::filesystem::path backup;
};

// Ends the swap that the journal describes as far as the files allow: forward when the
// journal says every new file was staged, none is left beside its target and no roll-back has
// begun (the old copies go), back otherwise (the journal is marked first; every old file is
// renamed into place, what the swap added goes). Staged files, the backup folder and the journal
// are removed, except where a file could not be put back: then no copy of an old file is
// deleted and the journal stays. Each step checks what is there, so a run killed during
// recovery is recovered again from the same journal.
Recovery finish_swap(const std::filesystem::path& program, SwapJournal journal);

// When the program folder holds a journal: finishes that swap (finish_swap); absent when there
// is no journal. The caller holds the update lock. Throws std::runtime_error when the journal
// cannot be read.
std::optional<Recovery> recover_interrupted_update(const std::filesystem::path& program,
                                                   const UpdateLock& lock);

// TARNO's start-up: when the program folder holds a journal, or the lock file of a killed run,
// takes the update lock and recovers (recover_interrupted_update); absent when there was nothing
// to recover or an updater is at work.
std::optional<Recovery> recover_at_start_up(const std::filesystem::path& program);

// The one line that tells the player how an interrupted update ended.
std::string recovery_line(const Recovery& recovery);

} // namespace tarno
