// Ledger: the form of every status line, with colours and control characters replaced.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarno {

// A value of a block row: a text shown as it is, or a list shown in bracket form.
using BlockValue = std::variant<std::string, std::vector<std::string>>;
using BlockEntries = std::vector<std::pair<std::string, BlockValue>>;

// The bracket form of a list of texts: ['a', 'b'], or [] when empty.
std::string bracket_form(const std::vector<std::string>& items);

// The quoted form of one item inside a bracket form: 'text', with quote characters,
// backslashes and control characters escaped.
std::string quoted_item(std::string_view item);

// Gives every status line its form on standard output. Every text passed in is shown with its
// control characters replaced (platform::replace_control_characters); a block's text values
// keep their line ends and tabs.
class Ledger {
  public:
    static constexpr std::string_view RESET = "\x1b[0m";
    static constexpr std::string_view CYAN = "\x1b[96m";
    static constexpr std::string_view GREEN = "\x1b[92m";
    static constexpr std::string_view RED = "\x1b[91m";
    static constexpr std::string_view YELLOW = "\x1b[93m";
    static constexpr std::string_view BOLD = "\x1b[1m";

    explicit Ledger(std::ostream& out, int width = 60);

    void header(std::string_view title);
    void heading(std::string_view title);
    void block(const BlockEntries& entries);
    void info(std::string_view message);
    // One info line whose message spans several lines, joined by line ends.
    void info_lines(const std::vector<std::string>& lines);
    void success(std::string_view message);
    void error(std::string_view message);
    void warning(std::string_view message);

    // Sends later lines to another stream (tests capture the module-wide ledger this way).
    void redirect(std::ostream& out) { m_out = &out; }

    // How many error lines this ledger has shown: a command that showed one has failed.
    std::size_t error_count() const { return m_errors; }

    // Switches the colour sequences on (the default) or off; the lines are otherwise the same.
    void set_colour(bool on) { m_colour = on; }

  private:
    static std::string shown(std::string_view text);
    void emit(std::string_view text);
    std::string style(std::string_view sequence) const;

    std::ostream* m_out;
    int m_width;
    std::string m_line;
    bool m_colour = true;
    std::size_t m_errors = 0;
};

// The one ledger through which the program prints its status lines.
extern Ledger ledger;

} // namespace tarno
