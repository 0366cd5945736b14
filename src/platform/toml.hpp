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
    std::string string;     // String
    std::int64_t integer = 0; // Integer
    double floating = 0.0;  // Float
    bool boolean = false;   // Boolean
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

} // namespace tarno::platform
