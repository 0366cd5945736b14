#pragma once

// What the tests of the store readers share: a temporary folder that is the working folder too
// (so that a relative path the stores name would lead somewhere), and paths as JSON texts.

#include "platform/folders.hpp"
#include "support/unit_fixture.hpp"

#include <filesystem>
#include <string>

namespace tarno::test {

class StoreFolderTest : public FolderTest {
  protected:
    StoreFolderTest() : m_old_cwd(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_dir.path());
    }
    ~StoreFolderTest() override { std::filesystem::current_path(m_old_cwd); }

  private:
    std::filesystem::path m_old_cwd;
};

// A path as a JSON string literal, quotes included, as the stores write theirs.
inline std::string json_quoted(const std::filesystem::path& path)
{
    std::string text = "\"";
    for (char c : platform::path_to_utf8(path)) {
        if (c == '\\' || c == '"') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

} // namespace tarno::test
