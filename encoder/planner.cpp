#include "encoder/planner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "encoder/parallel.h"

namespace updzolt::encoder {
namespace {

constexpr uint64_t unreachable = std::numeric_limits<uint64_t>::max() / 4;
// The state reached by literal blocks: OLD's read position stays where the
// literals began, so NEW may go on in step with OLD there after an
// insertion; it is followed as one more state with its own position.
constexpr uint8_t free_state = max_slots;

// How the free state was reached, per block.
enum class free_step : uint8_t { literal_after_best, literal_after_free, copy, mix };
// A path dearer than the cheapest one by more than this is the first to give up
// its slot: an op_seek_copy and a few mix blocks.
constexpr uint64_t dear_path = 64;
// Any exact place will do for an entry: few places are compared for nearness.
constexpr int entry_neighbours = 0;

// The memo of a whole search, and the smaller one of a segment searched again
// (several of which run at once): 1 MiB and 128 KiB.
constexpr int memo_bits = 16;
constexpr int segment_memo_bits = 13;

// Blocks between two looks at the bound that a search may give up at.
constexpr uint64_t give_up_check_blocks = 1024;

// A diagonal to hold from the start and the end of its last alignment.
struct held_diagonal {
    int64_t diagonal = 0;
    uint64_t end = 0;
    uint64_t bytes = 0;  // aligned bytes where OLD lies past the limit
};

// Candidates kept while counting the aligned bytes of diagonals.
constexpr std::size_t hold_candidates = 32;

bool lies_past(const internal::alignment& a, uint64_t seek_limit) {
    return static_cast<int64_t>(a.new_begin) + a.diagonal > static_cast<int64_t>(seek_limit);
}

// Up to `count` diagonals with the most aligned bytes where OLD lies past
// seek_limit, the most first (the lower diagonal on equal counts). A few
// candidates are kept in one pass (weighted majority counting: any diagonal
// with more than 1/32 of those bytes stays), then counted exactly.
std::vector<held_diagonal> diagonals_to_hold(std::span<const internal::alignment> alignments,
                                             uint64_t seek_limit, int count) {
    if (count <= 0) return {};
    struct candidate {
        int64_t diagonal;
        uint64_t weight;
    };
    std::vector<candidate> kept;
    for (const internal::alignment& a : alignments) {
        if (!lies_past(a, seek_limit)) continue;
        uint64_t w = a.new_end - a.new_begin;
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const candidate& c) { return c.diagonal == a.diagonal; });
        if (same != kept.end()) {
            same->weight += w;
            continue;
        }
        if (kept.size() < hold_candidates) {
            kept.push_back({a.diagonal, w});
            continue;
        }
        uint64_t least = w;
        for (const candidate& c : kept) least = std::min(least, c.weight);
        for (candidate& c : kept) c.weight -= least;
        std::erase_if(kept, [](const candidate& c) { return c.weight == 0; });
        if (w > least) kept.push_back({a.diagonal, w - least});
    }
    if (kept.empty()) return {};
    std::sort(kept.begin(), kept.end(),
              [](const candidate& x, const candidate& y) { return x.diagonal < y.diagonal; });
    std::vector<std::pair<uint64_t, held_diagonal>> totals;
    for (const candidate& c : kept) totals.push_back({0, {c.diagonal, 0}});
    for (const internal::alignment& a : alignments) {
        if (!lies_past(a, seek_limit)) continue;
        auto at = std::lower_bound(totals.begin(), totals.end(), a.diagonal,
                                   [](const auto& t, int64_t d) { return t.second.diagonal < d; });
        if (at == totals.end() || at->second.diagonal != a.diagonal) continue;
        at->first += a.new_end - a.new_begin;
        at->second.end = std::max<uint64_t>(at->second.end, a.new_end);
    }
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<held_diagonal> out;
    for (std::size_t k = 0; k < totals.size() && static_cast<int>(k) < count; ++k) {
        out.push_back(totals[k].second);
        out.back().bytes = totals[k].first;
    }
    return out;
}

// The two latest distinct amounts (mod 256) by which differing bytes of a
// path differ from OLD, the latest in the low byte; 0 where there are none,
// as a differing byte never differs by 0. A moved address changes its low
// bytes by two amounts in turn, so both are kept.
using recent_differences = uint16_t;

// Of the bytes where NEW and OLD differ, those that differ by one of the
// recent amounts, which are brought up to date.
uint32_t repeated_differences(const uint8_t* new_bytes, const uint8_t* old_bytes, uint32_t length,
                              recent_differences& recent) {
    uint32_t repeated = 0;
    for (uint32_t k = 0; k < length; ++k) {
        if (new_bytes[k] == old_bytes[k]) continue;
        const uint8_t difference = static_cast<uint8_t>(new_bytes[k] - old_bytes[k]);
        const uint8_t latest = static_cast<uint8_t>(recent);
        const uint8_t before = static_cast<uint8_t>(recent >> 8);
        repeated += difference == latest || difference == before;
        if (difference != latest)
            recent = static_cast<recent_differences>(latest << 8 | difference);
    }
    return repeated;
}

// Per block and slot, how the slot's state was reached.
enum class step : uint8_t { none, copy, mix, seek };

// The raw size of a path and its price, by which paths are compared.
struct cost_pair {
    uint64_t bits = unreachable;
    uint64_t literals = 0;
    uint64_t price = unreachable;
    uint64_t total() const { return price; }
    bool reachable() const { return bits < unreachable; }
};

cost_pair add(cost_pair c, uint64_t bits, uint64_t literals, uint64_t price) {
    return {c.bits + bits, c.literals + literals, c.price + price};
}

// A path's cost after one more block of each operation.
class block_costs {
  public:
    explicit block_costs(const block_prices& prices) : prices_(prices) {}
    cost_pair copy(cost_pair c) const { return add(c, 2, 0, prices_.op); }
    cost_pair literal(cost_pair c, uint32_t length) const {
        return add(c, 2, length, prices_.op + uint64_t{prices_.literal} * length);
    }
    // `repeated` of the differing bytes differ from OLD as the one before them.
    cost_pair mix(cost_pair c, uint32_t length, uint32_t differing, uint32_t repeated = 0) const {
        return add(c, 2 + length, differing,
                   prices_.op + uint64_t{prices_.mask_bit} * length +
                       uint64_t{prices_.mix_byte} * (differing - repeated) +
                       uint64_t{prices_.mix_repeat} * repeated);
    }
    // op_copy where nothing differs, else op_mix.
    cost_pair aligned(cost_pair c, uint32_t length, uint32_t differing,
                      uint32_t repeated = 0) const {
        return differing == 0 ? copy(c) : mix(c, length, differing, repeated);
    }
    bool prices_repeats() const { return prices_.mix_repeat != prices_.mix_byte; }
    cost_pair seek(cost_pair c) const {
        return add(c, 2 + patch::seek_offset_bits, 0, prices_.op + prices_.seek_offset);
    }
    // What copying a byte rather than storing it saves at most.
    uint64_t byte_saved() const { return prices_.literal; }

  private:
    block_prices prices_;
};

struct slot {
    bool used = false;
    int64_t diagonal = 0;
    uint64_t end = 0;  // end of the latest alignment on this diagonal
    cost_pair cost;
    recent_differences differences = 0;  // of the op_mix bytes on this path's diagonal
};

struct assignment {
    uint64_t block;
    int64_t diagonal;
};

// Blocks per segment. A search keeps a copy of its state at the start of
// every segment; a plan is then rebuilt from the end one segment at a time,
// each searched again from its copy with its steps recorded. So no more
// than a few segments' steps are held at once, whatever the size of NEW.
constexpr uint64_t segment_blocks = uint64_t{1} << 16;

// The steps of one segment of blocks, to rebuild the cheapest path there.
struct trace {
    uint64_t first = 0;  // the segment's first block
    int slots = 0;
    std::vector<uint8_t> packed_steps;    // blocks x slots, two bits each
    std::vector<uint8_t> came_from_best;  // per block: the cheapest state before it
    std::vector<free_step> free_steps;    // per block
    // Per slot, its diagonal from each block on: the diagonals held at the
    // segment's start, then each assignment in it.
    std::array<std::vector<assignment>, max_slots> assignments;

    trace(uint64_t first_block, uint64_t blocks, int slot_count)
        : first(first_block),
          slots(slot_count),
          packed_steps((blocks * static_cast<uint64_t>(slot_count) + 3) / 4, 0),
          came_from_best(blocks, free_state),
          free_steps(blocks, free_step::literal_after_best) {}

    uint64_t blocks() const { return came_from_best.size(); }
    void record(uint64_t block, int slot, step taken) {
        const uint64_t index = (block - first) * slots + slot;
        packed_steps[index / 4] |=
            static_cast<uint8_t>(static_cast<uint8_t>(taken) << (2 * (index % 4)));
    }
    step recorded(uint64_t block, int slot) const {
        const uint64_t index = (block - first) * slots + slot;
        return static_cast<step>((packed_steps[index / 4] >> (2 * (index % 4))) & 3);
    }
};

// What the index found for the texts of blocks of up to 8 bytes, by text:
// with no neighbours looked at, a text always finds the same place (whatever
// place is preferred), and code repeats its short strings often, so a text
// met again is not searched for again. A table of the latest text per hash,
// for the blocks of one size; the file is the same with it or without it.
class entry_memo {
  public:
    static constexpr uint32_t none = UINT32_MAX;  // the text is not in OLD
    static constexpr uint32_t longest_text = 8;

    // A table of 2^bits entries (16 bytes each).
    explicit entry_memo(int bits) : bits_(bits), entries_(std::size_t{1} << bits) {}

    // The place found for the text, or nullptr when it is not known yet.
    const uint32_t* find(std::span<const uint8_t> text) const {
        const uint64_t key = key_of(text);
        const entry& e = entries_[slot_of(key)];
        return e.position != unknown && e.key == key ? &e.position : nullptr;
    }
    void keep(std::span<const uint8_t> text, uint32_t position) {
        const uint64_t key = key_of(text);
        entries_[slot_of(key)] = {key, position};
    }

  private:
    static constexpr uint32_t unknown = UINT32_MAX - 1;
    static uint64_t key_of(std::span<const uint8_t> text) {
        uint64_t key = 0;
        std::memcpy(&key, text.data(), text.size());
        return key;
    }
    std::size_t slot_of(uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
    }
    // One entry a cache line's quarter: a look costs one fetch.
    struct entry {
        uint64_t key = 0;
        uint32_t position = unknown;
    };
    int bits_;
    std::vector<entry> entries_;
};

// The shortest-path search over the blocks. A copy of it is its state at
// one block: searching on from a copy repeats exactly what the original did.
class search {
  public:
    search(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
           std::span<const internal::alignment> alignments, int block_size,
           const planner_options& options, const suffix_index* index)
        : old_(old_data),
          new_(new_data),
          alignments_(alignments),
          block_size_(static_cast<uint32_t>(block_size)),
          slot_count_(std::clamp(options.slots, 1, max_slots)),
          all_slots_(slot_count_),
          options_(options),
          costs_(options.prices),
          index_(index) {
        // Before the first block OLD is read from position 0: diagonal 0.
        assign(0, 0, 0, 0);
        slots_[0].cost = {0, 0, 0};
        const int held = std::min({options.held, max_held, max_slots - slot_count_});
        for (const held_diagonal& h : diagonals_to_hold(alignments, options.seek_limit, held)) {
            if (h.diagonal == 0) continue;  // slot 0 follows it from the start
            held_bytes_[all_slots_ - slot_count_] = h.bytes;
            assign(all_slots_++, 0, h.diagonal, h.end);
        }
    }

    uint64_t blocks() const { return block_count_for(new_.size(), static_cast<int>(block_size_)); }

    // Searches all blocks, keeping a copy of the state at the start of each
    // segment in `starts` when given; gives up at options.give_up_above.
    cost_pair run(std::vector<search>* starts) {
        const uint64_t count = blocks();
        const std::atomic<uint64_t>* limit = options_.give_up_above;
        std::optional<entry_memo> memo;
        if (block_size_ <= entry_memo::longest_text) memo_ = &memo.emplace(memo_bits);
        for (uint64_t b = 0; b < count; ++b) {
            if (starts != nullptr && b % segment_blocks == 0) {
                starts->push_back(*this);
                starts->back().memo_ = nullptr;
            }
            advance(b);
            // Costs only grow, so the cheapest state so far bounds the final cost.
            if (limit != nullptr && b % give_up_check_blocks == 0 &&
                best_.total() > limit->load(std::memory_order_relaxed)) {
                given_up_ = true;
                break;
            }
        }
        memo_ = nullptr;
        return best_;
    }

    // Searches the blocks of the trace's segment (this being the state at its
    // start) and records their steps in it.
    void replay(trace& into) {
        trace_ = &into;
        std::optional<entry_memo> memo;
        if (block_size_ <= entry_memo::longest_text) memo_ = &memo.emplace(segment_memo_bits);
        for (int s = 0; s < all_slots_; ++s)
            if (slots_[s].used) into.assignments[s].push_back({into.first, slots_[s].diagonal});
        for (uint64_t b = into.first; b < into.first + into.blocks(); ++b) advance(b);
        trace_ = nullptr;
        memo_ = nullptr;
    }

    bool given_up() const { return given_up_; }
    int slot_count() const { return all_slots_; }
    uint8_t best_state() const { return best_state_; }
    cost_pair best() const { return best_; }

  private:
    void assign(int s, uint64_t block, int64_t diagonal, uint64_t end) {
        slots_[s] = {true, diagonal, end, {}};
        if (trace_) trace_->assignments[s].push_back({block, diagonal});
    }

    // Takes in every alignment that begins before the block ends. Those that
    // begin a little later are taken in early where a slot is free or holds
    // a hopeless path: a diagonal that NEW follows just after this block may
    // already match this block exactly, and entering it here saves literals.
    void admit(uint64_t block, uint64_t block_end) {
        for (; next_alignment_ < alignments_.size() &&
               alignments_[next_alignment_].new_begin < block_end;
             ++next_alignment_)
            take_in(block, alignments_[next_alignment_], true);
        next_early_ = std::max(next_early_, next_alignment_);
        for (; next_early_ < alignments_.size() &&
               alignments_[next_early_].new_begin < block_end + options_.lookahead;
             ++next_early_)
            take_in(block, alignments_[next_early_], false);
    }

    void take_in(uint64_t block, const internal::alignment& a, bool required) {
        for (int k = 0; k < all_slots_; ++k) {
            // The held diagonals first: an alignment on one goes on in its slot.
            const int s = (k + slot_count_) % all_slots_;
            if (slots_[s].used && slots_[s].diagonal == a.diagonal) {
                slots_[s].end = std::max<uint64_t>(slots_[s].end, a.new_end);
                return;
            }
        }
        int chosen = -1;
        for (int s = 0; s < slot_count_ && chosen < 0; ++s)
            if (!slots_[s].used) chosen = s;
        if (chosen < 0) chosen = slot_to_replace(a.new_end, required);
        if (chosen >= 0) assign(chosen, block, a.diagonal, a.new_end);
    }

    // The slot a new diagonal takes, or -1 to drop the newcomer. A path far
    // dearer than the cheapest state is given up first (the cheapest state
    // never), then the diagonal whose alignments ended first.
    int slot_to_replace(uint64_t newcomer_end, bool required) const {
        int chosen = -1;
        auto rank = [&](int s) {
            const bool dear = !slots_[s].cost.reachable() ||
                              slots_[s].cost.total() > best_.total() + dear_path * price_unit;
            return std::pair{dear ? 0 : 1, slots_[s].end};
        };
        for (int s = 0; s < slot_count_; ++s) {
            if (s == best_state_) continue;
            if (chosen < 0 || rank(s) < rank(chosen)) chosen = s;
        }
        if (chosen >= 0 && rank(chosen).first == 1 &&
            (!required || slots_[chosen].end >= newcomer_end))
            return -1;
        return chosen;
    }

    void expire(uint64_t block_begin) {
        for (int s = 0; s < slot_count_; ++s) {
            if (slots_[s].used && s != best_state_ && slots_[s].end + options_.keep < block_begin)
                slots_[s] = {};
        }
        // A held diagonal goes once its last alignment is behind, once it can
        // no longer be entered where it has not been, or once its path costs
        // more than copying all its bytes past the limit could win back.
        for (int s = slot_count_; s < all_slots_; ++s) {
            const slot& sl = slots_[s];
            if (!sl.used || s == best_state_) continue;
            const bool window_passed = static_cast<int64_t>(block_begin) + sl.diagonal >
                                       static_cast<int64_t>(options_.seek_limit);
            if (sl.end < block_begin || (!sl.cost.reachable() && window_passed) ||
                (sl.cost.reachable() &&
                 sl.cost.total() >
                     best_.total() + costs_.byte_saved() * held_bytes_[s - slot_count_]))
                slots_[s] = {};
        }
    }

    static constexpr uint32_t outside_old = UINT32_MAX;

    // Bytes of the block that differ from OLD on the slot's diagonal, or
    // outside_old when the block would be read from outside OLD.
    uint32_t differing_on(int s, uint64_t begin, uint32_t length) const {
        const int64_t old_pos = static_cast<int64_t>(begin) + slots_[s].diagonal;
        if (old_pos < 0 || static_cast<uint64_t>(old_pos) + length > old_.size())
            return outside_old;
        return count_differences(new_.data() + begin, old_.data() + old_pos, length);
    }

    bool seekable(int s, uint64_t begin) const {
        return static_cast<uint64_t>(static_cast<int64_t>(begin) + slots_[s].diagonal) <=
               options_.seek_limit;
    }

    // When no followed diagonal can take the block for much less than an
    // op_seek_copy would, looks for the block anywhere in OLD: entering there
    // beats literals and costly mixes, and the diagonal often goes on.
    // Returns the slot that took the new diagonal, or -1.
    int find_entry(uint64_t block, uint64_t begin, uint32_t length,
                   const std::array<uint32_t, max_slots>& differing, cost_pair entered) {
        if (index_ == nullptr) return -1;
        for (int s = 0; s < all_slots_; ++s) {
            if (!slots_[s].used || differing[s] == outside_old) continue;
            if (differing[s] == 0 && seekable(s, begin)) return -1;
            if (slots_[s].cost.reachable() &&
                costs_.mix(slots_[s].cost, length, differing[s]).total() <=
                    entered.total() + uint64_t{options_.entry_margin} * price_unit)
                return -1;
        }
        const int64_t near = best_state_ == free_state
                                 ? static_cast<int64_t>(begin)
                                 : static_cast<int64_t>(begin) + slots_[best_state_].diagonal;
        const uint32_t preferred = static_cast<uint32_t>(
            std::clamp<int64_t>(near, 0, static_cast<int64_t>(options_.seek_limit)));
        const uint32_t position = place_of(begin, length, preferred);
        if (position == entry_memo::none) return -1;
        const int64_t diagonal = static_cast<int64_t>(position) - static_cast<int64_t>(begin);
        take_in(block,
                {static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + length), diagonal},
                true);
        for (int s = 0; s < all_slots_; ++s)
            if (slots_[s].used && slots_[s].diagonal == diagonal) return s;
        return -1;
    }

    // A place in OLD up to the seek limit that holds the block whole, or
    // entry_memo::none. The memo keeps whole blocks only: a text of one
    // length.
    uint32_t place_of(uint64_t begin, uint32_t length, uint32_t preferred) {
        static_assert(entry_neighbours == 0, "the memo keeps places found without nearness");
        const bool kept = memo_ != nullptr && length == block_size_;
        const std::span<const uint8_t> text = new_.subspan(begin, length);
        if (kept)
            if (const uint32_t* known = memo_->find(text)) return *known;
        const uint32_t position = search_place(begin, length, preferred);
        if (kept) memo_->keep(text, position);
        return position;
    }

    uint32_t search_place(uint64_t begin, uint32_t length, uint32_t preferred) const {
        const std::span<const uint8_t> text = new_.subspan(begin, length);
        if (!index_->may_contain(text)) return entry_memo::none;
        const match_pair m = index_->longest_match(text, preferred, length, entry_neighbours);
        for (const old_match& found : {m.nearest, m.longest})
            if (found.length >= length && found.position <= options_.seek_limit)
                return found.position;
        return entry_memo::none;
    }

    // The free state after the block: a literal block after the cheapest
    // state or after the free state (OLD stays put), or an op_copy or op_mix
    // at the free state's position; the cheapest of them.
    void advance_free(uint64_t block, uint64_t begin, uint32_t length, cost_pair before,
                      uint8_t before_state) {
        const int64_t before_pos = before_state == free_state ? free_pos_
                                                              : static_cast<int64_t>(begin) +
                                                                    slots_[before_state].diagonal;
        cost_pair next = costs_.literal(before, length);
        int64_t next_pos = before_pos;
        free_step taken = free_step::literal_after_best;
        if (free_.reachable() && before_state != free_state) {
            const cost_pair stay = costs_.literal(free_, length);
            if (stay.total() < next.total()) {
                next = stay, next_pos = free_pos_, taken = free_step::literal_after_free;
            }
        }
        if (free_.reachable() && free_pos_ >= 0 &&
            static_cast<uint64_t>(free_pos_) + length <= old_.size()) {
            const uint8_t* old_bytes = old_.data() + free_pos_;
            const uint32_t differing = count_differences(new_.data() + begin, old_bytes, length);
            recent_differences last = free_differences_;
            const uint32_t repeated =
                differing != 0 && costs_.prices_repeats()
                    ? repeated_differences(new_.data() + begin, old_bytes, length, last)
                    : 0;
            const cost_pair go_on = costs_.aligned(free_, length, differing, repeated);
            if (go_on.total() < next.total()) {
                next = go_on, next_pos = free_pos_ + length;
                taken = differing == 0 ? free_step::copy : free_step::mix;
                free_differences_ = last;
            }
        }
        free_ = next;
        free_pos_ = next_pos;
        if (trace_) trace_->free_steps[block - trace_->first] = taken;
    }

    void advance(uint64_t block) {
        const uint64_t begin = block * block_size_;
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(block_size_, new_.size() - begin));
        admit(block, begin + length);
        expire(begin);
        const cost_pair before = best_;
        const uint8_t before_state = best_state_;
        if (trace_) trace_->came_from_best[block - trace_->first] = before_state;
        const cost_pair entered = costs_.seek(before);
        std::array<uint32_t, max_slots> differing;
        for (int s = 0; s < all_slots_; ++s)
            differing[s] = slots_[s].used ? differing_on(s, begin, length) : outside_old;
        if (const int s = find_entry(block, begin, length, differing, entered); s >= 0)
            differing[s] = differing_on(s, begin, length);
        advance_free(block, begin, length, before, before_state);
        best_ = free_;
        best_state_ = free_state;
        for (int s = 0; s < all_slots_; ++s) {
            slot& sl = slots_[s];
            if (!sl.used) continue;
            step taken = step::none;
            cost_pair next;
            if (differing[s] != outside_old) {
                if (sl.cost.reachable()) {
                    uint32_t repeated = 0;
                    if (differing[s] != 0 && costs_.prices_repeats())
                        repeated = repeated_differences(new_.data() + begin,
                                                        old_.data() + (begin + sl.diagonal), length,
                                                        sl.differences);
                    next = costs_.aligned(sl.cost, length, differing[s], repeated);
                    taken = differing[s] == 0 ? step::copy : step::mix;
                }
                if (differing[s] == 0 && seekable(s, begin) && entered.total() < next.total()) {
                    next = entered;
                    taken = step::seek;
                }
            }
            sl.cost = next;
            if (trace_ && taken != step::none) trace_->record(block, s, taken);
            if (next.reachable() && next.total() <= best_.total()) {
                if (next.total() < best_.total() || best_state_ == free_state) {
                    best_ = next;
                    best_state_ = static_cast<uint8_t>(s);
                }
            }
        }
    }

    std::span<const uint8_t> old_;
    std::span<const uint8_t> new_;
    std::span<const internal::alignment> alignments_;
    uint32_t block_size_;
    int slot_count_;
    int all_slots_;  // slot_count_ ordinary slots, then the held diagonals
    std::array<uint64_t, max_held> held_bytes_{};
    planner_options options_;
    block_costs costs_;
    const suffix_index* index_;
    trace* trace_ = nullptr;
    entry_memo* memo_ = nullptr;  // while run or replay searches
    std::array<slot, max_slots> slots_{};
    std::size_t next_alignment_ = 0;  // the first alignment not yet required
    std::size_t next_early_ = 0;      // the first alignment not yet offered early
    cost_pair free_{0, 0, 0};         // before the first block OLD stands at 0
    int64_t free_pos_ = 0;            // OLD read position of the free state
    recent_differences free_differences_ = 0;
    cost_pair best_{0, 0, 0};
    uint8_t best_state_ = free_state;
    bool given_up_ = false;
};

// Walks the segment's recorded steps back from `state`, the cheapest path's
// state after the segment, which it leaves at the state before the segment.
// The seek offsets are appended last first.
void rebuild_segment(const trace& t, uint8_t& state, uint32_t block_size, block_plan& plan) {
    std::array<std::size_t, max_slots> latest{};
    for (int s = 0; s < t.slots; ++s) latest[s] = t.assignments[s].size();
    auto diagonal_at = [&](int s, uint64_t block) {
        while (latest[s] > 0 && t.assignments[s][latest[s] - 1].block > block) --latest[s];
        return t.assignments[s][latest[s] - 1].diagonal;
    };
    for (uint64_t b = t.first + t.blocks(); b-- > t.first;) {
        const uint64_t i = b - t.first;
        if (state == free_state) {
            switch (t.free_steps[i]) {
                case free_step::literal_after_best:
                    plan.ops[b] = patch::block_op::op_literal;
                    state = t.came_from_best[i];
                    break;
                case free_step::literal_after_free:
                    plan.ops[b] = patch::block_op::op_literal;
                    break;
                case free_step::copy:
                    plan.ops[b] = patch::block_op::op_copy;
                    break;
                case free_step::mix:
                    plan.ops[b] = patch::block_op::op_mix;
                    break;
            }
            continue;
        }
        switch (t.recorded(b, state)) {
            case step::copy:
                plan.ops[b] = patch::block_op::op_copy;
                break;
            case step::mix:
                plan.ops[b] = patch::block_op::op_mix;
                break;
            case step::seek:
                plan.ops[b] = patch::block_op::op_seek_copy;
                plan.seek_offsets.push_back(static_cast<uint32_t>(
                    static_cast<int64_t>(b * block_size) + diagonal_at(state, b)));
                state = t.came_from_best[i];
                break;
            case step::none:
                break;  // unreachable on the cheapest path
        }
    }
}

}  // namespace

uint64_t block_count_for(uint64_t new_size, int block_size) {
    return (new_size + static_cast<uint64_t>(block_size) - 1) / static_cast<uint64_t>(block_size);
}

uint32_t count_differences(const uint8_t* a, const uint8_t* b, uint32_t length) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    uint32_t count = 0;
    uint32_t k = 0;
    for (; k + 8 <= length; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        const uint64_t d = x ^ y;
        // High bit of each byte set where that byte of d is not zero.
        const uint64_t nonzero = (((d & low7) + low7) | d) & ~low7;
        // Sum of the eight flags, without relying on a popcount instruction.
        count += static_cast<uint32_t>(((nonzero >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; k < length; ++k) count += a[k] != b[k];
    return count;
}

struct plan_checkpoints::state {
    std::vector<search> starts;  // the search at the start of each segment
    int block_size = 0;
    uint8_t final_state = free_state;
    cost_pair cost;
};

plan_checkpoints::plan_checkpoints() = default;
plan_checkpoints::~plan_checkpoints() = default;
plan_checkpoints::plan_checkpoints(plan_checkpoints&&) noexcept = default;
plan_checkpoints& plan_checkpoints::operator=(plan_checkpoints&&) noexcept = default;

plan_cost plan_cost_for(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                        std::span<const internal::alignment> alignments, int block_size,
                        const planner_options& options, const suffix_index* index,
                        plan_checkpoints* keep) {
    search s(old_data, new_data, alignments, block_size, options, index);
    auto kept = keep != nullptr ? std::make_unique<plan_checkpoints::state>() : nullptr;
    const cost_pair best = s.run(kept ? &kept->starts : nullptr);
    if (kept && !s.given_up()) {
        kept->block_size = block_size;
        kept->final_state = s.best_state();
        kept->cost = best;
        keep->state_ = std::move(kept);
    }
    return {best.bits, best.literals, s.given_up(), best.price};
}

block_plan plan_from_checkpoints(const plan_checkpoints& checkpoints, int threads) {
    block_plan plan;
    if (!checkpoints) return plan;  // no plan: the writer refuses a block size of 0
    const plan_checkpoints::state& kept = *checkpoints.state_;
    plan.block_size = kept.block_size;
    plan.cost = {kept.cost.bits, kept.cost.literals, false, kept.cost.price};
    if (kept.starts.empty()) return plan;
    const uint64_t blocks = kept.starts.front().blocks();
    plan.ops.assign(blocks, patch::block_op::op_literal);
    // From the last segment back, a batch of segments searched again at once.
    const std::size_t batch = static_cast<std::size_t>(std::max(threads, 1));
    uint8_t state = kept.final_state;
    for (std::size_t end = kept.starts.size(); end > 0;) {
        const std::size_t begin = end > batch ? end - batch : 0;
        std::vector<std::optional<trace>> traces(end - begin);
        parallel_for(end - begin, threads, [&](std::size_t i) {
            search again = kept.starts[begin + i];
            const uint64_t first = (begin + i) * segment_blocks;
            traces[i].emplace(first, std::min(segment_blocks, blocks - first), again.slot_count());
            again.replay(*traces[i]);
        });
        for (std::size_t i = end - begin; i-- > 0;)
            rebuild_segment(*traces[i], state, static_cast<uint32_t>(kept.block_size), plan);
        end = begin;
    }
    std::reverse(plan.seek_offsets.begin(), plan.seek_offsets.end());
    return plan;
}

block_plan plan_blocks(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                       std::span<const internal::alignment> alignments, int block_size,
                       const planner_options& options, const suffix_index* index, int threads) {
    planner_options full = options;
    full.give_up_above = nullptr;
    plan_checkpoints checkpoints;
    (void)plan_cost_for(old_data, new_data, alignments, block_size, full, index, &checkpoints);
    return plan_from_checkpoints(checkpoints, threads);
}

}  // namespace updzolt::encoder
