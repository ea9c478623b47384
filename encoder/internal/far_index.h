// A sparse index of OLD past the part that op_seek_copy reaches. No seek
// lands there, but a diagonal entered before it goes on into it, and the
// match finder must still see where NEW follows OLD there, to keep such a
// diagonal and to drop back onto it after insertions. So this index is kept
// small: one place every spacing bytes, keyed by a hash of key_length bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encoder/suffix_index.h"

namespace updzolt::encoder::internal {

class far_index {
  public:
    static constexpr uint32_t key_length = 16;
    static constexpr uint32_t spacing = 32;

    far_index() = default;
    // Indexes OLD[from, OLD's end). OLD must stay alive and unchanged.
    far_index(std::span<const uint8_t> old_data, uint32_t from);

    bool empty() const { return table_.empty(); }

    // A place in OLD (at or past `from`) whose key_length bytes equal the first
    // key_length bytes of text, with the longest match among the few places
    // looked at; length 0 when none is found or text is shorter than key_length.
    [[nodiscard]] old_match find(std::span<const uint8_t> text) const;

  private:
    std::span<const uint8_t> old_;
    std::vector<uint32_t> table_;  // places + 1; 0 marks an empty slot
    uint32_t mask_ = 0;
};

}  // namespace updzolt::encoder::internal
