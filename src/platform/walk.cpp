#include "platform/walk.hpp"

#include "platform/walk_os.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

// Beyond this many threads the listings gain little: the file system becomes the limit.
constexpr unsigned MAX_WALK_THREADS = 4;

bool entered(const FolderFilter& enter, const fs::path& folder)
{
    return !enter || enter(folder);
}

// The walk in listing order on the calling thread: an explicit stack instead of recursion, for
// trees of any depth, in pre-order. Each folder's sub-folders are pushed in reverse, so the
// first listed is walked next.
std::optional<fs::path> walk_in_order(const fs::path& root, const std::vector<std::string>& names,
                                      const FolderFilter& enter)
{
    std::vector<fs::path> pending{root};
    std::vector<fs::path> subfolders;
    bool is_root = true;
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        const os::Visit visit = os::visit_folder(folder, is_root, names, subfolders);
        is_root = false;
        if (visit == os::Visit::Match) {
            return folder;
        }
        if (visit == os::Visit::NoMatch) {
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
                if (entered(enter, *it)) {
                    pending.push_back(std::move(*it));
                }
            }
        }
    }
    return std::nullopt;
}

// A folder's place in the walk in listing order: the position of each folder on the way to it
// in its parent's listing, from the root down. The walk in listing order visits folders in
// the lexicographic order of their places, and every folder below one comes after it.
using Place = std::vector<std::uint32_t>;

struct Pending {
    Place place;
    fs::path folder;
};

struct LaterPlace {
    bool operator()(const Pending& a, const Pending& b) const { return a.place > b.place; }
};

// The shared state of a walk over several threads. Each takes the pending folder that comes
// first in listing order, so the walk stays close to the order of the walk on one thread; a
// match is kept when it comes before the one known, and folders after the known match are
// dropped unread. When no folder is pending or being read, the known match is the first.
class ParallelWalk {
  public:
    ParallelWalk(const std::vector<std::string>& names, const FolderFilter& enter)
        : m_names(names), m_enter(enter)
    {
    }

    std::optional<fs::path> run(const fs::path& root, unsigned threads)
    {
        m_pending.push_back(Pending{Place{}, root});
        {
            std::vector<std::jthread> workers;
            for (unsigned i = 1; i < threads; ++i) {
                try {
                    workers.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // No more threads to be had: the ones there are share the walk.
                    break;
                }
            }
            work();
        }
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        if (!m_found) {
            return std::nullopt;
        }
        return std::move(m_found->folder);
    }

  private:
    void work()
    {
        std::vector<fs::path> subfolders;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [this] { return !m_pending.empty() || m_busy == 0; });
            if (m_pending.empty()) {
                m_changed.notify_all();
                return;
            }
            std::pop_heap(m_pending.begin(), m_pending.end(), LaterPlace{});
            Pending next = std::move(m_pending.back());
            m_pending.pop_back();
            if (m_failure || (m_found && next.place > m_found->place)) {
                continue;
            }
            ++m_busy;
            lock.unlock();
            std::vector<Pending> found_below;
            bool match = false;
            std::exception_ptr failure;
            try {
                subfolders.clear();
                const os::Visit visit =
                    os::visit_folder(next.folder, next.place.empty(), m_names, subfolders);
                match = visit == os::Visit::Match;
                if (visit == os::Visit::NoMatch) {
                    found_below.reserve(subfolders.size());
                    for (std::size_t i = 0; i < subfolders.size(); ++i) {
                        if (!entered(m_enter, subfolders[i])) {
                            continue;
                        }
                        Place place = next.place;
                        place.push_back(static_cast<std::uint32_t>(i));
                        found_below.push_back(Pending{std::move(place), std::move(subfolders[i])});
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --m_busy;
            if (failure) {
                m_failure = failure;
            } else if (match) {
                if (!m_found || next.place < m_found->place) {
                    m_found = std::move(next);
                }
            } else {
                for (Pending& below : found_below) {
                    m_pending.push_back(std::move(below));
                    std::push_heap(m_pending.begin(), m_pending.end(), LaterPlace{});
                }
            }
            m_changed.notify_all();
        }
    }

    const std::vector<std::string>& m_names;
    const FolderFilter& m_enter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // A heap whose top is the pending folder that comes first in listing order.
    std::vector<Pending> m_pending;
    unsigned m_busy = 0;
    std::optional<Pending> m_found;
    std::exception_ptr m_failure;
};

} // namespace

unsigned default_walk_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WALK_THREADS);
}

std::optional<std::filesystem::path> find_folder_containing(const std::filesystem::path& root,
                                                            const std::vector<std::string>& names,
                                                            const FolderFilter& enter,
                                                            unsigned threads)
{
    // An empty root is no folder: it must not stand for the working folder.
    if (root.empty()) {
        return std::nullopt;
    }
    if (threads == 0) {
        threads = default_walk_threads();
    }
    if (threads == 1) {
        return walk_in_order(root, names, enter);
    }
    return ParallelWalk(names, enter).run(root, threads);
}

} // namespace tarno::platform
