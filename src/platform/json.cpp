#include "platform/json.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarno::platform {

struct Json::Impl {
    nlohmann::ordered_json value;
};

Json::Json() : m_impl(std::make_unique<Impl>()) {}
Json::Json(const Json& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Json& Json::operator=(const Json& other)
{
    if (this != &other) {
        *m_impl = *other.m_impl;
    }
    return *this;
}
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(Json&&) noexcept = default;
Json::~Json() = default;

Json Json::parse(std::string_view text)
{
    Json result;
    try {
        result.m_impl->value = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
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
    result.m_impl->value = nlohmann::ordered_json::object();
    return result;
}

bool Json::is_null() const { return m_impl->value.is_null(); }
bool Json::is_object() const { return m_impl->value.is_object(); }
bool Json::is_array() const { return m_impl->value.is_array(); }
bool Json::is_string() const { return m_impl->value.is_string(); }

bool Json::contains(const std::string& key) const
{
    return m_impl->value.is_object() && m_impl->value.contains(key);
}

Json Json::at(const std::string& key) const
{
    Json result;
    if (contains(key)) {
        result.m_impl->value = m_impl->value.at(key);
    }
    return result;
}

void Json::set(const std::string& key, const Json& value)
{
    m_impl->value[key] = value.m_impl->value;
}

std::size_t Json::size() const
{
    return m_impl->value.is_array() ? m_impl->value.size() : 0;
}

Json Json::at(std::size_t index) const
{
    Json result;
    if (index < size()) {
        result.m_impl->value = m_impl->value.at(index);
    }
    return result;
}

std::string Json::as_string() const
{
    if (!m_impl->value.is_string()) {
        throw std::runtime_error(std::string("expected a string, found ") +
                                 m_impl->value.type_name());
    }
    return m_impl->value.get<std::string>();
}

std::string Json::dump_pretty() const
{
    try {
        return m_impl->value.dump(4, ' ', true);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace tarno::platform
