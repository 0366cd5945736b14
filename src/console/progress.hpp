#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tarno {

// The text of a download's progress line: "  12.3 MiB / 45.6 MiB  27 %  8.1 MiB/s", without
// the total and the percentage when the length is unknown, without the rate before any time
// has passed.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds);

// One line redrawn in place while a download runs, at most ten times a second, and erased when
// the download ends. Not a status line: it is written only when enabled (standard output is a
// terminal), so pipes and files see nothing of it.
class ProgressLine {
  public:
    ProgressLine(std::ostream& out, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(std::uint64_t received, std::optional<std::uint64_t> total);

    // Removes the line, so that the next line starts where it stood.
    void erase();

  private:
    using Clock = std::chrono::steady_clock;

    std::ostream& m_out;
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_start;
    Clock::time_point m_last_draw;
};

} // namespace tarno
