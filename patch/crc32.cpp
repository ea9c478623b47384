#include "patch/crc32.h"

#include <cstring>

#include "base/byte_view.h"
#include "patch/internal/crc32_clmul.h"

namespace updzolt::patch {

namespace {

using base::load_le32;
using internal::tables;

// Whether the processor folds by carry-less multiplication; asked once.
bool clmul_enabled() {
    static const bool enabled = internal::clmul_available();
    return enabled;
}

}  // namespace

uint32_t internal::table_update(uint32_t value, std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    uint32_t reg = ~value;
    while (size >= 8) {
        uint32_t low = reg ^ load_le32(data);
        uint32_t high = load_le32(data + 4);
        reg = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) reg = (reg >> 8) ^ tables[0][(reg ^ *data++) & 0xFF];
    return ~reg;
}

uint32_t crc32_update(uint32_t value, std::span<const uint8_t> data) {
    if (data.size() >= internal::clmul_min_size && clmul_enabled()) {
        std::size_t folded = data.size() & ~std::size_t{15};
        value = ~internal::clmul_register(~value, data.first(folded));
        data = data.subspan(folded);
    }
    return internal::table_update(value, data);
}

uint32_t string_crc(const char* text) {
    return crc32_update(0, {reinterpret_cast<const uint8_t*>(text), std::strlen(text)});
}

uint32_t password_hash(const char* text) {
    uint32_t value = 0;
    for (uint32_t k = 0; text[k] != '\0'; ++k) {
        // k enters the next step too, so crc32_update cannot replace this loop.
        value = crc32_step(static_cast<uint8_t>(text[k]), value) ^ k;
    }
    return value;
}

}  // namespace updzolt::patch
