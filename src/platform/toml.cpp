#include "platform/toml.hpp"

#include <algorithm>
#include <sstream>
#include <toml++/toml.h>

namespace tarno::platform {

namespace {

template <typename T> std::string notation_of(const T& value)
{
    std::ostringstream out;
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
        result.keys.emplace_back(key->str());
        result.values.push_back(convert(*node));
    }
    return result;
}

TomlValue convert(const toml::node& node)
{
    TomlValue value;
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
