// The block planner: chooses the operation of every block of NEW so that the
// difference file is as small as its alignments allow, over the whole file.
//
// The planner tracks a few candidate diagonals (OLD read position minus NEW
// position) at once, taken from the alignments, and runs a shortest-path
// search over the blocks: the state is "the OLD read position lies on
// diagonal d", plus one state for "after literal blocks", whose position is
// where the literals began (they do not move it). Staying on a diagonal
// costs an op_copy (2 bits) or an op_mix (2 bits, a mask bit per byte, 8
// bits per differing byte); entering one needs an op_seek_copy (26 bits) of
// a block that matches OLD there exactly and whose offset fits in 24 bits;
// op_literal (2 bits + 8 per byte) is always possible. Where no followed
// diagonal serves a block well, the block is looked up in OLD for a new
// diagonal to enter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encoder/block_prices.h"
#include "encoder/internal/match_finder.h"
#include "encoder/suffix_index.h"
#include "patch/format.h"

namespace updzolt::encoder {

struct planner_options {
    int slots = 8;             // diagonals followed at once, 1 to max_slots
    uint32_t keep = 1u << 12;  // bytes of NEW a diagonal is kept after its alignment ends
    uint32_t lookahead = 64;   // bytes of NEW before its alignment a diagonal is taken in
    uint32_t seek_limit = patch::max_seek_offset;  // largest offset of an op_seek_copy
    // A block is looked for anywhere in OLD when no followed diagonal takes
    // it for less than an op_seek_copy plus this many bits.
    uint32_t entry_margin = 16;
    // Diagonals held from the start, each in a slot of its own: those with
    // the most aligned bytes where OLD lies past seek_limit. No op_seek_copy
    // reaches them there, so a diagonal of a deletion there can only be
    // followed if it was entered before the limit and held since.
    int held = 2;
    block_prices prices;
    // plan_cost_for only: when set, the search gives up as soon as every
    // path so far has a higher price than this (which may fall while it runs,
    // as other block sizes finish): the plan cannot be the cheapest then.
    const std::atomic<uint64_t>* give_up_above = nullptr;
};

inline constexpr int max_slots = 16;
inline constexpr int max_held = 4;

// Size of the control bits and literal bytes of a plan; the file holds the
// header, the texts, max(1, ceil(bitmap_bits / 8)) bitmap bytes and the literals.
struct plan_cost {
    uint64_t bitmap_bits = 0;
    uint64_t literal_bytes = 0;
    bool given_up = false;  // the search stopped at give_up_above; the costs are not final
    uint64_t price = 0;     // by the options' prices
    uint64_t total_bits() const { return bitmap_bits + 8 * literal_bytes; }
};

struct block_plan {
    int block_size = 0;
    std::vector<patch::block_op> ops;    // one per block
    std::vector<uint32_t> seek_offsets;  // one per op_seek_copy, in block order
    plan_cost cost;
};

// Number of blocks of NEW for a block size: ceil(new_size / block_size).
uint64_t block_count_for(uint64_t new_size, int block_size);

// What a finished cost search keeps so that its plan can be had without
// searching from the start again: the search's state at the start of every
// 65,536 blocks (under a kilobyte each). It refers to the data, alignments
// and index it was searched on, which must outlive it.
class plan_checkpoints {
  public:
    plan_checkpoints();
    ~plan_checkpoints();
    plan_checkpoints(plan_checkpoints&&) noexcept;
    plan_checkpoints& operator=(plan_checkpoints&&) noexcept;
    // False when none were kept (no search, or one that gave up).
    explicit operator bool() const { return state_ != nullptr; }

    struct state;

  private:
    friend plan_cost plan_cost_for(std::span<const uint8_t>, std::span<const uint8_t>,
                                   std::span<const internal::alignment>, int,
                                   const planner_options&, const suffix_index*, plan_checkpoints*);
    friend block_plan plan_from_checkpoints(const plan_checkpoints&, int);
    std::unique_ptr<state> state_;
};

// The cheapest plan found. Requires 1 <= block_size <= 256 and the
// alignments in the order find_alignments gives. With an index of OLD, a
// block that no followed diagonal serves well is also looked for anywhere
// in OLD, as a place to enter by op_seek_copy. `threads` only speeds up
// the rebuilding of the plan.
block_plan plan_blocks(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                       std::span<const internal::alignment> alignments, int block_size,
                       const planner_options& options = {}, const suffix_index* index = nullptr,
                       int threads = 1);

// The cost of that plan, keeping only checkpoints (into `keep` when given and
// the search did not give up): used to compare block sizes.
plan_cost plan_cost_for(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                        std::span<const internal::alignment> alignments, int block_size,
                        const planner_options& options = {}, const suffix_index* index = nullptr,
                        plan_checkpoints* keep = nullptr);

// The plan of a search whose checkpoints were kept (the same plan as
// plan_blocks gives), searching its segments again on up to `threads`
// threads, a few at a time, from the last.
block_plan plan_from_checkpoints(const plan_checkpoints& checkpoints, int threads);

// Number of positions where a and b (of equal length) differ.
uint32_t count_differences(const uint8_t* a, const uint8_t* b, uint32_t length);

}  // namespace updzolt::encoder
