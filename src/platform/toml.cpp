/*
 * Reads TOML with toml++ into plain TomlTable and TomlValue trees, and writes such trees back as
 * text. On reading, parse_toml runs the parser, and convert_table and convert call each other down
 * the tree, restoring file order on the way. On writing, toml_document walks the tree through
 * append_table, which puts one-line members before sections and renders them with toml_key and
 * toml_value. The inline_table flag set on reading decides on writing whether a table becomes a
 * section or stays on its key's line.
 */
#include "platform/toml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <toml++/toml.h>

namespace tarno::platform {

namespace {

template <typename T> std::string notation_of(const T& value)
{
    std::ostringstream out;
    // Passing this one flag replaces the formatter's defaults, which would also allow literal and
    // multi-line strings; strings therefore come out as basic strings on one line.
    out << toml::toml_formatter{value, toml::format_flags::allow_unicode_strings};
    return out.str();
}

TomlValue convert(const toml::node& node);

TomlTable convert_table(const toml::table& table)
{
    // toml++ iterates in sorted key order; the file's order comes from each key's position.
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    members.reserve(table.size());
    for (const auto& [key, node] : table) {
        members.emplace_back(&key, &node);
    }
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    TomlTable result;
    result.keys.reserve(members.size());
    result.values.reserve(members.size());
    for (const auto& [key, node] : members) {
        // The two vectors run in parallel: values[i] belongs to keys[i], so they must always grow
        // together.
        result.keys.emplace_back(key->str());
        result.values.push_back(convert(*node));
    }
    return result;
}

TomlValue convert(const toml::node& node)
{
    TomlValue value;
    // Each as_...() below returns a null pointer for another node type, so it may be dereferenced
    // only under its matching case.
    switch (node.type()) {
    case toml::node_type::string:
        value.kind = TomlKind::String;
        value.string = node.as_string()->get();
        break;
    case toml::node_type::integer:
        value.kind = TomlKind::Integer;
        value.integer = node.as_integer()->get();
        break;
    case toml::node_type::floating_point:
        value.kind = TomlKind::Float;
        value.floating = node.as_floating_point()->get();
        break;
    case toml::node_type::boolean:
        value.kind = TomlKind::Boolean;
        value.boolean = node.as_boolean()->get();
        break;
    case toml::node_type::date_time:
        value.kind = TomlKind::DateTime;
        value.notation = notation_of(*node.as_date_time());
        break;
    case toml::node_type::date:
        value.kind = TomlKind::Date;
        value.notation = notation_of(*node.as_date());
        break;
    case toml::node_type::time:
        value.kind = TomlKind::Time;
        value.notation = notation_of(*node.as_time());
        break;
    case toml::node_type::array:
        value.kind = TomlKind::Array;
        for (const auto& element : *node.as_array()) {
            value.array.push_back(convert(element));
        }
        break;
    case toml::node_type::table:
        value.kind = TomlKind::Table;
        value.table = convert_table(*node.as_table());
        value.inline_table = node.as_table()->is_inline();
        break;
    case toml::node_type::none:
        break;
    }
    return value;
}

} // namespace

const TomlValue* TomlTable::find(std::string_view key) const
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            // Points into values, so it is valid only as long as that vector is not changed or
            // destroyed.
            return &values[i];
        }
    }
    return nullptr;
}

TomlTable parse_toml(std::string_view text, std::string_view source)
{
    try {
        toml::table table = toml::parse(text, source);
        return convert_table(table);
    } catch (const toml::parse_error& e) {
        const auto& begin = e.source().begin;
        std::string message(e.description());
        // Line numbers start at 1; 0 means that the error has no position, and the message then
        // goes without one.
        if (begin.line > 0) {
            message += " (line " + std::to_string(begin.line) + ", column " +
                       std::to_string(begin.column) + ")";
        }
        throw TomlSyntaxError(message);
    }
}

std::string toml_string(const std::string& text)
{
    return notation_of(toml::value<std::string>(text));
}

std::string toml_string_array(const std::vector<std::string>& items)
{
    toml::array array;
    for (const auto& item : items) {
        array.push_back(item);
    }
    return notation_of(array);
}

} // namespace tarno::platform

namespace tarno::platform {

namespace {

bool is_section(const TomlValue& value)
{
    return value.kind == TomlKind::Table && !value.inline_table;
}

bool is_section_array(const TomlValue& value)
{
    // all_of is true for an empty array, so the emptiness test is needed: an empty array taken for
    // sections would produce no [[...]] header and vanish from the output instead of being written
    // as [].
    return value.kind == TomlKind::Array && !value.array.empty() &&
           std::all_of(value.array.begin(), value.array.end(), is_section);
}

bool stands_on_one_line(const TomlValue& value)
{
    return !is_section(value) && !is_section_array(value);
}

// toml++ writes every float with 17 digits (0.1 as 0.10000000000000001); the shortest form that
// reads back as the same double keeps what a person wrote in most cases.
std::string float_notation(double value)
{
    // NaN and the infinities are handled first because their names contain neither a point nor, so
    // the last step would turn inf into inf.0.
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string notation(buffer, ec == std::errc() ? end : buffer);
    // A whole number such as 3.0 comes out of to_chars as 3, which TOML would read back as an
    // integer, so .0 is added. A form with an exponent, such as 1e+20, is already a float.
    if (notation.find_first_of(".e") == std::string::npos) {
        notation += ".0";
    }
    return notation;
}

std::string key_path(const std::string& path, const std::string& key)
{
    // path is already in TOML notation, so only the new key is quoted where needed: path a and key
    // b.c give a."b.c".
    return path.empty() ? toml_key(key) : path + "." + toml_key(key);
}

// The table's one-line members, then its sections under the key path given.
void append_table(std::string& out, const TomlTable& table, const std::string& path)
{
    // One-line members need a pass of their own before the sections: in TOML a key line belongs to
    // the header above it, so one written after [a] would become a member of a.
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        if (stands_on_one_line(table.values[i])) {
            out += toml_key(table.keys[i]) + " = " + toml_value(table.values[i]) + "\n";
        }
    }
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        const TomlValue& value = table.values[i];
        const std::string section = key_path(path, table.keys[i]);
        if (is_section(value)) {
            const auto& members = value.table.values;
            // A table that holds only sections (made by [a.b] alone) needs no header of its own.
            if (members.empty() ||
                std::any_of(members.begin(), members.end(), stands_on_one_line)) {
                out += "\n[" + section + "]\n";
            }
            append_table(out, value.table, section);
        } else if (is_section_array(value)) {
            for (const TomlValue& element : value.array) {
                // Each element gets a header even when it is empty or holds only sections, because
                // the header is what creates the element. Sections written after it under the same
                // path belong to that latest element.
                out += "\n[[" + section + "]]\n";
                append_table(out, element.table, section);
            }
        }
    }
}

} // namespace

std::string toml_key(const std::string& key)
{
    // The tests cover ASCII only, so a key with accented letters, a dot or a space is quoted, and
    // an empty key is written as "".
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return bare ? key : toml_string(key);
}

std::string toml_value(const TomlValue& value)
{
    switch (value.kind) {
    case TomlKind::String:
        return toml_string(value.string);
    case TomlKind::Integer:
        return std::to_string(value.integer);
    case TomlKind::Float:
        return float_notation(value.floating);
    case TomlKind::Boolean:
        return value.boolean ? "true" : "false";
    case TomlKind::DateTime:
    case TomlKind::Date:
    case TomlKind::Time:
        return value.notation;
    case TomlKind::Array: {
        if (value.array.empty()) {
            return "[]";
        }
        std::string out = "[ ";
        for (std::size_t i = 0; i < value.array.size(); ++i) {
            out += (i == 0 ? "" : ", ") + toml_value(value.array[i]);
        }
        return out + " ]";
    }
    // Tables are written inline here whatever their inline_table flag says, since the result must
    // fit on the line of a key or inside an array.
    case TomlKind::Table: {
        if (value.table.keys.empty()) {
            return "{}";
        }
        std::string out = "{ ";
        for (std::size_t i = 0; i < value.table.keys.size(); ++i) {
            out += (i == 0 ? "" : ", ") + toml_key(value.table.keys[i]) + " = " +
                   toml_value(value.table.values[i]);
        }
        return out + " }";
    }
    }
    return {};
}

std::string toml_document(const TomlTable& table)
{
    std::string out;
    // The empty path keeps top-level names unprefixed, giving [a]. A table that starts with a
    // section yields text that starts with an empty line.
    append_table(out, table, {});
    return out;
}

} // namespace tarno::platform
