#include "launch/launch.hpp"

namespace tarno {
void launch_game(const std::string&, const std::optional<std::string>&) {}
} // namespace tarno
