// A folder walk that never enters links, finding the first folder holding a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarno::platform {

// Tells whether the walk enters a sub-folder (the root is always entered). A walk over several
// threads calls it from each of them at once.
using FolderFilter = std::function<bool(const std::filesystem::path& folder)>;

// The threads a walk takes by default: one for each core, at most 4.
unsigned default_walk_threads();

// Walks root top-down: the root itself first, then each sub-folder's whole tree in turn, in the
// order in which the file system lists them. Sub-folders that are symbolic links (reparse points
// on Windows) or that enter refuses are not entered; folders that cannot be read are skipped
// without a word. Returns the first visited folder that directly holds an entry which is not a
// folder and whose name equals one of names exactly, letter case included. Absent when no
// folder does, or when root does not exist or is empty. The folders are read by threads
// threads (0: default_walk_threads()); the folder returned is the same for any number.
std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names,
                                                            const FolderFilter& enter = {},
                                                            unsigned threads = 0);

} // namespace tarno::platform
