#include "base/large_buffer.h"

namespace updzolt::base {

void large_buffer_free::operator()(uint8_t* data) const {
    delete[] data;
}

large_buffer allocate_large_buffer(std::size_t size) {
    return large_buffer(std::unique_ptr<uint8_t[], large_buffer_free>(new uint8_t[size]), size);
}

// Large pages on Windows want a privilege that users do not hold.
bool huge_pages_offered() {
    return false;
}

// The Windows heap takes large blocks from the system and gives them back
// when they are freed.
void give_large_blocks_back_on_free() {}

}  // namespace updzolt::base
