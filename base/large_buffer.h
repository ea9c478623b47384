// Memory for a large buffer that is filled soon after: where the system
// can, backed by huge pages, so that touching it costs a few page faults
// rather than one per 4 KiB. large_buffer_posix.cpp and
// large_buffer_win32.cpp hold the two systems' halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace updzolt::base {

struct large_buffer_free {
    void operator()(uint8_t* data) const;
};
using large_buffer = std::unique_ptr<uint8_t[], large_buffer_free>;

// Throws std::bad_alloc when there is no memory.
[[nodiscard]] large_buffer allocate_large_buffer(std::size_t size);

// The size of the huge pages that allocate_large_buffer asks for.
inline constexpr std::size_t huge_page_size = 2 * 1024 * 1024;

// True when the system is set to back a large buffer by huge pages. It may
// still give ordinary pages, when it has no huge page free.
[[nodiscard]] bool huge_pages_offered();

}  // namespace updzolt::base
