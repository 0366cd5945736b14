/*
 * Defines five mod functions with bodies that do no work: the two that return text give an absent
 * optional, and the other three return at once.
 */
#include "mods/descriptor.hpp"
#include "mods/install.hpp"
#include "mods/manifest.hpp"
#include "mods/removal.hpp"

namespace tarno {
std::optional<std::string> strip_bom_and_get_text(const std::string&, Ledger&) { return {}; }
std::optional<std::string> read_mod_name(const std::string&, Ledger&) { return {}; }
void rebuild_manifest(const std::optional<std::string>&, const std::string&) {}
void install_mods(const std::optional<std::string>&, const std::string&) {}
void manage_mods(const std::optional<std::string>&, const std::string&) {}
} // namespace tarno
