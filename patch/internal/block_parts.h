// The parts that the fast paths of the block loop share: the op_mix table,
// the short copies, the one look-ahead over the control bits, the body of
// the fast path over the stream windows, and the set of variants that the
// loop picks once for this processor (block_kernels).
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/byte_view.h"
#include "patch/block_loop.h"
#include "patch/format.h"
#include "patch/internal/cpu.h"

namespace updzolt::patch::internal {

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

inline constexpr auto mix8_table = make_mix8_table();

// Eight bytes of an op_mix block: the OLD bytes whose mask bit is 1, the
// next literals in the others. Reads literal[0] to literal[replaced count].
inline uint64_t mix8(uint64_t old, const uint8_t* literal, unsigned mask) {
    const mix8_entry& entry = mix8_table[mask];
    uint64_t literals = 0;
    for (unsigned k = 0; k < 8; ++k)
        literals |= uint64_t{literal[(entry.literal_index >> (8 * k)) & 0xFF]} << (8 * k);
    return (old & entry.keep) | (literals & ~entry.keep);
}

// Bytes i to length of an op_mix block one at a time, the literals from
// literal[0] on; the mask bit of byte i is bit i % 32 of masks[i / 32].
// Reads literal[0] to literal[replaced count].
inline void mix_tail(uint8_t* place, const uint8_t* old, const uint8_t* literal,
                     const uint32_t* masks, std::size_t i, std::size_t length) {
    std::size_t next = 0;
    for (; i < length; ++i) {
        // Without branches: the mask bits of changed bytes are random.
        uint32_t keep = (masks[i / 32] >> (i % 32)) & 1u;
        uint32_t take = 0u - (1u - keep);  // all ones where the literal goes
        place[i] = static_cast<uint8_t>((old[i] & ~take) | (literal[next] & take));
        next += 1u - keep;
    }
}

// 16 bytes through one vector register.
inline void copy16(uint8_t* to, const uint8_t* from) {
    uint8_t word[16];
    std::memcpy(word, from, 16);
    std::memcpy(to, word, 16);
}

// Copies n bytes, rounded up to whole 16-byte pieces.
inline void copy_pieces(uint8_t* to, const uint8_t* from, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 16) copy16(to + i, from + i);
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

// The fast path builds blocks straight from the stream windows into the
// room, without a call or a window check of the general path per block. It
// may read and write up to fast_slack bytes past a block (whole 16-byte
// pieces, eight-byte groups of op_mix), so every window must hold that much
// more than the block.
inline constexpr std::size_t fast_slack = 16;
// How many blocks ahead of the one it builds the fast path decodes.
inline constexpr uint32_t fast_ahead = 32;
static_assert(std::has_single_bit(fast_ahead), "the look-ahead's ring is indexed by a mask");

// How far the copies after a block of fast_small_runs are copied in one
// go, and the most of them taken in one step.
inline constexpr std::size_t small_run_bytes = 64;
inline constexpr uint64_t small_run_most = 11;

// The memory of the loop's three streams, handed to the fast path: OLD's
// view and read position, the literal window and the room of NEW.
struct stream_windows {
    old_view old;
    uint64_t old_position = 0;
    std::span<const uint8_t> literals;
    std::span<uint8_t> room;
};

// A stretch of blocks for the fast path: count blocks of block_size bytes,
// all of full length, whose control bits start at bit position at and lie
// inside the bitmap with eight bytes to spare, and the control bits of
// fast_ahead blocks (or steps) more. The fast path moves at on and leaves
// in the last three members how far it got in each window.
struct fast_stretch {
    const uint8_t* bitmap;
    uint64_t at;
    uint32_t count;
    uint32_t block_size;
    bool by_steps = false;  // small blocks: by fast_small_runs
    uint32_t copies = 0;    // small blocks: how many of those built were op_copy
    uint64_t old_position = 0;
    std::size_t literals_used = 0;
    std::size_t room_used = 0;
};

// The control bits that a block takes, by its first two (the first in bit
// 0): op_copy, op_seek_copy, op_mix, op_literal.
inline std::array<uint64_t, 4> control_bits_by_pair(uint64_t block_size) {
    return {2, 2 + seek_offset_bits, 2 + block_size, 2};
}

// Decodes one block's control bits ahead of the loop that builds it: how
// many bits the block takes, and for an op_seek_copy a request to the
// processor for the OLD bytes the seek will copy, as far as they start in
// OLD's view at or before old_last. On a file whose blocks seek all over OLD
// each seek would otherwise wait for memory. It is only a hint: nothing it
// does changes what the loop builds.
struct control_decoder {
    std::array<uint64_t, 4> bits_by_pair;
    const uint8_t* old;
    uint64_t old_start;
    uint64_t old_last;

    // The bits of the block whose control bits start at bit 0 of word (at
    // least 2 + 24 valid bits).
    uint64_t decode(uint64_t word) const {
        const unsigned pair = word & 3u;
        // Huge when before the view; 0 but for a seek.
        const uint64_t inside =
            (((word >> 2) & max_seek_offset) - old_start) & all_ones_if(pair == 1);
        internal::prefetch(old + (inside <= old_last ? inside : 0));
        return bits_by_pair[pair];
    }
};

// The look-ahead of the fast loops: the control words of the next
// fast_ahead blocks, decoded before they are built. With CountCopies a step
// is a block and the op_copy blocks right after it, up to the first 1 bit
// of run_stop (two bits a copy), and the step's copies says how many.
template <bool CountCopies>
class look_ahead {
  public:
    // A decoded step: the control bits from its first block on and, with
    // CountCopies, the count of op_copy blocks after the first, else where
    // the bits start.
    struct step {
        uint64_t word;
        uint64_t at_or_copies;
    };

    // The bitmap must hold the bits of fast_ahead steps from at on, with
    // eight bytes to spare.
    look_ahead(const uint8_t* bitmap, uint64_t at, const control_decoder& decoder,
               uint64_t run_stop = 0)
        : bitmap_(bitmap), at_(at), decoder_(decoder), run_stop_(run_stop) {
        for (step& slot : ring_) slot = decode();
    }

    // Where the control bits of the first step not yet taken start.
    uint64_t at() const requires(!CountCopies) { return ring_[taken_ % fast_ahead].at_or_copies; }

    // Takes the first step and decodes one more in its place.
    step take() {
        step& slot = ring_[taken_++ % fast_ahead];
        const step taken = slot;
        slot = decode();
        return taken;
    }

  private:
    step decode() {
        // At least 57 valid bits: the operation, a seek's offset or up to
        // 32 mask bits, and the copies after them.
        const uint64_t word = load_le64(bitmap_ + at_ / 8) >> (at_ % 8);
        const uint64_t bits = decoder_.decode(word);
        uint64_t copies = 0;
        if constexpr (CountCopies) {
            assert(bits < 64);
            copies = static_cast<uint64_t>(std::countr_zero((word >> bits) | run_stop_)) / 2;
        }
        const step decoded{word, CountCopies ? copies : at_};
        at_ += bits + 2 * copies;
        return decoded;
    }

    const uint8_t* bitmap_;
    uint64_t at_;
    const control_decoder decoder_;
    const uint64_t run_stop_;
    uint32_t taken_ = 0;
    std::array<step, fast_ahead> ring_;
};

// OLD's view as a fast loop reads it: blocks may start at offsets up to
// last inside it, so that the view holds them with fast_slack bytes more.
// The caller has checked that the view holds length + fast_slack bytes.
struct fast_old {
    fast_old(const old_view& view, std::size_t length)
        : data(view.bytes.data()),
          start(view.start),
          last(view.bytes.size() - length - fast_slack) {
        assert(view.bytes.size() >= length + fast_slack);
    }

    // The look-ahead's decoder for blocks of length bytes in this view.
    control_decoder decoder(std::size_t length) const {
        return {control_bits_by_pair(length), data, start, last};
    }

    const uint8_t* data;
    uint64_t start;
    uint64_t last;
};

// Where a fast loop of single blocks is: OLD's read position, the room it
// builds into up to out_end, and where the control bits of the block being
// built start.
struct block_cursor {
    block_cursor(const fast_stretch& s, const stream_windows& w)
        : position(w.old_position),
          out(w.room.data()),
          out_end(out + std::size_t{s.count} * s.block_size),
          at(s.at) {
        assert(w.room.size() >= std::size_t{s.count} * s.block_size + fast_slack);
    }

    bool more() const { return out != out_end; }

    // Hands back in s how far the loop got: past the last block built, which
    // is where the look-ahead goes on (next_at) or the block that stopped the
    // loop. Returns the count of blocks built.
    uint32_t finish(fast_stretch& s, const stream_windows& w, std::size_t literals_used,
                    uint64_t next_at) const {
        s.at = more() ? at : next_at;
        s.old_position = position;
        s.literals_used = literals_used;
        s.room_used = static_cast<std::size_t>(out - w.room.data());
        return static_cast<uint32_t>(s.room_used / s.block_size);
    }

    uint64_t position;
    uint8_t* out;
    uint8_t* const out_end;
    uint64_t at;
};

// Builds s.count blocks into the room, which holds them with fast_slack
// bytes more, or stops before the first block whose OLD or literal bytes
// lie outside their window with fast_slack bytes more: the general path
// builds that one. Returns the count built; moves s.at on and leaves in s
// how far it got in each window. Mix8 is the variant that builds eight
// bytes of an op_mix block: Mix8::mix(old, literal, mask), as mix8.
//
// The operations are close to random, so apart from op_mix the blocks are
// built without branches on them: a mispredicted branch costs more than a
// block. The look-ahead fetches the OLD bytes of the seeks it finds, which
// on a file that seeks all over OLD would otherwise often come from main
// memory while the loop waits.
template <typename Mix8>
inline uint32_t fast_blocks(fast_stretch& s, const stream_windows& w) {
    const std::size_t length = s.block_size;
    if (UPDZ_UNLIKELY(w.old.bytes.size() < length + fast_slack)) return 0;
    const fast_old view(w.old, length);
    const uint8_t* const old = view.data;
    const uint64_t old_start = view.start;
    const uint64_t old_last = view.last;
    // Literal blocks start below literal_end (0: none fits).
    const auto literal_begin = reinterpret_cast<uintptr_t>(w.literals.data());
    const uintptr_t literal_end =
        w.literals.size() >= length + fast_slack
            ? literal_begin + (w.literals.size() - length - fast_slack) + 1
            : 0;
    const uint8_t* const bitmap = s.bitmap;
    const control_decoder decoder = view.decoder(length);
    look_ahead<false> ahead(bitmap, s.at, decoder);

    block_cursor cursor(s, w);
    uint64_t& position = cursor.position;
    uintptr_t literal = literal_begin;
    for (; cursor.more(); cursor.out += length) {
        const auto [bits, at] = ahead.take();
        cursor.at = at;
        uint8_t* const out = cursor.out;
        const unsigned pair = bits & 3u;
        if (pair == 2) {                                   // op_mix
            const uint64_t inside = position - old_start;  // huge when before the view
            if (UPDZ_UNLIKELY(inside > old_last || literal >= literal_end)) break;
            assert(inside + length + fast_slack <= w.old.bytes.size());
            assert(literal - literal_begin + length + fast_slack <= w.literals.size());
            const auto* given = reinterpret_cast<const uint8_t*>(literal);
            const uint8_t* const from = old + inside;
            std::size_t next = 0;
            for (std::size_t i = 0; i < length; i += 8) {
                unsigned mask = static_cast<unsigned>(bits >> 2) & 0xFFu;
                if (i != 0)
                    mask = (load_le64(bitmap + (at + 2 + i) / 8) >> ((at + 2 + i) % 8)) & 0xFFu;
                // The mask of the last group is filled up with 1 bits (OLD
                // bytes, no literal).
                if (length - i < 8) mask |= (0xFFu << (length - i)) & 0xFFu;
                store_le64(out + i, Mix8::mix(load_le64(from + i), given + next, mask));
                next += mix8_table[mask].replaced;
            }
            literal += next;
            position += length;
        } else {
            // op_copy (0), op_seek_copy (1), op_literal (3).
            const uint64_t seek = all_ones_if(pair == 1);
            const uint64_t from_literals = all_ones_if(pair == 3);
            const uint64_t target = (((bits >> 2) & max_seek_offset) & seek) | (position & ~seek);
            const uint64_t inside = target - old_start;
            const bool fits = from_literals != 0 ? literal < literal_end : inside <= old_last;
            if (UPDZ_UNLIKELY(!fits)) break;
            assert(from_literals != 0
                       ? literal - literal_begin + length + fast_slack <= w.literals.size()
                       : inside + length + fast_slack <= w.old.bytes.size());
            const uintptr_t old_address = reinterpret_cast<uintptr_t>(old) + inside;
            const uintptr_t from = (literal & from_literals) | (old_address & ~from_literals);
            copy_block(out, reinterpret_cast<const uint8_t*>(from), length);
            position = ((target + length) & ~from_literals) | (position & from_literals);
            literal += length & from_literals;
        }
    }
    return cursor.finish(s, w, literal - literal_begin, ahead.at());
}

// The variants of the block loop's hot parts for one kind of processor,
// picked once for a run (see select_block_kernels).
struct block_kernels {
    // The bytes of an op_mix block in the general path, eight at a time; the
    // mask bit of byte i is bit i % 32 of masks[i / 32]. Reads literal[0] to
    // literal[replaced count + 8).
    void (*mix_bytes)(uint8_t* place, const uint8_t* old, const uint8_t* literal,
                      const uint32_t* masks, std::size_t length);
    // The fast path over a stretch (see fast_blocks).
    uint32_t (*fast_blocks)(fast_stretch& s, const stream_windows& w);
};

// The variants for every processor.
[[nodiscard]] block_kernels portable_kernels();
// The variants with byte shuffles, for processors that internal::has_shuffle();
// where this build has none, the portable ones.
[[nodiscard]] block_kernels shuffle_kernels();

}  // namespace updzolt::patch::internal
