// Downloads with a progress line, into a temporary file removed afterwards, even on Ctrl+C.
#pragma once

#include "platform/interrupt.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// A new file name in the platform's temporary folder for one download, removed with what it
// holds when this goes out of scope. While it lives, Ctrl+C removes the file before the process
// ends.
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
};

struct DownloadResult {
    long status = 0;
    // The SHA-256 of the body as 64 lower-case hexadecimal digits; empty unless asked for.
    std::string sha256;
};

// GETs url into file while it arrives, with the progress line on a terminal. Throws
// std::runtime_error with the transfer's own description when no complete response arrives;
// Ctrl+C removes the file and ends the process.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& file,
                                const std::vector<std::string>& headers, bool with_sha256);

} // namespace tarno
