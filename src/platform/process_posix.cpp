#include "platform/process.hpp"

#include "platform/folders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace tarno::platform {

namespace {

[[noreturn]] void report_and_exit(int fd, int err)
{
    ssize_t ignored = write(fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

std::runtime_error system_error(int err)
{
    return std::runtime_error(std::strerror(err));
}

// The argument vector of execv, pointing into the strings it keeps.
class ArgumentVector {
  public:
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& args)
        : m_texts{std::filesystem::absolute(program).string()}
    {
        m_texts.insert(m_texts.end(), args.begin(), args.end());
        for (auto& text : m_texts) {
            m_pointers.push_back(text.data());
        }
        m_pointers.push_back(nullptr);
    }

    const char* program() const { return m_texts.front().c_str(); }
    char* const* argv() { return m_pointers.data(); }

  private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// Reads the errno that a child wrote before it ended without starting the program; a
// successful exec closes the pipe unseen.
void throw_if_not_started(int fd)
{
    int err = 0;
    ssize_t got;
    do {
        got = read(fd, &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got == static_cast<ssize_t>(sizeof err)) {
        throw system_error(err);
    }
}

void wait_for_child(pid_t child, int* status)
{
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program in a new session; with `detach` through an intermediate child that ends at
// once and is reaped here, so that the program is adopted by init and leaves no zombie behind
// while this process runs.
void spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::optional<std::filesystem::path>& working_dir, bool detach)
{
    // Resolved before the child changes its working folder, so that a relative program path
    // names the file it names here.
    ArgumentVector argv(program, args);
    std::string dir_text = working_dir ? working_dir->string() : std::string();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw system_error(errno);
    }
    std::cout.flush();
    std::fflush(nullptr);

    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        throw system_error(err);
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        if (detach) {
            pid_t grandchild = fork();
            if (grandchild < 0) {
                report_and_exit(fds[1], errno);
            }
            if (grandchild > 0) {
                _exit(0);
            }
        }
        if (!dir_text.empty() && chdir(dir_text.c_str()) != 0) {
            report_and_exit(fds[1], errno);
        }
        execv(argv.program(), argv.argv());
        report_and_exit(fds[1], errno);
    }
    close(fds[1]);
    if (detach) {
        int status = 0;
        wait_for_child(child, &status);
    }
    throw_if_not_started(fds[0]);
}

long remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

} // namespace

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir)
{
    spawn(program, args, working_dir, true);
}

void start_child(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    spawn(program, args, std::nullopt, false);
}

std::optional<ProcessId> parent_process_id()
{
    // A process whose parent has ended is adopted by init: the one that started it is gone.
    const pid_t parent = getppid();
    if (parent <= 1) {
        return std::nullopt;
    }
    return static_cast<ProcessId>(parent);
}

bool wait_for_exit(ProcessId process, int timeout_ms)
{
    const auto pid = static_cast<pid_t>(process);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
#ifdef SYS_pidfd_open
    // A process descriptor turns readable when the process ends, also while it waits,
    // unreaped, for its own parent: kill() would count such a zombie as running.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ESRCH) {
        return true;
    }
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&entry, 1, static_cast<int>(remaining_ms(deadline)));
        } while (ready < 0 && errno == EINTR);
        close(fd);
        return ready > 0;
    }
#endif
    // Without process descriptors: a process that was the parent has ended once this process
    // has another parent; any other is polled.
    const bool was_parent = getppid() == pid;
    for (;;) {
        if ((kill(pid, 0) != 0 && errno == ESRCH) || (was_parent && getppid() != pid)) {
            return true;
        }
        if (remaining_ms(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<CapturedRun> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& args, int timeout_ms)
{
    ArgumentVector argv(program, args);
    int output[2];
    int report[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return std::nullopt;
    }
    std::cout.flush();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(output[1], STDERR_FILENO) < 0) {
            report_and_exit(report[1], errno);
        }
        execv(argv.program(), argv.argv());
        report_and_exit(report[1], errno);
    }
    close(output[1]);
    close(report[1]);
    if (child < 0) {
        close(output[0]);
        close(report[0]);
        return std::nullopt;
    }

    CapturedRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    for (;;) {
        pollfd entry{output[0], POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(remaining_ms(deadline)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ended = true;
            break;
        }
        run.output.append(chunk, static_cast<std::size_t>(got));
    }
    close(output[0]);
    // A program may close its output and run on: it is waited for until the deadline too.
    int status = 0;
    while (ended) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        if (remaining_ms(deadline) == 0) {
            ended = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(child, SIGKILL);
        wait_for_child(child, &status);
    }
    bool started = true;
    try {
        throw_if_not_started(report[0]);
    } catch (const std::runtime_error&) {
        started = false;
    }
    if (!ended || !started || !WIFEXITED(status)) {
        return std::nullopt;
    }
    run.status = WEXITSTATUS(status);
    return run;
}

std::string_view program_suffix()
{
    return "";
}

void make_executable(const std::filesystem::path& file)
{
    if (chmod(file.c_str(), 0755) != 0) {
        throw std::runtime_error("Cannot make " + path_to_utf8(file) +
                                 " executable: " + std::strerror(errno));
    }
}

std::vector<std::string> program_arguments(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void sleep_ms(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void exit_process(int status)
{
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace tarno::platform
