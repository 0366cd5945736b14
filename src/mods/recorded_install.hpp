// Installations into "Content" that the install record keeps: the files an archive replaces
// and the files its previous version leaves behind move into the backup before the new ones
// move in, the owners of replaced files are named, and the record ends the installation.
#pragma once

#include "mods/record.hpp"
#include "platform/file_operations.hpp"
#include "platform/zip.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Throws std::runtime_error when an entry would write into TARNO's own folders of content: its
// first part, after cleaning and in any letter case, is ".tarno" or a work folder's name, or
// names the same folder as one of them (a short name on Windows). Nothing is written then.
void refuse_own_folders(const std::vector<platform::ZipEntry>& plan,
                        const std::filesystem::path& content);

// The record of content, with what an interrupted run left unfinished brought to an end first:
// an installation that had not ended is rolled back (one info line naming its top-level
// names), a removal's remaining
// steps are made.
InstallRecord open_record(const std::filesystem::path& content,
                          platform::FileOperations& files = platform::system_file_operations());

// What the record keeps of the archive, asked for once the extraction is done (so that the
// archive's own hash can be read meanwhile).
using Identify = std::function<InstallationInfo()>;

// open_record for an action that touches content, when content holds a record: what an
// interrupted run left is brought to an end before anything else. A record that cannot be read
// is reported as an error line; the action goes on.
void recover_install_record(const std::filesystem::path& content);

// Makes the steps the record holds (a removal's, see InstallRecord::apply), each when it is still
// to be made, then forgets them; a step that fails is named in a warning and left.
void finish_record_steps(InstallRecord& record, const std::filesystem::path& content,
                         platform::FileOperations& files = platform::system_file_operations());

// Installs every entry of the archive below content all or nothing, as install_into does, and
// records the installation: the files it wrote with their sizes and SHA-256 (computed while
// extracting), and what it moved into Content/.tarno/backup/<installation>: every file it
// replaces, and for an archive that holds "<folder>/mod.toml" the files of that folder that
// earlier installations wrote and it lacks. After the installation has ended it shows one
// warning for each earlier owner whose files it replaced (another archive's, or the game's core
// folder's) and the info lines about stale files and old backups deleted. Throws as install_into
// does; on failure "Content" and the record are as before.
platform::ExtractResult
install_recorded(const platform::ZipArchive& archive, const std::filesystem::path& content,
                 std::string_view work_prefix, const Identify& identify,
                 platform::FileOperations& files = platform::system_file_operations());

// While one lives on this thread, the installations into one game's "Content" share one open
// install record: open_record at the first of them, closed when the session ends; each would
// otherwise open the record, look for interrupted work, and close (and checkpoint) it again.
class RecordSession {
  public:
    RecordSession();
    ~RecordSession();
    RecordSession(const RecordSession&) = delete;
    RecordSession& operator=(const RecordSession&) = delete;

    // The session's record when it is content's (opened now if need be); null when another
    // game's is open.
    InstallRecord* record_of(const std::filesystem::path& content, platform::FileOperations& files);

    // The innermost session of this thread, if any.
    static RecordSession* current();

  private:
    std::filesystem::path m_content;
    std::optional<InstallRecord> m_record;
    RecordSession* m_outer;
};

// The warning for files of one earlier owner that an archive replaces: the count, at most three
// of the paths, then "..." when there are more.
std::string conflict_line(const std::string& archive, const std::string& owner,
                          const std::vector<std::string>& paths);

// Text from an archive or a server as a line shows it: control characters replaced, long
// texts cut.
std::string shown_text(std::string_view text);

} // namespace tarno
