#pragma once

#include "console/ledger.hpp"

#include <optional>
#include <string>

namespace tarno {

// Reads a mod's TOML file, cleans it (byte-order marks, CR line ends, surrounding white space)
// and rewrites it in normalised form. Returns the cleaned text with LF line ends; absent when
// the file cannot be read or rewritten, or nothing is left after cleaning (reported on ledger).
std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& ledger);

// The top-level `name` of a "mod.toml" exactly as written; absent when the file is missing,
// unusable, has no such key or its value is not a text.
std::optional<std::string> read_mod_name(const std::string& file_path, Ledger& ledger);

} // namespace tarno
