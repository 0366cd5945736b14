// Work spread over threads of this process.
#pragma once

#include <cstddef>
#include <functional>

namespace tarno::platform {

// The threads for_each_index takes by default: the processors this process may use, at most 4.
std::size_t default_thread_count();

// Calls work(i) for each i below count, on up to threads threads (the calling thread among
// them), each index once and in no given order; returns when every call has returned. A call
// that throws stops the indices not yet begun, and the first exception is thrown again here.
// With one thread, or fewer indices than per_thread for a second one, everything runs on the
// calling thread in index order.
void for_each_index(std::size_t count, std::size_t threads,
                    const std::function<void(std::size_t)>& work, std::size_t per_thread = 1);

// Runs work on a thread of its own and returns at once, or runs it here when no thread can be
// started. The process may end before work is done, so work may only do what can be cut off:
// freeing memory that nothing else refers to.
void run_detached(std::function<void()> work);

} // namespace tarno::platform
