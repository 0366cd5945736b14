#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno::platform {

// Starts a program without waiting for it: standard streams inherited, no handle kept, the
// child outliving this process. Without a working folder the child starts in the current one.
// Throws std::runtime_error with the system's description when the program cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir);

void sleep_ms(int milliseconds);

// Flushes standard output and ends the process with the given status.
[[noreturn]] void exit_process(int status);

} // namespace tarno::platform
