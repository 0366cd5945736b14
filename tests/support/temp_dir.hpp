#pragma once

#include <filesystem>

namespace tarno::test {

// A fresh folder under the temporary folder, removed when the test passed. When the current
// test failed, the folder stays and its path is printed so that its contents can be inspected.
class ScopedTempDir {
  public:
    ScopedTempDir();
    ~ScopedTempDir();

    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

} // namespace tarno::test
