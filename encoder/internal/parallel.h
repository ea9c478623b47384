// Runs task(0) .. task(count - 1) on up to `threads` threads. Tasks must
// write only to their own results, so that the outcome does not depend on
// how many threads ran them or in which order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace updzolt::encoder::internal {

// `requested` when positive, else the machine's processors, 1 to `limit`.
inline int thread_count(int requested, int limit) {
    if (requested > 0) return requested;
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, static_cast<unsigned>(std::max(limit, 1))));
}

template <typename Task>
void parallel_for(std::size_t count, int threads, Task&& task) {
    const std::size_t workers =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1)));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) task(i);
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

}  // namespace updzolt::encoder::internal
