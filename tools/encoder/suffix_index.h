// A suffix array of OLD, built with libdivsufsort, that finds the longest
// exact match of a text anywhere in OLD.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace updzolt::encoder {

struct old_match {
    uint32_t position = 0;  // in OLD
    uint32_t length = 0;    // 0: no byte matches
};

struct match_pair {
    old_match longest;
    old_match nearest;
};

class suffix_index {
  public:
    // OLD must stay alive and unchanged while the index is used. OLD is
    // limited to 2^31 - 1 bytes (the index type of libdivsufsort).
    explicit suffix_index(std::span<const uint8_t> old_data);

    // The longest prefix of `text` found in OLD (among places holding a prefix
    // of that length, the one nearest to `preferred`), and the place nearest
    // to `preferred` that holds a prefix of at least `near_length` bytes.
    // Both look at a bounded number of places, so runs of equal bytes stay cheap.
    [[nodiscard]] match_pair longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                           uint32_t near_length) const;

  private:
    uint32_t common_length(uint32_t rank, std::span<const uint8_t> text, uint32_t from) const;

    std::span<const uint8_t> old_;
    std::vector<int32_t> suffixes_;
    // For the two-byte prefix key k, the suffixes with that prefix are
    // suffixes_[bucket_[k] .. bucket_[k + 1]).
    std::vector<uint32_t> bucket_;
};

}  // namespace updzolt::encoder
