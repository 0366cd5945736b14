#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarno::platform {

// The data is not a ZIP archive at all (no central directory could be found).
class NotZipError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An entry's name made safe to join below a target folder, with the same result on every
// platform: backslashes read as separators; leading separators and drive letters dropped; in
// each part the characters Windows forbids (: < > | " ? * and control characters) replaced
// with "_" and trailing dots and blanks dropped; parts left empty (also "." and "..") dropped;
// device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case and with any extension)
// prefixed with "_". The parts are joined with "/"; empty when nothing is left.
std::string clean_entry_path(const std::string& name);

class ZipArchive {
  public:
    // Throw NotZipError when the data is no archive, std::runtime_error for other failures.
    static ZipArchive open_file(const std::filesystem::path& path);
    static ZipArchive open_memory(std::string data);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Entry names as stored, in central-directory order.
    std::vector<std::string> entry_names() const;

    // Writes every entry below target (created when missing), overwriting existing files and
    // never writing outside it or creating links. Throws std::runtime_error on the first failure;
    // entries written before it stay.
    void extract_all(const std::filesystem::path& target) const;

  private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarno::platform
