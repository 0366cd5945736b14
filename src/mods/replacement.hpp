// Installed mod folders that an import replaces whole: set aside first, put back when the import
// fails, deleted when it has succeeded; a journal makes an interrupted run good at the next one.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarno {

class FolderReplacement {
  public:
    explicit FolderReplacement(std::filesystem::path content);

    // Finishes what an interrupted replacement in content left: a folder set aside whose place
    // is empty goes back there (an info line names it); one whose place holds its successor is
    // deleted. Nothing to do without a journal. Throws std::runtime_error when it cannot.
    static void finish_interrupted(const std::filesystem::path& content);

    // Moves the folders of these names out of the listing, after the journal naming them is on
    // the disk. Throws std::runtime_error naming what blocked it; what was moved already goes
    // back first.
    void set_aside(const std::vector<std::string>& names);

    // After a failed import: every folder goes back (an error line for one that cannot).
    void put_back();

    // After a successful import: the folders set aside are deleted (a warning for what cannot
    // be yet), then the journal.
    void commit();

  private:
    void write_journal() const;
    void remove_journal() const;

    std::filesystem::path m_content;
    std::vector<std::pair<std::string, std::string>> m_asides; // (aside name, folder name)
};

} // namespace tarno
