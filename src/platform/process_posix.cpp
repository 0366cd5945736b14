#include "platform/process.hpp"

#include "platform/folders.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarno::platform {

namespace {

[[noreturn]] void report_and_exit(int fd, int err)
{
    ssize_t ignored = write(fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

} // namespace

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir)
{
    // Resolved before the child changes its working folder, so that a relative program path
    // names the file it names here.
    std::string program_text = std::filesystem::absolute(program).string();
    std::string dir_text = working_dir ? working_dir->string() : std::string();
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies = args;
    for (auto& arg : arg_copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed chdir or exec through this pipe; a successful exec
    // closes it unseen.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    std::cout.flush();
    std::fflush(nullptr);

    // Double fork: the intermediate child exits at once and is reaped here, so the program
    // is adopted by init and leaves no zombie behind while this process runs.
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::strerror(err));
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0) {
            report_and_exit(fds[1], errno);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        if (!dir_text.empty() && chdir(dir_text.c_str()) != 0) {
            report_and_exit(fds[1], errno);
        }
        execv(program_text.c_str(), argv.data());
        report_and_exit(fds[1], errno);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        throw std::runtime_error(std::strerror(err));
    }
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
