// The file operations that multi-step file work (an installation and its roll-back) runs over:
// one interface, so that tests put a double in place of the system and fail any call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarno::platform {

// Each operation throws std::runtime_error holding the system's reason alone (the caller names
// the path in its message), a FileInUseError when another program holds the file; the real
// ones never follow a link in the last part of a path.
class FileOperations {
  public:
    virtual ~FileOperations() = default;

    // Renames from to to on the same disk: a file over the one there, a folder or link to a
    // name that is free.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Gives the file a second name: a hard link where the file system has them, else a copy.
    virtual void hard_link(const std::filesystem::path& file,
                           const std::filesystem::path& second) = 0;

    // Deletes a file, a link itself or a folder with everything in it (remove_tree; its reason
    // names the entry inside that could not go).
    virtual void remove(const std::filesystem::path& path) = 0;

    // Replaces the file's whole content atomically and durably (write_file_atomic).
    virtual void write_file(const std::filesystem::path& file, std::string_view bytes) = 0;

    // Flushes written files' bytes, and what the file system records of them, to the disk: all
    // of them when it returns (on Linux in one commit of the file system). Its reason names
    // the file that failed.
    virtual void flush_files(const std::vector<std::filesystem::path>& files) = 0;

    // Flushes a folder's entries (the renames into it) to the disk, where the system can.
    virtual void flush_folder(const std::filesystem::path& folder) = 0;

    // The bytes free to this user on the folder's disk; absent when the disk cannot tell.
    virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) = 0;
};

// The operations of the system itself. For the tests of a whole program run, the environment
// may name one of them by its number, counted from 1 over the process's calls: at
// TARNO_TEST_FAIL_AT=N the N-th call fails, at TARNO_TEST_KILL_AT=N the process ends there at
// once, as a power cut or a killed process would leave the disk.
FileOperations& system_file_operations();

} // namespace tarno::platform
