// Work on several threads: a loop over tasks, and a gate that admits work
// by the memory it will hold.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace updzolt::encoder {

// `requested` when positive, else the machine's processors, 1 to `limit`.
inline int thread_count(int requested, int limit) {
    if (requested > 0) return requested;
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, static_cast<unsigned>(std::max(limit, 1))));
}

// Runs task(0) .. task(count - 1) on up to `threads` threads. Tasks must
// write only to their own results, so that the outcome does not depend on
// how many threads ran them or in which order.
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

// Lets work start by the memory it will hold: a claim waits until it fits
// in the budget beside those admitted, or none is (a claim larger than the
// budget runs alone).
class memory_gate {
  public:
    explicit memory_gate(uint64_t budget) : budget_(budget) {}

    class claim {
      public:
        claim(memory_gate& gate, uint64_t bytes) : gate_(gate), bytes_(bytes) {
            std::unique_lock lock(gate_.mutex_);
            gate_.freed_.wait(
                lock, [&] { return gate_.held_ == 0 || gate_.held_ + bytes_ <= gate_.budget_; });
            gate_.held_ += bytes_;
        }
        ~claim() {
            {
                std::lock_guard lock(gate_.mutex_);
                gate_.held_ -= bytes_;
            }
            gate_.freed_.notify_all();
        }
        claim(const claim&) = delete;
        claim& operator=(const claim&) = delete;

      private:
        memory_gate& gate_;
        uint64_t bytes_;
    };

  private:
    uint64_t budget_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace updzolt::encoder
