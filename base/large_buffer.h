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

}  // namespace updzolt::base
