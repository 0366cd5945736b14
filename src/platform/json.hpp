// JSON documents through nlohmann-json: ordered, depth-limited, read through views.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarno::platform {

// Deeper documents are refused while they are parsed: nothing the program reads nests this far,
// and a value nested deeper could exhaust the stack wherever it is copied or written.
inline constexpr int MAX_JSON_DEPTH = 256;

// A read-only look at one value of a Json document, valid while the document lives and is not
// changed. A view copies nothing of the value it shows.
class JsonView {
  public:
    bool is_null() const;
    bool is_object() const;
    bool is_array() const;
    bool is_string() const;

    // Object members.
    bool contains(const std::string& key) const;
    JsonView at(const std::string& key) const; // null when missing or not an object
    // The members in document order, a repeated key once; none when not an object.
    std::vector<std::pair<std::string, JsonView>> members() const;

    // Array elements.
    std::size_t size() const;
    JsonView at(std::size_t index) const; // null when out of range or not an array

    // The text of a string value; throws std::runtime_error for any other kind.
    std::string as_string() const;

  protected:
    explicit JsonView(const void* node) : m_node(node) {}

    const void* m_node; // the nlohmann value shown
};

// A JSON document whose objects keep their members in order; a view of its own top value.
// Documents are moved, never copied.
class Json : public JsonView {
  public:
    Json(); // null
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    Json(Json&&) noexcept;
    Json& operator=(Json&&) noexcept;
    ~Json();

    // Throws std::runtime_error with the parser's description, also for a document nested
    // deeper than MAX_JSON_DEPTH.
    static Json parse(std::string_view text);
    static Json string(const std::string& text);
    static Json object();
    static Json array();
    static Json integer(long long value);
    static Json boolean(bool value);

    // Both take the value over, leaving null behind.
    void set(const std::string& key, Json&& value); // replaces in place or appends
    void push_back(Json&& value);                   // appends to an array

    // 4-space indented form, pure ASCII (\u escapes in lower-case hex), LF line ends,
    // no final line end.
    std::string dump_pretty() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A JSON array of objects that all have the same keys, each value a text, an integer, a boolean
// or null, written in the form of Json::dump_pretty row by row, without building a document: a
// long list costs its text alone.
class JsonRows {
  public:
    using Cell = std::variant<std::monostate, long long, bool, std::string_view>; // monostate: null

    // expected_rows: how many rows are likely to come, so that the text is made room for once.
    explicit JsonRows(std::vector<std::string> keys, std::size_t expected_rows = 0);

    // One object: a cell for each key, in the keys' order. Throws std::runtime_error for a text
    // that is not valid UTF-8, as dump_pretty does.
    void add(const std::vector<Cell>& row);

    // The array, as dump_pretty gives it. The rows are gone afterwards.
    std::string take_text();

  private:
    std::vector<std::string> m_keys; // each written already: indentation, quoted key, ": "
    std::string m_text;
    bool m_empty = true;
};

} // namespace tarno::platform
