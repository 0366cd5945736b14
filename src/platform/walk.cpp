#include "platform/walk.hpp"

#include "platform/walk_os.hpp"

namespace tarno::platform {

std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names,
                                                            const FolderFilter& enter)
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
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
                if (!enter || enter(*it)) {
                    pending.push_back(std::move(*it));
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace tarno::platform
