#include "encoder/internal/far_index.h"

#include <cstring>

namespace updzolt::encoder::internal {
namespace {

// Slots looked at for one key, on insertion and on lookup.
constexpr uint32_t probes = 4;

uint32_t key_hash(const uint8_t* p) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    const uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL);
    return static_cast<uint32_t>((h ^ (h >> 29)) >> 16);
}

uint32_t common_length(const uint8_t* a, const uint8_t* b, std::size_t limit) {
    std::size_t k = 0;
    while (k < limit && a[k] == b[k]) ++k;
    return static_cast<uint32_t>(k);
}

}  // namespace

far_index::far_index(std::span<const uint8_t> old_data, uint32_t from) : old_(old_data) {
    if (old_data.size() < static_cast<std::size_t>(from) + key_length) return;
    const std::size_t places = (old_data.size() - from - key_length) / spacing + 1;
    std::size_t slots = 1;
    while (slots < places + places / 2) slots *= 2;
    table_.assign(slots, 0);
    mask_ = static_cast<uint32_t>(slots - 1);
    // In OLD's order, so the same OLD always gives the same table; a key
    // already held keeps its first place (long runs of one value fill no
    // more than one slot).
    for (std::size_t i = 0; i < places; ++i) {
        const uint32_t at = static_cast<uint32_t>(from + i * spacing);
        const uint8_t* key = old_data.data() + at;
        const uint32_t h = key_hash(key);
        for (uint32_t probe = 0; probe < probes; ++probe) {
            uint32_t& slot = table_[(h + probe) & mask_];
            if (slot == 0) {
                slot = at + 1;
                break;
            }
            if (std::memcmp(old_data.data() + slot - 1, key, key_length) == 0) break;
        }
    }
}

old_match far_index::find(std::span<const uint8_t> text) const {
    old_match best;
    if (table_.empty() || text.size() < key_length) return best;
    const uint32_t h = key_hash(text.data());
    for (uint32_t probe = 0; probe < probes; ++probe) {
        const uint32_t slot = table_[(h + probe) & mask_];
        if (slot == 0) break;
        const uint32_t at = slot - 1;
        const std::size_t limit = std::min(text.size(), old_.size() - at);
        const uint32_t length = common_length(old_.data() + at, text.data(), limit);
        if (length >= key_length && length > best.length) best = {at, length};
    }
    return best;
}

}  // namespace updzolt::encoder::internal
