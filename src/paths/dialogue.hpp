// The path dialogue: typed folders checked for their files, or auto-detection, then a save.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

// Asks for a folder until the answer names an existing path that directly holds one of the
// required files, or is "cancel" (any case) or the end of input. Returns the folder's
// absolute, normalised path; absent when cancelled.
std::optional<std::string> require_pindle_path(std::string_view prompt,
                                               const std::vector<std::string>& required_exes);

// The mod loader's executable names, in order of preference, as require_pindle_path takes them.
std::vector<std::string> loader_names();

// The path dialogue of the main menu: manual entry or auto-detection, then a save.
void set_paths();

} // namespace tarno
