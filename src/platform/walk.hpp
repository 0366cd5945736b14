// A folder walk that never enters links, finding the first folder holding a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarno::platform {

// The folders that a walk keeps out of, whatever they hold: the sub-folder named fenced of every
// folder that directly holds a file named beside (both names with ASCII letters' case ignored,
// as Windows ignores it). A root inside such a folder is not walked either. Empty names fence
// nothing.
struct WalkFence {
    std::string beside;
    std::string fenced;
};

// Walks root top-down: the root itself first, then each sub-folder's whole tree in turn, in the
// order in which the file system lists them. Sub-folders that are symbolic links (reparse points
// on Windows) are not entered, nor those that the fence keeps out; folders that cannot be read
// are skipped without a word. Returns the first visited folder that directly holds an entry
// which is not a folder and whose name equals one of names exactly, letter case included.
// Absent when no folder does, or when root does not exist, is empty or lies inside the fence.
std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names,
                                                            const WalkFence& fence = {});

} // namespace tarno::platform
