// The prices by which the block planner compares plans.
#pragma once

#include <cstdint>

namespace updzolt::encoder {

// What the search minimises, in sixteenths of a bit: by default a file's
// raw size. A file that is compressed afterwards costs otherwise: literals
// shrink, a mix byte stored as a difference from OLD repeats values that
// shrink further, while the 24 offset bits of a seek hardly shrink at all.
struct block_prices {
    uint32_t op = 2 * 16;        // the two operation bits of every block
    uint32_t mask_bit = 16;      // per byte of an op_mix
    uint32_t mix_byte = 8 * 16;  // per byte of an op_mix taken from the literals
    // per such byte that differs from OLD by the same amount as the one before
    uint32_t mix_repeat = 8 * 16;
    uint32_t literal = 8 * 16;  // per byte of an op_literal
    uint32_t seek_offset = 24 * 16;
    bool operator==(const block_prices&) const = default;
};

inline constexpr uint32_t price_unit = 16;  // the price of a raw bit

}  // namespace updzolt::encoder
