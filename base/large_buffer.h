// Memory for a large buffer that is filled soon after: where the system
// can, backed by huge pages, so that touching it costs a few page faults
// rather than one per 4 KiB. large_buffer_posix.cpp and
// large_buffer_win32.cpp hold the two systems' halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace updzolt::base {

struct large_buffer_free {
    void operator()(uint8_t* data) const;
};

// The buffer and its size; empty until allocated. Freed when it goes.
class large_buffer {
  public:
    large_buffer() = default;
    large_buffer(std::unique_ptr<uint8_t[], large_buffer_free> data, std::size_t size)
        : data_(std::move(data)), size_(size) {}

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::span<uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<uint8_t[], large_buffer_free> data_;
    std::size_t size_ = 0;
};

// Throws std::bad_alloc when there is no memory.
[[nodiscard]] large_buffer allocate_large_buffer(std::size_t size);

// The size of the huge pages that allocate_large_buffer asks for.
inline constexpr std::size_t huge_page_size = 2 * 1024 * 1024;

// True when the system is set to back a large buffer by huge pages. It may
// still give ordinary pages, when it has no huge page free.
[[nodiscard]] bool huge_pages_offered();

// Has every block of at least free_to_system_size bytes given back to the
// system when it is freed. glibc otherwise raises its threshold for that
// to the largest block freed (up to 32 MiB), after which such blocks come
// from per-thread arenas that keep what was freed in them: a program that
// holds large buffers on several threads in turn then stays at the sum of
// their largest mixes, far above what it holds at any one time. For a
// program that holds large buffers (updpack), not for the updater.
void give_large_blocks_back_on_free();

inline constexpr std::size_t free_to_system_size = 1024 * 1024;

}  // namespace updzolt::base
