#include "platform/walk.hpp"

#include "platform/walk_os.hpp"

#include <iterator>

namespace tarno::platform {

std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names)
{
    // An empty root is no folder: it must not stand for the working folder.
    if (root.empty()) {
        return std::nullopt;
    }
    // An explicit stack instead of recursion: trees of any depth, in pre-order. Each folder's
    // sub-folders are pushed in reverse, so the first listed is walked next.
    std::vector<std::filesystem::path> pending{root};
    std::vector<std::filesystem::path> subfolders;
    bool is_root = true;
    while (!pending.empty()) {
        std::filesystem::path folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        const os::Visit visit = os::visit_folder(folder, is_root, names, subfolders);
        is_root = false;
        if (visit == os::Visit::Match) {
            return folder;
        }
        if (visit == os::Visit::NoMatch) {
            std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
        }
    }
    return std::nullopt;
}

} // namespace tarno::platform
