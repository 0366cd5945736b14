// TOML through toml++: documents read in file order and written back.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::platform {

struct TomlValue;

// A table's members in file order (the order in which their keys stand in the source).
struct TomlTable {
    std::vector<std::string> keys;
    std::vector<TomlValue> values;

    // The member's value, or nullptr when the table has no such key.
    const TomlValue* find(std::string_view key) const;
};

enum class TomlKind { String, Integer, Float, Boolean, DateTime, Date, Time, Array, Table };

struct TomlValue {
    TomlKind kind = TomlKind::String;
    std::string string;       // String
    std::int64_t integer = 0; // Integer
    double floating = 0.0;    // Float
    bool boolean = false;     // Boolean
    // DateTime, Date and Time: the value in TOML's own notation.
    std::string notation;
    std::vector<TomlValue> array; // Array
    TomlTable table;              // Table
    bool inline_table = false;    // Table written as { ... }
};

// A document that is not valid TOML; what() is the reader's description with its position.
class TomlSyntaxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 text. source names the document in descriptions.
TomlTable parse_toml(std::string_view text, std::string_view source = {});

// TOML notation of a basic string (escaped as TOML requires, Unicode kept as is).
std::string toml_string(const std::string& text);

// TOML notation of an array of strings, e.g. [ "a", "b" ] or [].
std::string toml_string_array(const std::vector<std::string>& items);

// Writing back what was read. Values keep their kind and value; members keep the order held
// (file order, as parse_toml gives it). Comments, blank lines and the notation the source chose
// (quoting style, hexadecimal integers, digits of a float, dotted keys) are not kept.

// TOML notation of a key: bare when TOML allows it bare, else a quoted basic string.
std::string toml_key(const std::string& key);

// TOML notation of a value on one line: tables as { k = v, ... } and arrays as [ a, b ], their
// members in the order held; a float in the shortest notation that reads back the same.
std::string toml_value(const TomlValue& value);

// A table's members as lines of a TOML document, LF line ends, empty for an empty table: first
// one `key = value` line for each member that stands on one line, then a [section] for each
// table not written inline and a [[section]] for each element of an array of such tables, each
// section after an empty line and in the order held. path: the table's own key path in the
// document ("paths"), which its sections are named below; empty for the document itself.
std::string toml_document(const TomlTable& table, const std::string& path = {});

// Whether toml_document writes the member as one `key = value` line: anything but a table not
// written inline or an array of such tables.
bool stands_on_one_line(const TomlValue& value);

} // namespace tarno::platform
