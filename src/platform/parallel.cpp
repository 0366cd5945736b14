#include "platform/parallel.hpp"

#include "platform/cores.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarno::platform {

namespace {

constexpr std::size_t MAX_THREADS = 4;
// Indices taken at a time: few enough to keep the threads busy to the end, enough to keep them
// off the shared counter.
constexpr std::size_t BATCH = 8;

} // namespace

std::size_t default_thread_count()
{
    return std::clamp<std::size_t>(usable_cores(), 1, MAX_THREADS);
}

void for_each_index(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t)>& work, std::size_t per_thread)
{
    threads = std::min(threads, count / std::max<std::size_t>(per_thread, 1));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            while (true) {
                const std::size_t first = next.fetch_add(BATCH);
                if (first >= count) {
                    return;
                }
                for (std::size_t i = first; i < std::min(first + BATCH, count); ++i) {
                    work(i);
                }
            }
        } catch (...) {
            next.store(count);
            const std::lock_guard lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // the threads started so far, and this one, do the work
        }
    }
    run();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void run_detached(std::function<void()> work)
{
    try {
        std::thread(
            [](std::function<void()> detached) {
                try {
                    detached();
                } catch (...) {
                    // Nothing waits for it: what failed here is only memory not freed.
                }
            },
            std::move(work))
            .detach();
    } catch (const std::system_error&) {
        // The thread did not start; work may have gone with it (and what it held with it).
        if (work) {
            work();
        }
    }
}

} // namespace tarno::platform
