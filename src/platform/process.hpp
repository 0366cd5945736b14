// Processes: detached and child starts, parent ids, waiting, arguments, exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {

using ProcessId = std::int64_t;

// Starts a program without waiting for it: standard streams inherited, no handle kept, the
// child outliving this process. Without a working folder the child starts in the current one.
// Throws std::runtime_error with the system's description when the program cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir);

// As start_detached, but the program starts as this process's own child, so that it can tell
// this process as its parent (parent_process_id) and wait for it to end. Meant for a hand-off
// just before this process ends: on POSIX a child that ends first stays a zombie until then.
void start_child(const std::filesystem::path& program, const std::vector<std::string>& args);

// The id of the process that started this one; absent when the system cannot tell it (on POSIX
// also when that process has ended already and this one was adopted by init).
std::optional<ProcessId> parent_process_id();

// Waits until the process has ended, at most timeout_ms milliseconds. True when it has ended
// or no such process exists; false when it still runs at the time-out.
bool wait_for_exit(ProcessId process, int timeout_ms);

// What a program printed on its standard output (its standard error included) and its exit
// status, when it ended of itself.
struct CapturedRun {
    int status = 0;
    std::string output;
};

// Runs a program with standard input from nowhere and waits at most timeout_ms milliseconds for
// it to end; a program still running then is ended. Absent when it could not be started or did
// not end in time.
std::optional<CapturedRun> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& args, int timeout_ms);

// How the names of programs end here: ".exe" on Windows, nothing elsewhere.
std::string_view program_suffix();

// Lets everyone run the file (mode 0755 on POSIX; Windows needs nothing). Throws
// std::runtime_error with the system's description.
void make_executable(const std::filesystem::path& file);

// The process's own arguments after the program's name, as UTF-8 (on Windows read again from
// the UTF-16 command line: the narrow argv there is in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

void sleep_ms(int milliseconds);

// Flushes standard output and ends the process with the given status.
[[noreturn]] void exit_process(int status);

} // namespace tarno::platform
