#include "console/progress.hpp"

#include "console/format.hpp"
#include "platform/console.hpp"
#include "platform/zip.hpp"

namespace tarno {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
// A quick extraction shows nothing.
constexpr auto EXTRACTION_DELAY = std::chrono::milliseconds(1000);
// Back to the line's start, then clear to its end.
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

} // namespace

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds)
{
    std::string text = "  " + format_size(received);
    if (total && *total > 0) {
        const std::uint64_t shown = std::min(received, *total);
        text += " / " + format_size(*total) + "  " + std::to_string(shown * 100 / *total) + " %";
    }
    if (seconds > 0) {
        const double rate = static_cast<double>(received) / seconds;
        text += "  " + format_size(static_cast<std::uint64_t>(rate)) + "/s";
    }
    return text;
}

std::string extraction_text(std::size_t done, std::size_t total)
{
    return "  Extracting " + format_count(done) + " / " + format_count(total) + " files";
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::chrono::milliseconds delay)
    : m_out(out), m_enabled(enabled), m_delay(delay), m_start(Clock::now()), m_last_draw(m_start)
{
}

ProgressLine::~ProgressLine()
{
    erase();
}

bool ProgressLine::due(double& seconds)
{
    if (!m_enabled) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (now - m_last_draw < REDRAW_INTERVAL || now - m_start < m_delay) {
        return false;
    }
    m_last_draw = now;
    seconds = std::chrono::duration<double>(now - m_start).count();
    return true;
}

void ProgressLine::draw(const std::string& text)
{
    m_out << ERASE_LINE << text << std::flush;
    m_shown = true;
}

void ProgressLine::update(std::uint64_t received, std::optional<std::uint64_t> total)
{
    double seconds = 0;
    if (due(seconds)) {
        draw(progress_text(received, total, seconds));
    }
}

void ProgressLine::update_files(std::size_t done, std::size_t total)
{
    double seconds = 0;
    if (due(seconds)) {
        draw(extraction_text(done, total));
    }
}

void ProgressLine::erase()
{
    if (m_shown) {
        m_out << ERASE_LINE << std::flush;
        m_shown = false;
    }
}

ExtractionProgress::ExtractionProgress(platform::ZipArchive& archive)
    : m_archive(archive),
      m_line(platform::console_out(), platform::output_is_terminal(), EXTRACTION_DELAY)
{
    m_archive.set_progress(
        [this](std::size_t done, std::size_t total) { m_line.update_files(done, total); });
}

ExtractionProgress::~ExtractionProgress()
{
    m_archive.set_progress({});
    m_line.erase();
}

} // namespace tarno
