// Sizes and counts as messages show them.
#pragma once

#include <cstdint>
#include <string>

namespace tarno {

// A byte count for people: "512 bytes", "1.5 KiB", "2.0 GiB".
std::string format_size(std::uint64_t bytes);

// A count for people, its thousands grouped: "5,000".
std::string format_count(std::uint64_t count);

} // namespace tarno
