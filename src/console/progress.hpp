// The progress line redrawn in place on a terminal during downloads and extractions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tarno::platform {
class ZipArchive;
}

namespace tarno {

// The text of a download's progress line: "  12.3 MiB / 45.6 MiB  27 %  8.1 MiB/s", without
// the total and the percentage when the length is unknown, without the rate before any time
// has passed.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds);

// The text of an extraction's progress line: "  Extracting 1,234 / 5,000 files".
std::string extraction_text(std::size_t done, std::size_t total);

// One line redrawn in place while a download or an extraction runs, at most ten times a second,
// first drawn once `delay` has passed, and erased when the work ends. Not a status line: it is
// written only when enabled (standard output is a terminal), so pipes and files see nothing of
// it.
class ProgressLine {
  public:
    ProgressLine(std::ostream& out, bool enabled,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(std::uint64_t received, std::optional<std::uint64_t> total);
    void update_files(std::size_t done, std::size_t total);

    // Removes the line, so that the next line starts where it stood.
    void erase();

  private:
    using Clock = std::chrono::steady_clock;

    // Whether a drawing is due now; seconds is the time since the start.
    bool due(double& seconds);
    void draw(const std::string& text);

    std::ostream& m_out;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::milliseconds m_delay;
    Clock::time_point m_start;
    Clock::time_point m_last_draw;
};

// While it lives, an archive's extraction draws its progress line on a terminal, once it has
// taken longer than a second.
class ExtractionProgress {
  public:
    explicit ExtractionProgress(platform::ZipArchive& archive);
    ~ExtractionProgress();
    ExtractionProgress(const ExtractionProgress&) = delete;
    ExtractionProgress& operator=(const ExtractionProgress&) = delete;

  private:
    platform::ZipArchive& m_archive;
    ProgressLine m_line;
};

} // namespace tarno
