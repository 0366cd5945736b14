// Text values of the Windows registry; always absent on other systems.
#pragma once

#include <optional>
#include <string>

namespace tarno::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The text value named value of the registry key key (below root, parts separated by "\"),
// as UTF-8. Absent when the key or the value does not exist or the value is not text, and
// always on systems without a registry.
std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value);

} // namespace tarno::platform
