// The operating-system primitive under walk.cpp (walk_posix.cpp, walk_win32.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarno::platform::os {

enum class Visit { Match, NoMatch, Unreadable };

// Reads the folder once: Match when it directly holds an entry that is not a folder and whose
// name equals one of names; otherwise the sub-folders to enter (never links) are appended to
// subfolders in listing order. is_root: a link as the folder itself is followed.
Visit visit_folder(const std::filesystem::path& folder, bool is_root,
                   const std::vector<std::string>& names,
                   std::vector<std::filesystem::path>& subfolders);

} // namespace tarno::platform::os
