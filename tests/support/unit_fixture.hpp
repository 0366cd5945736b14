#pragma once

// What the unit fixtures share: the ledger's line forms, the captured ledger, settings put in
// force for one test, a temporary folder with the ledger captured, and a locked folder.

#include "config/settings.hpp"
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
#include <utility>

namespace tarno::test {

// The ledger's coloured lines as a terminal receives them, each with its line end. Spelled out
// here rather than built from Ledger's constants, so that a changed colour fails the tests.
inline std::string info_line(const std::string& message)
{
    return "\x1b[96m  " + message + "\x1b[0m\n";
}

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

// How every error line begins, for lines whose cause is the system's own wording.
inline const std::string ERROR_START = "\x1b[91m  ERROR : ";

// The module-wide ledger writes into this object for its lifetime, then to the console again.
class LedgerCapture {
  public:
    LedgerCapture() { ledger.redirect(m_out); }
    ~LedgerCapture() { ledger.redirect(platform::console_out()); }

    LedgerCapture(const LedgerCapture&) = delete;
    LedgerCapture& operator=(const LedgerCapture&) = delete;

    // What the ledger printed since the last call.
    std::string printed()
    {
        std::string text = m_out.str();
        m_out.str("");
        return text;
    }

    // What the ledger printed since the last printed(), left in place.
    std::string text() const { return m_out.str(); }

  private:
    std::ostringstream m_out;
};

// Puts settings in force for the object's lifetime and restores the earlier ones afterwards.
class ScopedSettings {
  public:
    explicit ScopedSettings(Settings value) : m_saved(settings())
    {
        set_settings(std::move(value));
    }
    // The locations of a program folder; endpoints empty, the default trust configuration.
    explicit ScopedSettings(const std::filesystem::path& program_folder)
        : ScopedSettings(program_folder_settings(program_folder))
    {
    }
    ~ScopedSettings() { set_settings(std::move(m_saved)); }

    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

  private:
    Settings m_saved;
};

// A temporary folder and the module-wide ledger captured for the test's lifetime.
class FolderTest : public ::testing::Test {
  protected:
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
    std::string printed() { return m_ledger.printed(); }

    ScopedTempDir m_dir;
    LedgerCapture m_ledger;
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
