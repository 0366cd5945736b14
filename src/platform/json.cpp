#include "platform/json.hpp"

#include "platform/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace tarno::platform {

namespace {

using Value = nlohmann::ordered_json;

// What a view of a missing member, and a moved-from document, show.
const Value NULL_VALUE;

const Value& value_of(const void* node)
{
    return *static_cast<const Value*>(node);
}

class TooDeep : public std::runtime_error {
  public:
    TooDeep()
        : std::runtime_error("JSON document nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                             " levels")
    {
    }
};

} // namespace

bool JsonView::is_null() const
{
    return value_of(m_node).is_null();
}
bool JsonView::is_object() const
{
    return value_of(m_node).is_object();
}
bool JsonView::is_array() const
{
    return value_of(m_node).is_array();
}
bool JsonView::is_string() const
{
    return value_of(m_node).is_string();
}

bool JsonView::contains(const std::string& key) const
{
    const Value& value = value_of(m_node);
    return value.is_object() && value.contains(key);
}

JsonView JsonView::at(const std::string& key) const
{
    const Value& value = value_of(m_node);
    if (value.is_object()) {
        auto found = value.find(key);
        if (found != value.end()) {
            return JsonView(&*found);
        }
    }
    return JsonView(&NULL_VALUE);
}

std::vector<std::pair<std::string, JsonView>> JsonView::members() const
{
    std::vector<std::pair<std::string, JsonView>> found;
    const Value& value = value_of(m_node);
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            found.emplace_back(member.key(), JsonView(&*member));
        }
    }
    return found;
}

std::size_t JsonView::size() const
{
    const Value& value = value_of(m_node);
    return value.is_array() ? value.size() : 0;
}

JsonView JsonView::at(std::size_t index) const
{
    // size() is 0 for anything but an array, so this one test also covers the wrong kind.
    if (index < size()) {
        return JsonView(&value_of(m_node)[index]);
    }
    return JsonView(&NULL_VALUE);
}

std::string JsonView::as_string() const
{
    const Value& value = value_of(m_node);
    if (!value.is_string()) {
        throw std::runtime_error(std::string("expected a string, found ") + value.type_name());
    }
    return value.get<std::string>();
}

struct Json::Impl {
    Value value;
};

Json::Json() : JsonView(nullptr), m_impl(std::make_unique<Impl>())
{
    m_node = &m_impl->value;
}

// The value keeps its heap address, so existing views stay valid. The source then reads as null,
// but set and dump_pretty go through m_impl and need a document not moved from.
Json::Json(Json&& other) noexcept : JsonView(other.m_node), m_impl(std::move(other.m_impl))
{
    other.m_node = &NULL_VALUE;
}

Json& Json::operator=(Json&& other) noexcept
{
    if (this != &other) {
        m_impl = std::move(other.m_impl);
        m_node = other.m_node;
        other.m_node = &NULL_VALUE;
    }
    return *this;
}

Json::~Json() = default;

Json Json::parse(std::string_view text)
{
    // The parser calls back before it opens each object or array, with the number of those
    // already open: the document is refused at the first one too many, before it is built.
    auto bound_depth = [](int depth, Value::parse_event_t event, Value&) {
        if ((event == Value::parse_event_t::object_start ||
             event == Value::parse_event_t::array_start) &&
            depth >= MAX_JSON_DEPTH) {
            throw TooDeep();
        }
        return true;
    };
    Json result;
    try {
        result.m_impl->value = Value::parse(text, bound_depth);
    } catch (const nlohmann::json::exception& e) {
        // The description quotes the last token read, which may be a whole reply long.
        throw std::runtime_error(shorten_text(e.what()));
    }
    return result;
}

Json Json::string(const std::string& text)
{
    Json result;
    result.m_impl->value = text;
    return result;
}

Json Json::object()
{
    Json result;
    result.m_impl->value = Value::object();
    return result;
}

Json Json::array()
{
    Json result;
    result.m_impl->value = Value::array();
    return result;
}

Json Json::integer(long long value)
{
    Json result;
    result.m_impl->value = value;
    return result;
}

Json Json::boolean(bool value)
{
    Json result;
    result.m_impl->value = value;
    return result;
}

void Json::push_back(Json&& value)
{
    m_impl->value.push_back(std::move(value.m_impl->value));
}

void Json::set(const std::string& key, Json&& value)
{
    m_impl->value[key] = std::move(value.m_impl->value);
}

std::string Json::dump_pretty() const
{
    try {
        // Text that is not valid UTF-8 is accepted when stored and fails only here.
        return m_impl->value.dump(4, ' ', true);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

namespace {

// A text as dump_pretty writes it: quoted, pure ASCII. Printable ASCII other than the quote and
// the backslash stands for itself; anything else is left to nlohmann-json's escaping.
void append_quoted(std::string& out, std::string_view text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    try {
        out += Value(std::string(text)).dump(-1, ' ', true);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace

JsonRows::JsonRows(std::vector<std::string> keys, std::size_t expected_rows)
{
    // A guess at a row's length: its keys, and a short value for each.
    constexpr std::size_t VALUE_ROOM = 24;
    std::size_t row_length = 16;
    m_keys.reserve(keys.size());
    for (const std::string& key : keys) {
        std::string written = "        ";
        append_quoted(written, key);
        written += ": ";
        row_length += written.size() + VALUE_ROOM;
        m_keys.push_back(std::move(written));
    }
    m_text.reserve(expected_rows * row_length);
}

void JsonRows::add(const std::vector<Cell>& row)
{
    m_text += m_empty ? "[\n" : ",\n";
    m_empty = false;
    if (m_keys.empty()) {
        m_text += "    {}";
        return;
    }
    m_text += "    {\n";
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        m_text += m_keys[i];
        const Cell& cell = i < row.size() ? row[i] : Cell{};
        if (const auto* text = std::get_if<std::string_view>(&cell)) {
            append_quoted(m_text, *text);
        } else if (const auto* number = std::get_if<long long>(&cell)) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
            m_text.append(digits, end);
        } else if (const auto* flag = std::get_if<bool>(&cell)) {
            m_text += *flag ? "true" : "false";
        } else {
            m_text += "null";
        }
        m_text += i + 1 < m_keys.size() ? ",\n" : "\n";
    }
    m_text += "    }";
}

std::string JsonRows::take_text()
{
    std::string text = m_empty ? std::string("[]") : std::move(m_text) + "\n]";
    m_text.clear();
    m_empty = true;
    return text;
}

} // namespace tarno::platform
