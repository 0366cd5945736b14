/*
 * Parses Valve's text format of keys, values and nested blocks into a tree of VdfEntry.
 * Reader::next cuts the text into tokens, and read_entries builds entries from them, calling
 * itself for each block. All levels share one read position, so an outer block resumes exactly
 * where the inner one ended. Broken input throws std::runtime_error and gives no partial result.
 */
#include "paths/vdf.hpp"

#include "platform/text.hpp"

#include <cstddef>
#include <stdexcept>

namespace tarno {

namespace {

// Deeper files are refused rather than read with a recursion of unbounded depth.
constexpr int MAX_DEPTH = 64;

// A quoted "{" arrives as Text, so kind, not text, tells it from a real brace.
struct Token {
    enum class Kind { Text, Open, Close, End } kind;
    std::string text;
};

// Listed by hand so that the locale plays no part and the non-ASCII bytes of UTF-8 never count as
// space.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text)
    {
        if (m_text.starts_with(platform::UTF8_BOM)) {
            // Left in place, the three bytes of the mark would form a token of their own before a
            // quoted first key, and every key and value after it would be paired wrongly.
            m_pos = 3;
        }
    }

    // Reads up to the end of the current block and leaves the position just after its "}". Depth 0
    // is the top level, which may end only with the text; deeper levels may end only with "}".
    std::vector<VdfEntry> read_entries(int depth)
    {
        // 64 nested blocks are still read; opening the 65th throws.
        if (depth > MAX_DEPTH) {
            throw std::runtime_error("blocks nested too deeply");
        }
        std::vector<VdfEntry> entries;
        while (true) {
            Token key = next();
            if (key.kind == Token::Kind::End) {
                if (depth > 0) {
                    throw std::runtime_error("block not closed");
                }
                return entries;
            }
            if (key.kind == Token::Kind::Close) {
                if (depth == 0) {
                    throw std::runtime_error("\"}\" without a block");
                }
                return entries;
            }
            if (key.kind == Token::Kind::Open) {
                throw std::runtime_error("\"{\" without a key");
            }
            VdfEntry entry;
            entry.key = std::move(key.text);
            Token value = next();
            if (value.kind == Token::Kind::Text) {
                entry.text = std::move(value.text);
            } else if (value.kind == Token::Kind::Open) {
                entry.is_block = true;
                entry.entries = read_entries(depth + 1);
            } else {
                throw std::runtime_error("key \"" + entry.key + "\" without a value");
            }
            entries.push_back(std::move(entry));
        }
    }

  private:
    void skip_space_and_comments()
    {
        while (m_pos < m_text.size()) {
            if (is_space(m_text[m_pos])) {
                ++m_pos;
            } else if (m_text.substr(m_pos).starts_with("//")) {
                std::size_t end = m_text.find('\n', m_pos);
                m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // Once the text is used up, further calls keep returning End. Comments are recognised only
    // between tokens, so the unquoted text a//b is one token.
    Token next()
    {
        skip_space_and_comments();
        if (m_pos == m_text.size()) {
            return {Token::Kind::End, {}};
        }
        const char c = m_text[m_pos];
        if (c == '{' || c == '}') {
            ++m_pos;
            return {c == '{' ? Token::Kind::Open : Token::Kind::Close, {}};
        }
        if (c == '"') {
            return {Token::Kind::Text, quoted()};
        }
        std::size_t start = m_pos;
        // The character at start is no space, quote or brace, so at least one is taken and the
        // reader always advances.
        while (m_pos < m_text.size() && !is_space(m_text[m_pos]) && m_text[m_pos] != '"' &&
               m_text[m_pos] != '{' && m_text[m_pos] != '}') {
            ++m_pos;
        }
        return {Token::Kind::Text, std::string(m_text.substr(start, m_pos - start))};
    }

    // Expects the position on the opening quote and leaves it after the closing one. Both
    // "D:\\Games" and "D:\Games" give D:\Games, as \G is no escape.
    std::string quoted()
    {
        std::string text;
        ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                return text;
            }
            // A backslash that is the last character has nothing to escape; testing for it keeps
            // the next read inside the text.
            if (c != '\\' || m_pos == m_text.size()) {
                text += c;
                continue;
            }
            const char escaped = m_text[m_pos++];
            switch (escaped) {
            case '\\':
            case '"':
                text += escaped;
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            default:
                // Not an escape: the backslash stays, as in a path written without doubling.
                text += '\\';
                text += escaped;
            }
        }
        throw std::runtime_error("quoted text not closed");
    }

    // Only a view, so the caller's text must outlive the Reader. Tokens copy their text, so the
    // finished entries do not depend on it.
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// Searches the direct entries only, not nested blocks; of several equal keys the first wins. The
// pointer is valid only while entries stays unchanged.
const VdfEntry* VdfEntry::find(std::string_view wanted) const
{
    for (const auto& entry : entries) {
        if (platform::ascii_equal_ignoring_case(entry.key, wanted)) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<VdfEntry> parse_vdf(std::string_view text)
{
    return Reader(text).read_entries(0);
}

} // namespace tarno
