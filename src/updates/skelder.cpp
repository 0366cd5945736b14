#include "updates/skelder.hpp"

namespace tarno {
// Placeholder until the loader installer lands.
std::pair<std::optional<std::string>, std::optional<std::string>>
install_skelder(const std::optional<std::string>&, const std::optional<std::string>&) { return {}; }
std::optional<std::string> update_skelder(const std::optional<std::string>&) { return {}; }
} // namespace tarno
