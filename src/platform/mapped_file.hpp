// A file mapped read-only into memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

namespace tarno::platform {

// A file's bytes mapped read-only into memory for as long as the object lives, so that a
// reader takes them without a system call per read.
class MappedFile {
  public:
    // Maps the whole file; an empty file gives no bytes. Throws std::runtime_error naming the
    // file and the cause.
    explicit MappedFile(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    MappedFile& operator=(MappedFile&& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~MappedFile();

    std::string_view bytes() const { return {m_data, m_size}; }

  private:
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace tarno::platform
