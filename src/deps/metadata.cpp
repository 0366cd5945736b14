/*
 * Turns a parsed TOML table into ordered pairs of display key and display text. metadata_entries
 * sends each key through display_key and each value through display_value. Arrays and tables
 * recurse through item_form, so the call depth follows the nesting of the value. No state is kept
 * between calls.
 */
#include "deps/metadata.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarno {

namespace {

// A value nested inside a bracket form or a table form: strings quoted, the rest as shown.
std::string item_form(const platform::TomlValue& value)
{
    // Only nested strings are quoted; display_value gives a top-level string bare.
    if (value.kind == platform::TomlKind::String) {
        return quoted_item(value.string);
    }
    return display_value(value);
}

// The shortest text that reads back as the same double, in TOML's notation: "inf", "nan", and a
// ".0" on whole numbers so that they still read as floats.
std::string float_form(double value)
{
    // NaN and infinity leave early, since the suffix test below would turn "inf" into "inf.0".
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 5.0 converts to "5" and becomes "5.0"; "0.5" and "1e+30" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

std::string display_key(std::string_view key)
{
    std::string spaced(key);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return platform::title_case(spaced);
}

std::string display_value(const platform::TomlValue& value)
{
    switch (value.kind) {
    case platform::TomlKind::String:
        return value.string;
    case platform::TomlKind::Integer:
        return std::to_string(value.integer);
    case platform::TomlKind::Boolean:
        return value.boolean ? "True" : "False";
    case platform::TomlKind::Float:
        return float_form(value.floating);
    case platform::TomlKind::DateTime:
    case platform::TomlKind::Date:
    case platform::TomlKind::Time:
        return value.notation;
    case platform::TomlKind::Array: {
        std::string text = "[";
        for (std::size_t i = 0; i < value.array.size(); ++i) {
            text += (i > 0 ? ", " : "") + item_form(value.array[i]);
        }
        return text + "]";
    }
    case platform::TomlKind::Table:
        break;
    }
    std::string text = "{";
    for (std::size_t i = 0; i < value.table.keys.size(); ++i) {
        // keys and values run in parallel: the same index gives a key and its value.
        text += (i > 0 ? ", " : "") + value.table.keys[i] + ": " + item_form(value.table.values[i]);
    }
    return text + "}";
}

BlockEntries metadata_entries(const platform::TomlTable& metadata)
{
    BlockEntries entries;
    for (std::size_t i = 0; i < metadata.keys.size(); ++i) {
        std::string key = display_key(metadata.keys[i]);
        std::string text = display_value(metadata.values[i]);
        // Different keys can share a display form, as "a_b" and "a b" do. The later text then wins
        // but keeps the earlier position.
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& entry) { return entry.first == key; });
        if (same != entries.end()) {
            same->second = std::move(text);
        } else {
            entries.emplace_back(std::move(key), std::move(text));
        }
    }
    return entries;
}

} // namespace tarno
