#include "console/progress.hpp"

#include "platform/zip.hpp"

namespace tarno {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
// Back to the line's start, then clear to its end.
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

} // namespace

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds)
{
    std::string text = "  " + platform::format_size(received);
    if (total && *total > 0) {
        const std::uint64_t shown = std::min(received, *total);
        text += " / " + platform::format_size(*total) + "  " +
                std::to_string(shown * 100 / *total) + " %";
    }
    if (seconds > 0) {
        const double rate = static_cast<double>(received) / seconds;
        text += "  " + platform::format_size(static_cast<std::uint64_t>(rate)) + "/s";
    }
    return text;
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled)
    : m_out(out), m_enabled(enabled), m_start(Clock::now()), m_last_draw(m_start)
{
}

ProgressLine::~ProgressLine()
{
    erase();
}

void ProgressLine::update(std::uint64_t received, std::optional<std::uint64_t> total)
{
    if (!m_enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - m_last_draw < REDRAW_INTERVAL) {
        return;
    }
    m_last_draw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    m_out << ERASE_LINE << progress_text(received, total, seconds) << std::flush;
    m_shown = true;
}

void ProgressLine::erase()
{
    if (m_shown) {
        m_out << ERASE_LINE << std::flush;
        m_shown = false;
    }
}

} // namespace tarno
