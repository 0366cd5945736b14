#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarno::test {

// The built stand-in program (support/recorder.cpp).
std::filesystem::path recorder_program();

// Copies the stand-in program to `path` (its folder created when missing), ready to start.
void install_stand_in(const std::filesystem::path& path);

// One run of a stand-in program: the working folder it reported and its arguments.
struct Invocation {
    std::string cwd;
    std::vector<std::string> args;

    bool operator==(const Invocation&) const = default;
};

// The complete runs recorded by the stand-in installed at `program`, oldest first.
std::vector<Invocation> read_record(const std::filesystem::path& program);

// read_record() once it holds at least `count` runs or after `timeout_ms` (the stand-ins are
// started detached), whichever comes first.
std::vector<Invocation> wait_for_record(const std::filesystem::path& program, std::size_t count = 1,
                                        int timeout_ms = 5000);

} // namespace tarno::test
