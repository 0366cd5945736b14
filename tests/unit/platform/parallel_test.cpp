#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarno::platform {
namespace {

using namespace std::chrono_literals;

TEST(Parallel, EveryIndexIsVisitedOnceOnAtMostTheThreadsGiven)
{
    // Around the batch a thread takes at a time (8) and the threshold of a second thread.
    const std::size_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 257};
    for (const std::size_t per_thread : {std::size_t{1}, std::size_t{16}}) {
        for (const std::size_t threads : {1, 2, 3, 4, 7}) {
            for (const std::size_t count : counts) {
                SCOPED_TRACE("per thread " + std::to_string(per_thread) + ", threads " +
                             std::to_string(threads) + ", count " + std::to_string(count));
                std::vector<std::atomic<int>> visits(count);
                std::mutex mutex;
                std::set<std::thread::id> used;
                for_each_index(
                    count, threads,
                    [&](std::size_t i) {
                        ++visits.at(i);
                        const std::lock_guard lock(mutex);
                        used.insert(std::this_thread::get_id());
                    },
                    per_thread);
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(visits[i].load(), 1) << "index " << i;
                }
                EXPECT_LE(used.size(), std::max<std::size_t>(threads, 1));
                if (count < 2 * per_thread && count > 0) {
                    EXPECT_EQ(used, std::set{std::this_thread::get_id()});
                }
            }
        }
    }
}

TEST(Parallel, OneThreadOrTooFewIndicesRunInOrderOnTheCallingThread)
{
    struct Case {
        std::size_t count;
        std::size_t threads;
        std::size_t per_thread;
    };
    const Case cases[] = {{40, 1, 1}, {40, 0, 1}, {31, 4, 16}, {1, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " indices, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.per_thread) + " a thread");
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::size_t> order;
        bool elsewhere = false;
        for_each_index(
            c.count, c.threads,
            [&](std::size_t i) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                order.push_back(i);
            },
            c.per_thread);
        std::vector<std::size_t> expected(c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            expected[i] = i;
        }
        EXPECT_EQ(order, expected);
        EXPECT_FALSE(elsewhere);
    }
}

TEST(Parallel, TheWorkIsSharedWithOtherThreads)
{
    // The first call waits until another thread has taken an index: it never returns when the
    // calling thread is left alone with all of them.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> used;
    for_each_index(1000, 4, [&](std::size_t i) {
        std::unique_lock lock(mutex);
        used.insert(std::this_thread::get_id());
        changed.notify_all();
        if (i == 0) {
            changed.wait_for(lock, 30s, [&] { return used.size() > 1; });
        }
    });
    EXPECT_GT(used.size(), 1u);
}

TEST(Parallel, AFailureStopsTheWorkAndIsThrownAfterEveryThreadHasReturned)
{
    // Index 0 fails at once while the others take 5 ms each: the calls still running then end
    // before the exception comes out, and only the batches already taken go on.
    constexpr std::size_t COUNT = 2000;
    for (const std::size_t threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<int> running{0};
        std::atomic<std::size_t> begun{0};
        try {
            for_each_index(COUNT, threads, [&](std::size_t i) {
                ++begun;
                if (i == 0) {
                    throw std::runtime_error("index 0");
                }
                ++running;
                std::this_thread::sleep_for(5ms);
                --running;
            });
            FAIL() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "index 0");
            EXPECT_EQ(running.load(), 0);
        }
        // A batch of 8 for each thread, and one more when a thread took it while the failure
        // was on its way; far below the count however the threads were scheduled.
        EXPECT_LE(begun.load(), 200u);
    }
}

TEST(Parallel, OfSeveralFailuresOneIsThrownAndWithOneThreadTheFirst)
{
    for (const std::size_t threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::mutex mutex;
        std::set<std::string> thrown;
        std::vector<std::size_t> begun;
        try {
            for_each_index(100, threads, [&](std::size_t i) {
                const std::lock_guard lock(mutex);
                begun.push_back(i);
                if (i % 10 == 5) {
                    thrown.insert(std::to_string(i));
                    throw std::runtime_error(std::to_string(i));
                }
            });
            FAIL() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            const std::lock_guard lock(mutex);
            EXPECT_EQ(thrown.count(e.what()), 1u) << e.what();
            if (threads == 1) {
                EXPECT_STREQ(e.what(), "5");
                EXPECT_EQ(begun, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
            }
        }
    }
}

TEST(Parallel, DetachedWorkRunsOnAThreadOfItsOwn)
{
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    // The promise goes with the work: nothing of this test's stack is touched on that thread.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> done = ran->get_future();
    run_detached([ran, held = std::move(held)]() mutable {
        held.reset();
        ran->set_value(std::this_thread::get_id());
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace tarno::platform
