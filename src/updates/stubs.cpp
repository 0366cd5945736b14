/*
 * Defines the loader and self-update functions without any effect: results are absent, and
 * install_update returns instead of ending the process.
 */
#include "updates/self_update.hpp"
#include "updates/skelder.hpp"

namespace tarno {
std::pair<std::optional<std::string>, std::optional<std::string>>
install_skelder(const std::optional<std::string>&, const std::optional<std::string>&) { return {}; }
std::optional<std::string> update_skelder(const std::optional<std::string>&) { return {}; }
void install_update(const std::string&) {}
} // namespace tarno
