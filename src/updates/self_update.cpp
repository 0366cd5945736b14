#include "updates/self_update.hpp"

namespace tarno {
// Placeholder until the self-update lands.
void install_update(const std::string&) {}
} // namespace tarno
