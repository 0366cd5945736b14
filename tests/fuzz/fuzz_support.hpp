#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace tarno::fuzz {

// A folder of this fuzzing process's own under the temporary folder. libFuzzer ends a process
// without running exit handlers, so it stays: scripts/fuzz.sh points TMPDIR into its build folder.
const std::filesystem::path& scratch_folder();

// A stream that drops everything written to it.
std::ostream& null_stream();

// The input as text (bytes unchanged).
std::string input_text(const std::uint8_t* data, std::size_t size);

// Stops the run as a crash with the message when a property does not hold, so that libFuzzer
// keeps the input that broke it.
void check(bool holds, std::string_view what);

} // namespace tarno::fuzz
