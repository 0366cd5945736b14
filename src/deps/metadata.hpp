// How a companion file's [metadata] table is shown: its keys, values and rows.
#pragma once

#include "console/ledger.hpp"
#include "platform/toml.hpp"

#include <string>
#include <string_view>

namespace tarno {

// A metadata key as shown: underscores become blanks, then the key is title-cased.
std::string display_key(std::string_view key);

// A metadata value as shown: a string unchanged, an integer in decimal, a boolean as
// "True"/"False", a float in its shortest form that reads back the same, dates and times in TOML
// notation, an array in bracket form and a table as {key: value, ...}, with the items inside
// both in their quoted forms.
std::string display_value(const platform::TomlValue& value);

// The rows of a metadata table in file order; a key whose display form repeats an earlier
// one keeps the earlier row's place and takes the later value.
BlockEntries metadata_entries(const platform::TomlTable& metadata);

} // namespace tarno
