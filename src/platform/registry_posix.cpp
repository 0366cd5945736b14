/*
 * Answers every query with an absent value, whatever the arguments.
 */
#include "platform/registry.hpp"

namespace tarno::platform {

std::optional<std::string> registry_text(RegistryRoot, const std::string&, const std::string&)
{
    return std::nullopt;
}

} // namespace tarno::platform
