#pragma once

#include "console/ledger.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

namespace tarno::test {

inline std::string ok_line(const std::string& message)
{
    return "\x1b[92m  OK    : " + message + "\x1b[0m\n";
}

inline std::string error_line(const std::string& message)
{
    return "\x1b[91m  ERROR : " + message + "\x1b[0m\n";
}

inline std::string warning_line(const std::string& message)
{
    return "\x1b[93m  WARN  : " + message + "\x1b[0m\n";
}

// A temporary folder and the module-wide ledger captured for the test's lifetime.
class ModsTest : public ::testing::Test {
  protected:
    ModsTest() { ledger.redirect(m_out); }
    ~ModsTest() override { ledger.redirect(platform::console_out()); }

    // The platform's own separators, as the code under test builds its paths.
    std::filesystem::path path(const std::string& relative) const
    {
        return (m_dir.path() / relative).make_preferred();
    }

    std::filesystem::path write(const std::string& relative, const std::string& bytes) const
    {
        const auto file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        platform::write_file(file, bytes);
        return file;
    }

    std::string read(const std::string& relative) const
    {
        return platform::read_file(path(relative));
    }

    // What the ledger printed since the last call.
    std::string printed()
    {
        std::string text = m_out.str();
        m_out.str("");
        return text;
    }

    ScopedTempDir m_dir;
    std::ostringstream m_out;
};

// Locks a folder for the object's lifetime: Unlisted takes every permission, ReadOnly keeps
// reading and entering. enforced() tells whether this process is actually refused (it is not
// when it runs with administrator rights); tests skip themselves when it is not.
class LockedFolder {
  public:
    enum class Lock { Unlisted, ReadOnly };

    LockedFolder(std::filesystem::path folder, Lock lock) : m_folder(std::move(folder))
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (lock == Lock::Unlisted) {
            fs::permissions(m_folder, fs::perms::none);
            fs::directory_iterator probe(m_folder, ec);
        } else {
            fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec);
            const auto probe = m_folder / "write-probe";
            const bool created = fs::create_directory(probe, ec);
            if (created) {
                fs::remove(probe, ec);
            }
            m_enforced = !created;
            return;
        }
        m_enforced = static_cast<bool>(ec);
    }
    ~LockedFolder() { std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all); }

    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool enforced() const { return m_enforced; }

  private:
    std::filesystem::path m_folder;
    bool m_enforced = false;
};

} // namespace tarno::test
