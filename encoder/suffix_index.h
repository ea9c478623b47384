// A suffix array of OLD, built with libdivsufsort, that finds the longest
// exact match of a text anywhere in OLD.
#pragma once

#include <array>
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

// Suffix arrays of OLD, one per stretch of a few MB, built in parallel: a
// match is looked for in each stretch (it may run on past the stretch's
// end: extending it is the caller's business).
class suffix_index {
  public:
    // The length of the strings of OLD in the filter that may_contain reads.
    static constexpr std::size_t filter_length = 8;

    // OLD must stay alive and unchanged while the index is used. OLD is
    // limited to 2^31 - 1 bytes (the index type of libdivsufsort). The
    // stretches depend on OLD's size only, never on `threads`.
    explicit suffix_index(std::span<const uint8_t> old_data, int threads = 1);

    // The longest prefix of `text` found in OLD (among places holding a prefix
    // of that length, the one nearest to `preferred`), and the place nearest
    // to `preferred` that holds a prefix of at least `near_length` bytes.
    // Both look at `neighbours` places each way in each suffix array at
    // most, so runs of equal bytes stay cheap. With no neighbours, the
    // places depend on text alone, whatever place is preferred.
    [[nodiscard]] match_pair longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                           uint32_t near_length, int neighbours = 16) const;

    // False when text (of 8 bytes or more) cannot occur in OLD: a filter of
    // OLD's 8-byte strings, checked at both ends of text, that spares most
    // searches for a text that is not there. For a text of 4 to 7 bytes the
    // same once add_short_filter has added its length; true for other
    // shorter texts.
    [[nodiscard]] bool may_contain(std::span<const uint8_t> text) const;

    // True when OLD holds the byte c anywhere.
    [[nodiscard]] bool holds_byte(uint8_t c) const { return (bytes_held_[c / 64] >> (c % 64)) & 1; }

    // Adds filters of OLD's strings of those of `lengths` that are 4 to 7
    // bytes (up to 16 MiB for all four), for planning with blocks that
    // short. Not while the index is being used.
    void add_short_filter(std::span<const int> lengths, int threads);
    // Frees them again; searches then find what they found with them.
    void drop_short_filter();
    // The bytes that the index holds: its suffix arrays and filters.
    [[nodiscard]] std::size_t memory_bytes() const;

  private:
    void build_filter(std::span<const uint8_t> old_data);
    bool filter_has(const uint8_t* eight) const;

    std::span<const uint8_t> old_;
    std::array<uint64_t, 4> bytes_held_{};  // a bit per byte value
    std::vector<uint64_t> filter_;          // bits, a power of two of them
    uint64_t filter_mask_ = 0;
    // The same for strings of 4 to 7 bytes, one filter per length (or none).
    std::array<std::vector<uint64_t>, 4> short_filters_;
    uint64_t short_filter_mask_ = 0;

    // One suffix array over old_[begin, begin + bytes.size()).
    struct stretch {
        uint32_t begin = 0;
        std::span<const uint8_t> bytes;
        std::vector<int32_t> suffixes;
        // For the two-byte prefix key k, the suffixes with that prefix are
        // suffixes[bucket[k] .. bucket[k + 1]).
        std::vector<uint32_t> bucket;

        void build();
        uint32_t common_length(uint32_t rank, std::span<const uint8_t> text, uint32_t from) const;
        match_pair longest_match(std::span<const uint8_t> text, uint32_t preferred,
                                 uint32_t near_length, int neighbours) const;
    };

    std::vector<stretch> stretches_;
};

}  // namespace updzolt::encoder
