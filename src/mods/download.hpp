// Downloads with a progress line, into a temporary file removed afterwards, even on Ctrl+C.
#pragma once

#include "platform/file_lock.hpp"
#include "platform/interrupt.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// A new file name in the platform's temporary folder for one download, removed with what it
// holds when this goes out of scope. While it lives, Ctrl+C stops the download (see
// download_to_file) instead of ending the process at once.
class TemporaryDownload {
  public:
    TemporaryDownload();
    ~TemporaryDownload();
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    platform::InterruptScope m_interrupts;
    std::filesystem::path m_path;
    // Held while the file lives, so that another run's start-up leaves it alone.
    platform::FileLock m_lock;
};

// Removes the download files that killed runs left in the temporary folder: those whose lock no
// process holds. Only housekeeping: what cannot be listed or removed stays, without a line.
void remove_download_leftovers();

struct DownloadResult {
    long status = 0;
    // The SHA-256 of the body as 64 lower-case hexadecimal digits; empty unless asked for.
    std::string sha256;
};

// GETs url into file while it arrives, with the progress line on a terminal. Throws
// std::runtime_error with the transfer's own description when no complete response arrives.
// Ctrl+C (during this download, or earlier while a TemporaryDownload lived) removes the file and
// throws platform::Interrupted.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file,
                                const std::vector<std::string>& headers, bool with_sha256);

} // namespace tarno
