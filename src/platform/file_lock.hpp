// A lock on a file that other processes can test for: held while the file is being written, so
// that another run's clean-up of leftovers passes it by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarno::platform {

class FileLock {
  public:
    // Creates the file when it is missing (empty) and takes its lock. Throws std::runtime_error
    // naming the file and the cause, also when another process holds the lock.
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The lock of an existing file when no other process holds it; absent when one does, or
    // when the file cannot be opened.
    static std::optional<FileLock> try_take(const std::filesystem::path& file);

  private:
    FileLock() = default;
    // A file descriptor, or a HANDLE; -1 when none is held.
    std::intptr_t m_handle = -1;
};

} // namespace tarno::platform
