#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarno::platform {

// A JSON value whose objects keep their members in order.
class Json {
  public:
    Json(); // null
    Json(const Json& other);
    Json& operator=(const Json& other);
    Json(Json&&) noexcept;
    Json& operator=(Json&&) noexcept;
    ~Json();

    // Throws std::runtime_error with the parser's description.
    static Json parse(std::string_view text);
    static Json string(const std::string& text);
    static Json object();

    bool is_null() const;
    bool is_object() const;
    bool is_array() const;
    bool is_string() const;

    // Object members.
    bool contains(const std::string& key) const;
    Json at(const std::string& key) const; // null when missing or not an object
    void set(const std::string& key, const Json& value); // replaces in place or appends

    // Array elements.
    std::size_t size() const;
    Json at(std::size_t index) const;

    // The text of a string value; throws std::runtime_error for any other kind.
    std::string as_string() const;

    // 4-space indented form, pure ASCII (\u escapes in lower-case hex), LF line ends,
    // no final line end.
    std::string dump_pretty() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarno::platform
