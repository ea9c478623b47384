#include "patch/secret_memory.h"

namespace updzolt::patch {

void wipe_memory(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void wipe_string(std::string& text) {
    // Within the capacity the buffer stays where it is.
    text.resize(text.capacity());
    wipe_memory(text.data(), text.size());
    text.clear();
}

}  // namespace updzolt::patch
