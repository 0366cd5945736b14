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

// Whether the folder is one of the excluded ones. Only a folder of the same name is looked at
// more closely, so that a walk over a whole drive does not open every folder it passes.
bool is_excluded(const fs::path& folder, const WalkFence& fence)
{
    return std::any_of(fence.excluded.begin(), fence.excluded.end(), [&](const fs::path& out) {
        std::error_code ec;
        return named(folder, path_to_utf8(out.filename())) && fs::equivalent(folder, out, ec);
    });
}

// Whether the folder, or one above it, is kept out by the fence.
bool inside_fence(const fs::path& folder, const WalkFence& fence)
{
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        std::error_code ec;
        if (is_excluded(at, fence) ||
            (named(at, fence.fenced) && !fence.beside.empty() &&
             fs::is_regular_file(at.parent_path() / path_from_utf8(fence.beside), ec))) {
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
            std::erase_if(subfolders, [&](const fs::path& sub) {
                return (holds_marker && named(sub, fence.fenced)) || is_excluded(sub, fence);
            });
            std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
        }
    }
    return std::nullopt;
}

} // namespace tarno::platform
