#include "base/large_buffer.h"

namespace updzolt::base {

void large_buffer_free::operator()(uint8_t* data) const {
    delete[] data;
}

large_buffer allocate_large_buffer(std::size_t size) {
    return large_buffer(new uint8_t[size]);
}

}  // namespace updzolt::base
