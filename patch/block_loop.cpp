#include "patch/block_loop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/byte_view.h"
#include "patch/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define UPDZ_HAVE_SHUFFLE 1
// The code of the byte shuffles: it runs only where shuffle_available().
#define UPDZ_SHUFFLE_TARGET __attribute__((target("ssse3,sse4.1,popcnt")))
#endif

namespace updzolt::patch {

namespace {

// The number of 1 bits, without the library call that std::popcount
// becomes on processors without a popcount instruction.
unsigned count_ones(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
}

using base::load_le64;
using base::store_le64;

// For each 8-bit mask, the byte mask of the kept bytes (0xFF where the bit
// is 1) and, for each byte, how many bytes before it are replaced: the
// index of its literal if it is replaced itself; shuffle is that index
// with bit 7 set in the kept bytes, the control of a byte shuffle that gives
// zero there; replaced counts the literals of all eight.
struct mix8_entry {
    uint64_t keep;
    uint64_t literal_index;
    uint64_t shuffle;
    uint64_t replaced;
};

constexpr std::array<mix8_entry, 256> make_mix8_table() {
    std::array<mix8_entry, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned replaced = 0;
        for (unsigned k = 0; k < 8; ++k) {
            table[mask].literal_index |= uint64_t{replaced} << (8 * k);
            if ((mask >> k) & 1u) {
                table[mask].keep |= uint64_t{0xFF} << (8 * k);
            } else {
                ++replaced;
            }
        }
        table[mask].shuffle = table[mask].literal_index | (table[mask].keep & 0x8080808080808080u);
        table[mask].replaced = replaced;
    }
    return table;
}

constexpr auto mix8_table = make_mix8_table();

// The shuffle controls of mix8_table alone, eight bytes each, for the loops
// of small blocks: a quarter of the table's size.
constexpr std::array<uint64_t, 256> make_shuffle_controls() {
    std::array<uint64_t, 256> controls{};
    for (unsigned mask = 0; mask < 256; ++mask) controls[mask] = mix8_table[mask].shuffle;
    return controls;
}
alignas(64) constexpr auto shuffle_controls = make_shuffle_controls();

// Eight bytes of an op_mix block: the OLD bytes whose mask bit is 1, the
// next literals in the others. Reads literal[0] to literal[replaced count].
uint64_t mix8(uint64_t old, const uint8_t* literal, unsigned mask) {
    const mix8_entry& entry = mix8_table[mask];
    uint64_t literals = 0;
    for (unsigned k = 0; k < 8; ++k)
        literals |= uint64_t{literal[(entry.literal_index >> (8 * k)) & 0xFF]} << (8 * k);
    return (old & entry.keep) | (literals & ~entry.keep);
}

// Bytes i to length of an op_mix block one at a time, the literals from
// literal[0] on; the mask bit of byte i is bit i % 32 of masks[i / 32].
// Reads literal[0] to literal[replaced count].
void mix_tail(uint8_t* place, const uint8_t* old, const uint8_t* literal, const uint32_t* masks,
              std::size_t i, std::size_t length) {
    std::size_t next = 0;
    for (; i < length; ++i) {
        // Without branches: the mask bits of changed bytes are random.
        uint32_t keep = (masks[i / 32] >> (i % 32)) & 1u;
        uint32_t take = 0u - (1u - keep);  // all ones where the literal goes
        place[i] = static_cast<uint8_t>((old[i] & ~take) | (literal[next] & take));
        next += 1u - keep;
    }
}

// The bytes of an op_mix block, eight at a time. Reads literal[0] to
// literal[replaced count].
void mix_bytes(uint8_t* place, const uint8_t* old, const uint8_t* literal, const uint32_t* masks,
               std::size_t length) {
    std::size_t next = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        unsigned mask = (masks[i / 32] >> (i % 32)) & 0xFFu;
        store_le64(place + i, mix8(load_le64(old + i), literal + next, mask));
        next += mix8_table[mask].replaced;
    }
    mix_tail(place, old, literal + next, masks, i, length);
}

#if defined(UPDZ_HAVE_SHUFFLE)

bool shuffle_available() {
#if defined(UPDZ_PORTABLE_BLOCK_LOOP)
    return false;  // the build takes the paths of processors without them
#else
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("popcnt");
#endif
}

// mix8 by one byte shuffle instead of eight loads of literals; reads
// literal[0] to literal[8).
UPDZ_SHUFFLE_TARGET inline uint64_t mix8_shuffle(uint64_t old, const uint8_t* literal,
                                                 const mix8_entry& entry) {
    __m128i literals = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(literal));
    __m128i control = _mm_cvtsi64_si128(static_cast<long long>(entry.shuffle));
    auto gathered = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(literals, control)));
    return (old & entry.keep) | gathered;
}

// mix_bytes with one byte shuffle for each eight bytes instead of eight
// loads of literals: the same bytes, from literal[0] to literal[replaced
// count + 8).
UPDZ_SHUFFLE_TARGET void mix_bytes_shuffle(uint8_t* place, const uint8_t* old,
                                           const uint8_t* literal, const uint32_t* masks,
                                           std::size_t length) {
    std::size_t next = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        unsigned mask = (masks[i / 32] >> (i % 32)) & 0xFFu;
        const mix8_entry& entry = mix8_table[mask];
        store_le64(place + i, mix8_shuffle(load_le64(old + i), literal + next, entry));
        next += entry.replaced;
    }
    mix_tail(place, old, literal + next, masks, i, length);
}

#else

bool shuffle_available() {
    return false;
}
[[maybe_unused]] uint64_t mix8_shuffle(uint64_t old, const uint8_t* literal,
                                       const mix8_entry& entry) {
    return mix8(old, literal, static_cast<unsigned>(&entry - mix8_table.data()));
}
void mix_bytes_shuffle(uint8_t* place, const uint8_t* old, const uint8_t* literal,
                       const uint32_t* masks, std::size_t length) {
    mix_bytes(place, old, literal, masks, length);
}

#endif

// 16 bytes through one vector register.
void copy16(uint8_t* to, const uint8_t* from) {
    uint8_t word[16];
    std::memcpy(word, from, 16);
    std::memcpy(to, word, 16);
}

// Copies n bytes between buffers that do not overlap. Blocks and runs of
// copied blocks are short: word copies, the last ones overlapping what came
// before, beat a call of memcpy and the string instruction that the
// compiler makes of it, which starts slowly.
void copy_short(uint8_t* to, const uint8_t* from, std::size_t n) {
    uint64_t head, tail;
    if (n >= 8 && n <= 16) {
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head4, tail4;
        std::memcpy(&head4, from, 4);
        std::memcpy(&tail4, from + n - 4, 4);
        std::memcpy(to, &head4, 4);
        std::memcpy(to + n - 4, &tail4, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        for (std::size_t i = 0; n - i > 32; i += 32) {
            copy16(to + i, from + i);
            copy16(to + i + 16, from + i + 16);
        }
        // 1 to 32 bytes are left of the more than 16.
        std::size_t last = n >= 32 ? n - 32 : 0;
        copy16(to + last, from + last);
        copy16(to + n - 16, from + n - 16);
    }
}

// Takes control bits from the unmasked bitmap; past its end every bit is 0
// and exhausted() turns true.
class bit_reader {
  public:
    explicit bit_reader(std::span<const uint8_t> bitmap) : bitmap_(bitmap) {}

    unsigned take() {
        if (byte_ >= bitmap_.size()) {
            exhausted_ = true;
            return 0;
        }
        unsigned bit = (bitmap_[byte_] >> bit_) & 1u;
        if (++bit_ == 8) {
            bit_ = 0;
            ++byte_;
        }
        return bit;
    }

    // Takes n bits (at most 32), the first taken in bit 0 of the result.
    uint32_t take_bits(unsigned n) {
        if (byte_ > bitmap_.size() || bitmap_.size() - byte_ < 8) {
            uint32_t value = 0;
            for (unsigned k = 0; k < n; ++k) value |= uint32_t{take()} << k;
            return value;
        }
        // Eight bytes hold the at most 32 + 7 bits wanted.
        uint64_t window = load_le64(bitmap_.data() + byte_) >> bit_;
        uint32_t value = static_cast<uint32_t>(window & ((uint64_t{1} << n) - 1));
        skip(n);
        return value;
    }

    uint32_t take_offset() { return take_bits(seek_offset_bits); }

    bool exhausted() const { return exhausted_; }

    // Bits taken so far.
    uint64_t position() const { return uint64_t{byte_} * 8 + bit_; }

    // How many of the next blocks, up to limit, are op_copy (two 0 bits
    // each), counting only bits inside the bitmap.
    uint32_t copies_ahead(uint32_t limit) const {
        uint64_t at = uint64_t{byte_} * 8 + bit_;
        const uint64_t end = uint64_t{bitmap_.size()} * 8;
        uint32_t count = 0;
        // 56 bits at a time while eight whole bytes are left: the run of 0
        // bits, cut to whole pairs, is the run of copies.
        while (count < limit && at / 8 + 8 <= bitmap_.size()) {
            uint64_t window = load_le64(bitmap_.data() + at / 8) >> (at % 8);
            unsigned zeros = window == 0 ? 56 : std::min(56, std::countr_zero(window));
            uint32_t pairs = std::min<uint32_t>(zeros / 2, limit - count);
            count += pairs;
            at += uint64_t{pairs} * 2;
            if (zeros < 56) return count;
        }
        while (count < limit && at + 2 <= end && bit_at(at) == 0 && bit_at(at + 1) == 0) {
            count += 1;
            at += 2;
        }
        return count;
    }

    // Passes over bits known to be inside the bitmap.
    void skip(uint64_t bits) {
        uint64_t at = uint64_t{byte_} * 8 + bit_ + bits;
        byte_ = static_cast<std::size_t>(at / 8);
        bit_ = static_cast<unsigned>(at % 8);
    }

  private:
    unsigned bit_at(uint64_t at) const { return (bitmap_[at / 8] >> (at % 8)) & 1u; }

    std::span<const uint8_t> bitmap_;
    std::size_t byte_ = 0;
    unsigned bit_ = 0;
    bool exhausted_ = false;
};

// Reads exactly n bytes or zero-fills what the source could not give.
// Returns true when the source gave all n.
template <typename Source>
bool read_full(Source& source, uint8_t* out, std::size_t n) {
    std::size_t got = source.read(out, n);
    if (got >= n) return true;
    std::memset(out + got, 0, n - got);
    return false;
}

// The loop's three streams. Bytes are taken straight from the memory that
// the sources show (view, peek) and built straight into the sink's room
// when a block fits; otherwise through read and write, with the same
// result. The OLD read position is kept here; the positions inside the
// literal window and the room are handed back by sync(), which must run
// before the streams are used by anyone else.
class loop_streams {
  public:
    loop_streams(old_source& old, literal_source& literals, new_sink& out)
        : old_(old), literals_(literals), out_(out) {}

    void seek_old(uint64_t offset) { old_position_ = offset; }

    // n bytes of OLD from the read position, which moves on by as many as
    // OLD gave. Points into OLD's view, or into scratch (n bytes), where
    // what OLD could not give is zero. complete: OLD gave all n.
    const uint8_t* old_bytes(std::size_t n, uint8_t* scratch, bool& complete) {
        if (!inside_old_view(n)) old_view_ = old_.view(old_position_);
        if (inside_old_view(n)) {
            const uint8_t* at = old_view_.data + (old_position_ - old_view_.start);
            old_position_ += n;
            complete = true;
            return at;
        }
        old_.seek(old_position_);
        std::size_t got = old_.read(scratch, n);
        if (got < n) std::memset(scratch + got, 0, n - got);
        old_view_ = {};  // the read may have replaced what the view showed
        old_position_ += got;
        complete = got == n;
        return scratch;
    }

    // The next n bytes of the literal stream, zero where it has ended.
    // Points into the stream's window, of which at least `slack` further
    // bytes may be read, or into scratch (n + slack bytes).
    const uint8_t* literal_bytes(std::size_t n, uint8_t* scratch, std::size_t slack = 0) {
        if (!inside_literals(n + slack)) {
            sync_literals();
            std::span<const uint8_t> window = literals_.peek();
            literal_begin_ = literal_next_ = window.data();
            literal_end_ = window.data() + window.size();
        }
        if (inside_literals(n + slack)) {
            const uint8_t* at = literal_next_;
            literal_next_ += n;
            return at;
        }
        sync_literals();
        read_full(literals_, scratch, n);
        return scratch;
    }

    // Where to build the next n bytes of NEW: the sink's room, or scratch.
    uint8_t* out_place(std::size_t n, uint8_t* scratch) {
        if (!inside_room(n)) {
            sync_out();
            std::span<uint8_t> room = out_.room();
            room_begin_ = room_next_ = room.data();
            room_end_ = room.data() + room.size();
        }
        return inside_room(n) ? room_next_ : scratch;
    }

    // Appends the n bytes built at place (from out_place) to NEW.
    void out_finish(uint8_t* place, std::size_t n) {
        if (place == room_next_ && place != nullptr) {
            room_next_ += n;
            return;
        }
        sync_out();
        out_.write(place, n);
    }

    void sync() {
        sync_literals();
        sync_out();
    }

    // The OLD bytes in memory that the loop reads from now.
    const old_view& current_old_view() const { return old_view_; }

    // The memory of the three streams, for blocks built without calls (see
    // fast_blocks): the loop takes it out with open_windows and hands back
    // how far it got with close_windows, before any other member is used.
    struct windows {
        old_view old;
        uint64_t old_position = 0;
        const uint8_t* literals = nullptr;
        std::size_t literal_size = 0;
        uint8_t* room = nullptr;
        std::size_t room_size = 0;
    };

    // Refreshes a window that holds less than wanted (the room, the literal
    // window) or that does not hold OLD's read position, then shows them.
    windows open_windows(std::size_t room_wanted, std::size_t literals_wanted) {
        if (!inside_room(room_wanted)) {
            sync_out();
            std::span<uint8_t> room = out_.room();
            room_begin_ = room_next_ = room.data();
            room_end_ = room.data() + room.size();
        }
        if (!inside_literals(literals_wanted)) {
            sync_literals();
            std::span<const uint8_t> window = literals_.peek();
            literal_begin_ = literal_next_ = window.data();
            literal_end_ = window.data() + window.size();
        }
        if (!inside_old_view(1)) old_view_ = old_.view(old_position_);
        windows w;
        w.old = old_view_;
        w.old_position = old_position_;
        w.literals = literal_next_;
        w.literal_size = literal_next_ == nullptr ? 0 : std::size_t(literal_end_ - literal_next_);
        w.room = room_next_;
        w.room_size = room_next_ == nullptr ? 0 : std::size_t(room_end_ - room_next_);
        return w;
    }

    // Takes over OLD's read position and the bytes used of the literal
    // window and of the room.
    void close_windows(uint64_t old_position, std::size_t literals_used, std::size_t room_used) {
        old_position_ = old_position;
        if (literals_used != 0) literal_next_ += literals_used;
        if (room_used != 0) room_next_ += room_used;
    }

  private:
    bool inside_old_view(std::size_t n) const {
        uint64_t at = old_position_ - old_view_.start;  // huge when before the view
        return old_view_.data != nullptr && at < old_view_.size && n <= old_view_.size - at;
    }
    bool inside_literals(std::size_t n) const {
        return literal_next_ != nullptr && n <= std::size_t(literal_end_ - literal_next_);
    }
    bool inside_room(std::size_t n) const {
        return room_next_ != nullptr && n <= std::size_t(room_end_ - room_next_);
    }
    void sync_literals() {
        if (literal_next_ != literal_begin_) literals_.consume(literal_next_ - literal_begin_);
        literal_begin_ = literal_next_ = literal_end_ = nullptr;
    }
    void sync_out() {
        if (room_next_ != room_begin_) out_.commit(room_next_ - room_begin_);
        room_begin_ = room_next_ = room_end_ = nullptr;
    }

    old_source& old_;
    literal_source& literals_;
    new_sink& out_;
    uint64_t old_position_ = 0;
    old_view old_view_;
    const uint8_t* literal_begin_ = nullptr;
    const uint8_t* literal_next_ = nullptr;
    const uint8_t* literal_end_ = nullptr;
    uint8_t* room_begin_ = nullptr;
    uint8_t* room_next_ = nullptr;
    uint8_t* room_end_ = nullptr;
};

class block_builder {
  public:
    block_builder(bit_reader& bits, loop_streams& streams) : bits_(bits), streams_(streams) {}

    // Builds the next block of length bytes by its operation and appends it
    // to NEW; returns false when OLD could not give all the bytes the block
    // wanted from it.
    bool build(std::size_t length) {
        // The first bit taken is the high bit of the operation.
        uint32_t pair = bits_.take_bits(2);
        auto op = static_cast<block_op>((pair & 1u) << 1 | pair >> 1);
        uint8_t* place = streams_.out_place(length, block_.data());
        bool old_complete = true;
        switch (op) {
            case block_op::op_copy:
                old_complete = copy_old(place, length);
                break;
            case block_op::op_mix:
                old_complete = mix(place, length);
                break;
            case block_op::op_seek_copy:
                streams_.seek_old(bits_.take_offset());
                old_complete = copy_old(place, length);
                break;
            case block_op::op_literal:
                copy_bytes(place, streams_.literal_bytes(length, literal_.data()), length);
                break;
        }
        streams_.out_finish(place, length);
        return old_complete;
    }

  private:
    static void copy_bytes(uint8_t* to, const uint8_t* from, std::size_t n) {
        if (to != from) copy_short(to, from, n);
    }

    bool copy_old(uint8_t* place, std::size_t length) {
        bool complete = true;
        copy_bytes(place, streams_.old_bytes(length, place, complete), length);
        return complete;
    }

    // OLD bytes whose mask bit is 1 are kept, the others come from the
    // literal stream in byte order; the literals are taken in one go.
    bool mix(uint8_t* place, std::size_t length) {
        bool complete = true;
        const uint8_t* old = streams_.old_bytes(length, place, complete);
        std::array<uint32_t, max_block_size / 32> masks{};
        std::size_t kept = 0;
        for (std::size_t i = 0; i < length; i += 32) {
            unsigned count = static_cast<unsigned>(std::min<std::size_t>(32, length - i));
            masks[i / 32] = bits_.take_bits(count);
            kept += count_ones(masks[i / 32]);
        }
        const uint8_t* literal =
            streams_.literal_bytes(length - kept, literal_.data(), mix_literal_slack);
        if (shuffle_) {
            mix_bytes_shuffle(place, old, literal, masks.data(), length);
        } else {
            mix_bytes(place, old, literal, masks.data(), length);
        }
        return complete;
    }

    // The gathers of mix_bytes read up to eight bytes past the literals.
    static constexpr std::size_t mix_literal_slack = 8;

    bit_reader& bits_;
    loop_streams& streams_;
    std::array<uint8_t, max_block_size> block_{};
    std::array<uint8_t, max_block_size + mix_literal_slack> literal_{};
    const bool shuffle_ = shuffle_available();
};

// The fast path builds blocks straight from the stream windows into the
// room, without a call or a window check of the general path per block. It
// may read and write up to fast_slack bytes past a block (whole 16-byte
// pieces, eight-byte groups of op_mix), so every window must hold that much
// more than the block.
constexpr std::size_t fast_slack = 16;
// How many blocks ahead of the one it builds the fast path decodes.
constexpr uint32_t fast_ahead = 32;

// How far the copies after a block of fast_small_runs are copied in one
// go, and the most of them taken in one step.
constexpr std::size_t small_run_bytes = 64;
constexpr uint64_t small_run_most = 11;
// The share of op_copy blocks, in per cent, from which fast_small_runs is
// faster than fast_small_blocks: a step costs about twice a block, so it
// pays once most blocks are copies that ride along (measured on real pairs:
// 63 % copies, 0.82x the time; 43 %, 1.15x).
constexpr uint64_t small_runs_copy_share = 55;

// The control bits of a stretch of blocks for fast_blocks: count blocks of
// block_size bytes, all of full length, whose bits start at bit position at
// and lie inside the bitmap with eight bytes to spare.
struct fast_stretch {
    const uint8_t* bitmap;
    uint64_t at;
    uint32_t count;
    uint32_t block_size;
    bool by_steps = false;  // small blocks: by fast_small_runs
    uint32_t copies = 0;    // small blocks: how many of those built were op_copy
};

// Copies n bytes, rounded up to whole 16-byte pieces.
inline void copy_pieces(uint8_t* to, const uint8_t* from, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 16) copy16(to + i, from + i);
}

// The bytes of an op_mix block whose mask bits start at bit position at,
// eight at a time; the mask of the last group is filled up with 1 bits (OLD
// bytes, no literal). first_mask holds the first eight mask bits. Returns the
// count of literals used.
template <bool Shuffle>
inline std::size_t fast_mix(uint8_t* place, const uint8_t* old, const uint8_t* literal,
                            const uint8_t* bitmap, uint64_t at, unsigned first_mask,
                            std::size_t length) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < length; i += 8) {
        unsigned mask = first_mask;
        if (i != 0) mask = (load_le64(bitmap + (at + i) / 8) >> ((at + i) % 8)) & 0xFFu;
        if (length - i < 8) mask |= (0xFFu << (length - i)) & 0xFFu;
        const mix8_entry& entry = mix8_table[mask];
        uint64_t value;
        if constexpr (Shuffle) {
            value = mix8_shuffle(load_le64(old + i), literal + next, entry);
        } else {
            value = mix8(load_le64(old + i), literal + next, mask);
        }
        store_le64(place + i, value);
        next += entry.replaced;
    }
    return next;
}

// A block of length bytes, rounded up to whole 16-byte pieces.
inline void copy_block(uint8_t* to, const uint8_t* from, std::size_t length) {
    if (length <= 16) {
        copy16(to, from);
    } else {
        copy_pieces(to, from, length);
    }
}

// All ones when condition holds, else zero.
inline uint64_t all_ones_if(bool condition) {
    return uint64_t{0} - uint64_t{condition};
}

// Builds s.count blocks into the room, which holds them with fast_slack
// bytes more, or stops before the first block whose OLD or literal bytes
// lie outside their window with fast_slack bytes more: the general path
// builds that one. The control bits of fast_ahead blocks more must lie
// inside the bitmap with eight bytes to spare. Returns the count built;
// moves s.at on and hands the positions back to the streams.
//
// The operations are close to random, so apart from op_mix the blocks are
// built without branches on them: a mispredicted branch costs more than a
// block. A look-ahead decodes the control bits fast_ahead blocks ahead and
// fetches the OLD bytes of the seeks it finds, which on a file that seeks
// all over OLD would otherwise often come from main memory while the loop
// waits.
template <bool Shuffle>
inline uint32_t fast_blocks(loop_streams& streams, fast_stretch& s,
                            const loop_streams::windows& w) {
    const std::size_t length = s.block_size;
    if (w.old.data == nullptr || w.old.size < length + fast_slack) return 0;
    const uint8_t* const old = w.old.data;
    const uint64_t old_start = w.old.start;
    // The last offset inside the view where a block may start.
    const uint64_t old_last = w.old.size - length - fast_slack;
    // Literal blocks start below literal_end (0: none fits).
    const auto literal_begin = reinterpret_cast<uintptr_t>(w.literals);
    const uintptr_t literal_end = w.literal_size >= length + fast_slack
                                      ? literal_begin + (w.literal_size - length - fast_slack) + 1
                                      : 0;
    const uint8_t* const bitmap = s.bitmap;
    // The control bits of a block by its first two (the first in bit 0):
    // op_copy, op_seek_copy, op_mix, op_literal.
    const std::array<uint64_t, 4> block_bits = {2, 2 + seek_offset_bits, 2 + uint64_t{length}, 2};

    uint64_t ahead_at = s.at;
    const auto look_ahead = [&] {
        const uint64_t word = load_le64(bitmap + ahead_at / 8) >> (ahead_at % 8);
        ahead_at += block_bits[word & 3u];
        const uint64_t inside = ((word >> 2) & max_seek_offset) - old_start;
        __builtin_prefetch(old + (inside & all_ones_if((word & 3u) == 1 && inside <= old_last)));
    };
    for (uint32_t k = 0; k < fast_ahead; ++k) look_ahead();

    uint64_t at = s.at;
    uint64_t position = w.old_position;
    uintptr_t literal = literal_begin;
    uint8_t* out = w.room;
    uint8_t* const out_end = w.room + std::size_t{s.count} * length;
    while (out != out_end) {
        look_ahead();
        // At least 57 valid bits: the operation and a seek's offset.
        const uint64_t bits = load_le64(bitmap + at / 8) >> (at % 8);
        const unsigned pair = bits & 3u;
        if (pair == 2) {                                   // op_mix
            const uint64_t inside = position - old_start;  // huge when before the view
            if (inside > old_last || literal >= literal_end) break;
            literal +=
                fast_mix<Shuffle>(out, old + inside, reinterpret_cast<const uint8_t*>(literal),
                                  bitmap, at + 2, static_cast<unsigned>(bits >> 2) & 0xFFu, length);
            position += length;
        } else {
            // op_copy (0), op_seek_copy (1), op_literal (3).
            const uint64_t seek = all_ones_if(pair == 1);
            const uint64_t from_literals = all_ones_if(pair == 3);
            const uint64_t target = (((bits >> 2) & max_seek_offset) & seek) | (position & ~seek);
            const uint64_t inside = target - old_start;
            const bool fits = from_literals != 0 ? literal < literal_end : inside <= old_last;
            if (!fits) break;
            const uintptr_t old_address = reinterpret_cast<uintptr_t>(old) + inside;
            const uintptr_t from = (literal & from_literals) | (old_address & ~from_literals);
            copy_block(out, reinterpret_cast<const uint8_t*>(from), length);
            position = ((target + length) & ~from_literals) | (position & from_literals);
            literal += length & from_literals;
        }
        at += block_bits[pair];
        out += length;
    }
    s.at = at;
    const auto room_used = static_cast<std::size_t>(out - w.room);
    streams.close_windows(position, literal - literal_begin, room_used);
    return static_cast<uint32_t>(room_used / length);
}

#if defined(UPDZ_HAVE_SHUFFLE)
// What an operation does in fast_small_blocks, by its first two control
// bits (the first in bit 0).
struct small_op {
    uint64_t seek;      // all ones: OLD's read position moves to the offset
    uint64_t reads;     // all ones: the block reads OLD (else it reads OLD's first bytes)
    uint64_t mix_bits;  // 0xFF: the mask bits choose the bytes
    uint64_t advance;   // how far the block moves OLD's read position
    uint64_t bits;      // the control bits the block takes
    uint64_t literals;  // the most literals the block takes
    // The mask bits of each group of eight bytes that are 1 whatever the
    // control bits: all of them where every OLD byte is kept, else those
    // past the block's end.
    std::array<uint64_t, 4> set;
    std::array<uint64_t, 6> padding;  // 128 bytes: the table's index is a shift
};
static_assert(sizeof(small_op) == 128);

// What both loops of small blocks set up for a stretch of blocks of length
// bytes: the literal window, the operations and the mask bits that fill up
// each group of eight bytes past the block's end. A literal window shorter
// than small_literals is copied to a buffer of its own, with zeros after
// it, so that the reads past its end stay in memory; the literals may be
// read up to literal_end + fast_slack.
template <unsigned Groups>
struct small_setup {
    static constexpr std::size_t small_literals = 64;

    small_setup(const loop_streams::windows& w, std::size_t length)
        : literal_begin(w.literals), literal_end(w.literal_size - fast_slack) {
        if (w.literal_size < small_literals) {
            if (w.literal_size != 0) std::memcpy(short_window.data(), w.literals, w.literal_size);
            literal_begin = short_window.data();
            literal_end = w.literal_size;
        }
        constexpr uint64_t all = ~uint64_t{0};
        ops = {{
            {0, all, 0, length, 2, 0, {}, {}},                             // op_copy
            {all, all, 0, length, 2 + seek_offset_bits, 0, {}, {}},        // op_seek_copy
            {0, all, 0xFF, length, 2 + uint64_t{length}, length, {}, {}},  // op_mix
            {0, 0, 0, 0, 2, length, {}, {}},                               // op_literal
        }};
        for (unsigned g = 0; g < Groups; ++g) {
            const uint64_t past_end =
                length >= 8 * (g + 1) ? 0 : (0xFFu << (length - 8 * g)) & 0xFFu;
            ops[0].set[g] = ops[1].set[g] = 0xFF;
            ops[2].set[g] = ops[3].set[g] = past_end;
        }
    }
    // literal_begin may point into the object itself.
    small_setup(const small_setup&) = delete;
    small_setup& operator=(const small_setup&) = delete;

    std::array<uint8_t, small_literals + fast_slack> short_window{};
    const uint8_t* literal_begin;
    std::size_t literal_end;
    std::array<small_op, 4> ops{};
};

// Eight bytes through the low half of a vector register.
UPDZ_SHUFFLE_TARGET inline __m128i load8(const void* from) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(from));
}

// One block of both loops of small blocks, built at out eight bytes at a
// time, from OLD's bytes at from and the literals at given, by its control
// bits (the operation in bits 0 and 1); writes 8 * Groups bytes and returns
// the count of literals used. A shuffle gathers the literals of a group,
// and the same control, whose top bit marks the bytes kept, blends in
// OLD's bytes; the literals used are the mask's 0 bits.
template <unsigned Groups>
UPDZ_SHUFFLE_TARGET inline std::size_t shuffle_block(uint8_t* out, const uint8_t* from,
                                                     const uint8_t* given, uint64_t bits,
                                                     const small_op& op) {
    std::size_t used = 0;
    for (unsigned g = 0; g < Groups; ++g) {
        const auto mask = static_cast<unsigned>(((bits >> (2 + 8 * g)) & op.mix_bits) | op.set[g]);
        const __m128i control = load8(&shuffle_controls[mask]);
        const __m128i gathered = _mm_shuffle_epi8(load8(given + used), control);
        const __m128i bytes = _mm_blendv_epi8(gathered, load8(from + 8 * g), control);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * g), bytes);
        used += static_cast<unsigned>(__builtin_popcount(mask ^ 0xFFu));
    }
    return used;
}

// fast_blocks for blocks of at most 8 * Groups bytes (Groups of 1 to 4),
// each built as op_mix is, eight bytes at a time by one byte shuffle: an
// op_copy or op_seek_copy keeps every OLD byte, an op_literal none, and the
// mask of the last group is filled up with 1 bits (OLD bytes, no literal).
// So every block takes the same steps, with no branch on its operation.
// Counts the op_copy blocks built in s.copies.
template <unsigned Groups>
UPDZ_SHUFFLE_TARGET uint32_t fast_small_blocks(loop_streams& streams, fast_stretch& s,
                                               const loop_streams::windows& w) {
    const std::size_t length = s.block_size;
    if (w.old.data == nullptr || w.old.size < length + fast_slack) return 0;
    const uint8_t* const old = w.old.data;
    const uint64_t old_start = w.old.start;
    const uint64_t old_last = w.old.size - length - fast_slack;
    const small_setup<Groups> setup(w, length);
    const uint8_t* const literal_begin = setup.literal_begin;
    const std::size_t literal_end = setup.literal_end;
    const std::array<small_op, 4>& ops = setup.ops;
    const uint8_t* const bitmap = s.bitmap;

    // The control bits of the blocks ahead of the one built, from the
    // look-ahead: at least 57 valid bits, which hold the operation, a
    // seek's offset and up to 32 mask bits. And where they start, which
    // spares the loop a count of its own: twice as many, so that the start
    // of the block being built outlives the look-ahead's step past it.
    std::array<uint64_t, fast_ahead> words;
    std::array<uint64_t, 2 * fast_ahead> starts;
    uint64_t ahead_at = s.at;
    uint32_t ahead = 0;
    const auto look_ahead = [&] {
        const uint64_t word = load_le64(bitmap + ahead_at / 8) >> (ahead_at % 8);
        starts[ahead % (2 * fast_ahead)] = ahead_at;
        words[ahead++ % fast_ahead] = word;
        const small_op& op = ops[word & 3u];
        ahead_at += op.bits;
        const uint64_t inside = (((word >> 2) & max_seek_offset) - old_start) & op.seek;
        __builtin_prefetch(old + (inside <= old_last ? inside : 0));
    };
    for (uint32_t k = 0; k < fast_ahead; ++k) look_ahead();

    uint64_t position = w.old_position;
    std::size_t literal = 0;
    uint32_t copies = 0;
    uint8_t* out = w.room;
    uint8_t* const out_end = w.room + std::size_t{s.count} * length;
    uint32_t b = 0;
    for (; out != out_end; ++b) {
        const uint64_t bits = words[b % fast_ahead];
        look_ahead();
        const small_op& op = ops[bits & 3u];
        const uint64_t target = position ^ ((position ^ ((bits >> 2) & max_seek_offset)) & op.seek);
        // Huge when before the view; 0 for an op_literal.
        const uint64_t inside = (target - old_start) & op.reads;
        if ((inside > old_last) | (literal + op.literals > literal_end)) break;
        const uint8_t* const from = old + inside;
        const uint8_t* const given = literal_begin + literal;
        const std::size_t used = shuffle_block<Groups>(out, from, given, bits, op);
        literal += used;
        position = target + op.advance;
        copies += (bits & 3u) == 0;
        out += length;
    }
    s.at = starts[b % (2 * fast_ahead)];
    s.copies = copies;
    const auto room_used = static_cast<std::size_t>(out - w.room);
    streams.close_windows(position, literal, room_used);
    return static_cast<uint32_t>(room_used / length);
}

// fast_small_blocks by steps instead of blocks, for files that are mostly
// copies: a step builds one block of any operation and the op_copy blocks
// right after it, so that a short run of copies costs one step. The first
// block is built as in fast_small_blocks, the copies after it as
// small_run_bytes from OLD's read position; every step takes the same
// instructions, with no branch on its operation. A look-ahead decodes the
// steps ahead and fetches the OLD bytes of their seeks. Counts the op_copy
// blocks built in s.copies.
template <unsigned Groups>
UPDZ_SHUFFLE_TARGET uint32_t fast_small_runs(loop_streams& streams, fast_stretch& s,
                                             const loop_streams::windows& w) {
    const std::size_t length = s.block_size;
    if (w.old.data == nullptr || w.old.size < length + small_run_bytes + fast_slack) return 0;
    if (w.room_size < length + small_run_bytes) return 0;
    const uint8_t* const old = w.old.data;
    const uint64_t old_start = w.old.start;
    const uint64_t old_last = w.old.size - length - fast_slack;
    // The copies of a step are read from below run_last.
    const uint64_t run_last = w.old.size - small_run_bytes;
    const small_setup<Groups> setup(w, length);
    const uint8_t* const literal_begin = setup.literal_begin;
    const std::size_t literal_end = setup.literal_end;
    const std::array<small_op, 4>& ops = setup.ops;
    const uint8_t* const bitmap = s.bitmap;
    // The copies a step takes: as many as small_run_bytes hold, and never
    // more than the bits of the step's word show (at least 57 valid bits,
    // of which the first block takes up to 34).
    const uint64_t run_most = std::min<uint64_t>(small_run_bytes / length, small_run_most);
    const uint64_t run_stop = uint64_t{1} << (2 * run_most);
    // The blocks of the stretch, and where the room's writes may go.
    const uint64_t count = std::min<uint64_t>(s.count, (w.room_size - small_run_bytes) / length);

    // A step as the look-ahead leaves it: the control bits from its first
    // block on (at least 57 valid bits) and its count of copies after that.
    struct step {
        uint64_t word;
        uint64_t copies;
    };
    std::array<step, fast_ahead> steps;
    uint64_t ahead_at = s.at;
    uint32_t ahead = 0;
    const auto look_ahead = [&] {
        const uint64_t word = load_le64(bitmap + ahead_at / 8) >> (ahead_at % 8);
        const small_op& op = ops[word & 3u];
        const uint64_t after = word >> op.bits;
        const auto copies = static_cast<uint64_t>(std::countr_zero(after | run_stop)) / 2;
        steps[ahead++ % fast_ahead] = {word, copies};
        ahead_at += op.bits + 2 * copies;
        const uint64_t inside = (((word >> 2) & max_seek_offset) - old_start) & op.seek;
        __builtin_prefetch(old + (inside <= old_last ? inside : 0));
    };
    for (uint32_t k = 0; k < fast_ahead; ++k) look_ahead();

    uint64_t at = s.at;
    uint64_t position = w.old_position;
    std::size_t literal = 0;
    uint64_t built = 0;
    uint8_t* out = w.room;
    uint64_t copies_built = 0;
    for (uint32_t b = 0; built != count; ++b) {
        const step next = steps[b % fast_ahead];
        look_ahead();
        const uint64_t bits = next.word;
        const small_op& op = ops[bits & 3u];
        // The last step of the stretch may take fewer copies.
        const uint64_t copies = std::min(next.copies, count - built - 1);
        const uint64_t target = position ^ ((position ^ ((bits >> 2) & max_seek_offset)) & op.seek);
        // Huge when before the view; 0 for an op_literal.
        const uint64_t inside = (target - old_start) & op.reads;
        // Where the copies after the first block read OLD.
        const uint64_t run = target + op.advance - old_start;
        // A step without copies reads OLD's first bytes instead, so that
        // OLD's read position may lie anywhere (past OLD's end under a run
        // of literals, say).
        const uint64_t run_read = run & all_ones_if(copies != 0);
        if ((inside > old_last) | (run_read > run_last) | (literal + op.literals > literal_end))
            break;
        const uint8_t* const from = old + inside;
        const uint8_t* const given = literal_begin + literal;
        const std::size_t used = shuffle_block<Groups>(out, from, given, bits, op);
        for (std::size_t i = 0; i < small_run_bytes; i += 16)
            copy16(out + length + i, old + run_read + i);
        literal += used;
        position = old_start + run + copies * length;
        at += op.bits + 2 * copies;
        built += 1 + copies;
        copies_built += copies + ((bits & 3u) == 0);
        out += length * (1 + copies);
    }
    s.at = at;
    s.copies = static_cast<uint32_t>(copies_built);
    const auto room_used = static_cast<std::size_t>(out - w.room);
    streams.close_windows(position, literal, room_used);
    return static_cast<uint32_t>(built);
}

// The fast path with byte shuffles for op_mix, everything inlined into it.
UPDZ_SHUFFLE_TARGET __attribute__((flatten)) uint32_t fast_blocks_shuffle(
    loop_streams& streams, fast_stretch& s, const loop_streams::windows& w) {
    switch ((s.block_size + 7) / 8) {
        case 1:
            return s.by_steps ? fast_small_runs<1>(streams, s, w)
                              : fast_small_blocks<1>(streams, s, w);
        case 2:
            return s.by_steps ? fast_small_runs<2>(streams, s, w)
                              : fast_small_blocks<2>(streams, s, w);
        case 3:
            return s.by_steps ? fast_small_runs<3>(streams, s, w)
                              : fast_small_blocks<3>(streams, s, w);
        case 4:
            return s.by_steps ? fast_small_runs<4>(streams, s, w)
                              : fast_small_blocks<4>(streams, s, w);
        default:
            return fast_blocks<true>(streams, s, w);
    }
}
#else
uint32_t fast_blocks_shuffle(loop_streams& streams, fast_stretch& s,
                             const loop_streams::windows& w) {
    return fast_blocks<false>(streams, s, w);
}
#endif

// Room the fast path asks for before it starts; less than that and it
// refreshes the room first.
constexpr std::size_t fast_room = 4096;
// The fewest blocks worth a stretch, and how many blocks the general path
// builds before the fast path tries again when it could not start.
constexpr uint32_t fast_min_blocks = 8;
constexpr uint32_t fast_pause_blocks = 16;

// Builds blocks from b on by the fast path, as many as it can of at most
// limit, all of full length; returns the count built (0 when it could not
// start). by_steps picks the loop of small blocks; it is set again by the
// share of copies among the blocks built.
uint32_t run_fast(const patch_header& header, std::span<const uint8_t> bitmap, bit_reader& bits,
                  loop_streams& streams, uint32_t limit, uint64_t left, bool shuffle,
                  bool& by_steps) {
    const uint32_t length = header.block_size;
    if (length == 0) return 0;
    const uint64_t position = bits.position();
    const uint64_t end = uint64_t{bitmap.size()} * 8;
    // A block takes at most 2 + max(24, block size) bits.
    const uint64_t block_bits = 2 + std::max<uint64_t>(seek_offset_bits, length);
    // The look-ahead decodes fast_ahead steps past the last block, each a
    // block and up to small_run_most copies after it.
    const uint64_t reserve = 64 + (block_bits + 2 * small_run_most) * fast_ahead;
    if (position + reserve + block_bits * fast_min_blocks > end) return 0;
    uint64_t count =
        std::min<uint64_t>({limit, left / length, (end - position - reserve) / block_bits});
    if (count < fast_min_blocks) return 0;
    const loop_streams::windows w = streams.open_windows(
        std::max<std::size_t>(fast_room, fast_min_blocks * length + fast_slack),
        length + fast_slack);
    if (w.room_size < fast_slack) return 0;
    count = std::min<uint64_t>(count, (w.room_size - fast_slack) / length);
    if (count < fast_min_blocks) return 0;
    fast_stretch s{bitmap.data(), position, static_cast<uint32_t>(count), length, by_steps};
    const uint32_t built =
        shuffle ? fast_blocks_shuffle(streams, s, w) : fast_blocks<false>(streams, s, w);
    bits.skip(s.at - position);
    // Steps want more room and a longer view of OLD than blocks do: when
    // they could not start, blocks try next.
    by_steps = built >= fast_min_blocks &&
               uint64_t{s.copies} * 100 >= uint64_t{built} * small_runs_copy_share;
    return built;
}

// Copies length bytes of OLD from its read position to NEW, zero-filling
// what OLD cannot give, in pieces of at most a block buffer.
void copy_old_run(loop_streams& streams, uint64_t length, std::span<uint8_t> buffer) {
    while (length > 0) {
        std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(length, buffer.size()));
        uint8_t* place = streams.out_place(piece, buffer.data());
        bool complete = true;
        const uint8_t* from = streams.old_bytes(piece, place, complete);
        if (from != place) copy_short(place, from, piece);
        streams.out_finish(place, piece);
        length -= piece;
    }
}

// Looks a few blocks ahead of the loop in the control bits and asks the
// processor to fetch the OLD bytes that the seeks found there will copy, as
// far as they lie in OLD's current view. On a file whose blocks seek all
// over OLD each seek would otherwise wait for memory. It is only a hint:
// nothing it does changes what the loop builds.
class seek_prefetcher {
  public:
    seek_prefetcher(std::span<const uint8_t> bitmap, uint32_t block_size)
        : bitmap_(bitmap), block_size_(block_size) {}

    // Before block b, whose bits start at position: moves the look-ahead on
    // towards the blocks up to b + distance.
    void run(uint64_t position, uint32_t b, uint32_t block_count, const old_view& view) {
        if (block_ <= b || at_ < position) {
            at_ = position;
            block_ = b;
        }
        const uint64_t end = uint64_t{bitmap_.size()} * 8;
        const uint32_t until = block_count - b > distance ? b + distance : block_count;
        // Two blocks a call at most: after a jump of the loop (a run of
        // copies) the look-ahead catches up over the next blocks.
        uint32_t steps = 2;
        // Without branches on the operation, which the loop itself cannot
        // predict either.
        while (block_ < until && steps-- > 0 && at_ + 2 + seek_offset_bits <= end) {
            // The operation and a seek's offset: at most 7 + 26 bits.
            const uint64_t word = bits_at(at_);
            const bool high = (word & 1u) != 0, low = (word & 2u) != 0;
            const bool mix = !high && low, seek = high && !low;
            at_ += 2 + (mix ? block_size_ : 0) + (seek ? seek_offset_bits : 0);
            const uint64_t offset = (word >> 2) & ((uint64_t{1} << seek_offset_bits) - 1);
            const uint64_t inside = offset - view.start;  // huge when before the view
            const bool fetch = seek && inside < view.size;
            __builtin_prefetch(fetch ? view.data + inside : bitmap_.data());
            ++block_;
        }
    }

  private:
    static constexpr uint32_t distance = 16;

    // The bits from position at on, the first in bit 0; zeros past the bitmap.
    uint64_t bits_at(uint64_t at) const {
        return base::byte_view(bitmap_).u64(static_cast<std::size_t>(at / 8)) >> (at % 8);
    }

    std::span<const uint8_t> bitmap_;
    uint32_t block_size_;
    uint64_t at_ = 0;
    uint32_t block_ = 0;
};

// The blocks of run_block_loop, with the streams synced by the caller.
void run_blocks(const patch_header& header, std::span<const uint8_t> bitmap, bit_reader& bits,
                loop_streams& streams, const progress_hook& progress, block_loop_result& result) {
    block_builder builder(bits, streams);
    seek_prefetcher prefetcher(bitmap, header.block_size);
    // Runs of op_copy blocks, the bulk of most files, are copied in one go.
    std::array<uint8_t, 4 * 1024> run_buffer;
    const uint32_t interval = progress.call ? progress.interval : 0;
    // Blocks before the next one that has a progress call (b % interval
    // == 0), counted down rather than divided for each block.
    uint32_t until_call = 0;
    const bool shuffle = shuffle_available();
    uint32_t fast_pause = 0;
    bool by_steps = false;
    for (uint32_t b = 0; b < header.block_count;) {
        if (interval != 0 && until_call == 0) {
            streams.sync();
            progress.call();
            until_call = interval;
        }
        const uint64_t left =
            header.new_size - std::min<uint64_t>(result.bytes_written, header.new_size);
        // A run ends before the next block that has a progress call.
        uint32_t limit = header.block_count - b;
        if (interval != 0) limit = std::min(limit, until_call);
        if (fast_pause != 0) {
            --fast_pause;
        } else if (uint32_t built =
                       run_fast(header, bitmap, bits, streams, limit, left, shuffle, by_steps);
                   built != 0) {
            result.bytes_written += uint64_t{built} * header.block_size;
            b += built;
            result.blocks_built = b;
            until_call -= interval != 0 ? built : 0;
            continue;
        } else {
            fast_pause = fast_pause_blocks;
        }
        if (uint32_t run = bits.copies_ahead(limit); run > 1) {
            bits.skip(uint64_t{run} * 2);
            uint64_t length = std::min<uint64_t>(uint64_t{run} * header.block_size, left);
            copy_old_run(streams, length, run_buffer);
            result.bytes_written += length;
            b += run;
            result.blocks_built = b;
            until_call -= interval != 0 ? run : 0;
            continue;
        }
        until_call -= interval != 0 ? 1 : 0;
        prefetcher.run(bits.position(), b, header.block_count, streams.current_old_view());
        std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(header.block_size, left));
        bool old_complete = builder.build(length);
        result.bytes_written += length;
        result.blocks_built = ++b;
        if (bits.exhausted() && (length == 0 || !old_complete)) {
            result.status = block_loop_status::bitmap_exhausted;
            return;
        }
    }
}

}  // namespace

block_loop_result run_block_loop(const patch_header& header, std::span<const uint8_t> bitmap,
                                 old_source& old, literal_source& literals, new_sink& out,
                                 const progress_hook& progress) {
    block_loop_result result;
    if (header.block_size > max_block_size) {
        result.status = block_loop_status::bad_block_size;
        return result;
    }
    bit_reader bits(bitmap);
    loop_streams streams(old, literals, out);
    old.seek(0);
    run_blocks(header, bitmap, bits, streams, progress, result);
    streams.sync();
    return result;
}

uint8_t bitmap_key(const char* password) {
    return static_cast<uint8_t>(password_hash(password) & 0xFF);
}

void unmask_bitmap(std::span<uint8_t> bitmap, uint8_t key) {
    if (key == 0) return;
    for (auto& byte : bitmap) byte ^= key;
}

std::size_t span_old_source::read(uint8_t* out, std::size_t n) {
    if (position_ >= data_.size()) return 0;
    std::size_t count = std::min<uint64_t>(n, data_.size() - position_);
    if (count != 0) std::memcpy(out, data_.data() + position_, count);
    position_ += count;
    return count;
}

old_view span_old_source::view(uint64_t position) {
    if (position >= data_.size()) return {};
    return {data_.data(), 0, data_.size()};
}

std::size_t span_literal_source::read(uint8_t* out, std::size_t n) {
    std::size_t count = std::min(n, data_.size() - position_);
    if (count != 0) std::memcpy(out, data_.data() + position_, count);
    position_ += count;
    return count;
}

}  // namespace updzolt::patch
