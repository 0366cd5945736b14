#include "console/ledger.hpp"

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace tarno {

namespace {

std::size_t code_points(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

} // namespace

Ledger ledger{platform::console_out()};

std::string quoted_item(std::string_view item)
{
    // The short escapes first; the replacement spells the other control characters, C1 and
    // invalid UTF-8.
    std::string result = "'";
    for (char ch : item) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\'':
            result += "\\'";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            result += ch;
        }
    }
    result += "'";
    return platform::replace_control_characters(result);
}

std::string bracket_form(const std::vector<std::string>& items)
{
    std::string result = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result += ", ";
        }
        result += quoted_item(items[i]);
    }
    result += "]";
    return result;
}

Ledger::Ledger(std::ostream& out, int width) : m_out(&out), m_width(width)
{
    for (int i = 0; i < m_width; ++i) {
        m_line += "\u2500";
    }
}

void Ledger::emit(std::string_view text)
{
    *m_out << text << '\n';
}

// Every text a caller passes may hold what a server or an archive sent: it reaches the
// terminal with its control characters replaced, never raw.
std::string Ledger::shown(std::string_view text)
{
    return platform::replace_control_characters(text);
}

void Ledger::header(std::string_view title)
{
    emit(style(CYAN) + m_line);
    emit(style(BOLD) + style(CYAN) + "  " + shown(title) + style(RESET));
    emit(style(CYAN) + m_line + style(RESET));
}

void Ledger::heading(std::string_view title)
{
    emit("");
    emit(style(BOLD) + style(YELLOW) + shown(title) + style(RESET));
}

void Ledger::block(const BlockEntries& entries)
{
    if (entries.empty()) {
        emit("  (none)");
        return;
    }
    std::vector<std::string> keys;
    std::size_t width = 0;
    for (const auto& entry : entries) {
        keys.push_back(shown(entry.first));
        width = std::max(width, code_points(keys.back()));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BlockValue& value = entries[i].second;
        std::string row = "  " + keys[i] + std::string(width - code_points(keys[i]), ' ') + " : ";
        if (const auto* text = std::get_if<std::string>(&value)) {
            // A text value shows its line ends and tabs (a metadata value may span lines).
            row += platform::replace_control_characters(*text, platform::Layout::Keep);
        } else {
            row += bracket_form(std::get<std::vector<std::string>>(value));
        }
        emit(row);
    }
}

void Ledger::info(std::string_view message)
{
    emit(style(CYAN) + "  " + shown(message) + style(RESET));
}

void Ledger::info_lines(const std::vector<std::string>& lines)
{
    std::string message;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        message += (i > 0 ? "\n" : "") + shown(lines[i]);
    }
    emit(style(CYAN) + "  " + message + style(RESET));
}

void Ledger::success(std::string_view message)
{
    emit(style(GREEN) + "  OK    : " + shown(message) + style(RESET));
}

void Ledger::error(std::string_view message)
{
    ++m_errors;
    emit(style(RED) + "  ERROR : " + shown(message) + style(RESET));
}

void Ledger::warning(std::string_view message)
{
    emit(style(YELLOW) + "  WARN  : " + shown(message) + style(RESET));
}

std::string Ledger::style(std::string_view sequence) const
{
    return m_colour ? std::string(sequence) : std::string();
}

} // namespace tarno
