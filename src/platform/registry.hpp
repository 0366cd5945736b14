// Text values and subkeys of the Windows registry; always absent on other systems.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The text value named value of the registry key key (below root, parts separated by "\"),
// as UTF-8. Absent when the key or the value does not exist or the value is not text (a number,
// binary data, a list of texts), and always on systems without a registry.
std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value);

// The names of the subkeys of the registry key key, as UTF-8, in the order the registry gives
// them. None when the key does not exist or cannot be read, and always on systems without a
// registry.
std::vector<std::string> registry_subkeys(RegistryRoot root, const std::string& key);

} // namespace tarno::platform
