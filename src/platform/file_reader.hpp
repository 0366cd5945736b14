// Positioned reads of one file, for readers that take large pieces of it from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tarno::platform {

// A file opened for reading for as long as the object lives. Reads name their offset, so that
// several threads may read through one object at once.
class FileReader {
  public:
    // Throws std::runtime_error naming the file and the cause, also when it is no plain file.
    explicit FileReader(const std::filesystem::path& path);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // The file's size when it was opened.
    std::uint64_t size() const { return m_size; }

    // Reads up to length bytes at offset into buffer; fewer only at the end of the file.
    // Throws std::runtime_error naming the file and the cause.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t length) const;

  private:
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
    // A file descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t m_handle = -1;
};

} // namespace tarno::platform
