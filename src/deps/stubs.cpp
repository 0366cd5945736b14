/*
 * Bodies that do no work: the two void functions return at once, and install_mod_from_link gives
 * an empty optional whatever it is passed.
 */
#include "deps/installer.hpp"
#include "deps/scan.hpp"

namespace tarno {
void check_for_metadata(const std::optional<std::string>&, const std::string&,
                        std::vector<std::string>&, ScanMode) {}
void install_dependencies(const std::string&, const std::optional<std::string>&,
                          std::vector<std::string>&) {}
std::optional<std::string> install_mod_from_link(const std::string&, const std::string&) { return {}; }
} // namespace tarno
