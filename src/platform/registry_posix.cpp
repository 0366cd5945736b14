#include "platform/registry.hpp"

namespace tarno::platform {

std::optional<std::string> registry_text(RegistryRoot, const std::string&, const std::string&)
{
    return std::nullopt;
}

std::vector<std::string> registry_subkeys(RegistryRoot, const std::string&)
{
    return {};
}

} // namespace tarno::platform
