#include "platform/walk.hpp"

#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/walk_os.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

bool named(const fs::path& folder, const std::string& name)
{
    return !name.empty() && ascii_equal_ignoring_case(path_to_utf8(folder.filename()), name);
}

// Whether the folder, or one above it, is a fenced folder beside its marker.
bool inside_fence(const fs::path& folder, const WalkFence& fence)
{
    if (fence.beside.empty()) {
        return false;
    }
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        std::error_code ec;
        if (named(at, fence.fenced) &&
            fs::is_regular_file(at.parent_path() / path_from_utf8(fence.beside), ec)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<fs::path> find_folder_containing(const fs::path& root,
                                               const std::vector<std::string>& names,
                                               const WalkFence& fence)
{
    // An empty root is no folder: it must not stand for the working folder.
    if (root.empty() || inside_fence(root, fence)) {
        return std::nullopt;
    }
    // An explicit stack instead of recursion: trees of any depth, in pre-order. Each folder's
    // sub-folders are pushed in reverse, so the first listed is walked next.
    std::vector<fs::path> pending{root};
    std::vector<fs::path> subfolders;
    bool is_root = true;
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        bool holds_marker = false;
        const os::Visit visit =
            os::visit_folder(folder, is_root, names, fence.beside, holds_marker, subfolders);
        is_root = false;
        if (visit == os::Visit::Match) {
            return folder;
        }
        if (visit == os::Visit::NoMatch) {
            if (holds_marker) {
                std::erase_if(subfolders,
                              [&](const fs::path& sub) { return named(sub, fence.fenced); });
            }
            std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
        }
    }
    return std::nullopt;
}

} // namespace tarno::platform
