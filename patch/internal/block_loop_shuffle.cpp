// The block loop's variants with byte shuffles (SSSE3, SSE4.1, POPCNT). Each
// function here carries the target attribute and runs only where
// internal::has_shuffle() said yes; the rest of the program assumes
// none of these instructions.
#include "patch/internal/block_parts.h"
#include "patch/internal/cpu.h"

namespace updzolt::patch::internal {

#if defined(UPDZ_X86_VECTORS)

namespace {

// The shuffle controls of mix8_table alone, eight bytes each, for the loops
// of small blocks: a quarter of the table's size.
constexpr std::array<uint64_t, 256> make_shuffle_controls() {
    std::array<uint64_t, 256> controls{};
    for (unsigned mask = 0; mask < 256; ++mask) controls[mask] = mix8_table[mask].shuffle;
    return controls;
}
alignas(64) constexpr auto shuffle_controls = make_shuffle_controls();

// mix8 by one byte shuffle instead of eight loads of literals; reads
// literal[0] to literal[8).
UPDZ_TARGET_SHUFFLE inline uint64_t mix8_shuffle(uint64_t old, const uint8_t* literal,
                                                 const mix8_entry& entry) {
    __m128i literals = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(literal));
    __m128i control = _mm_cvtsi64_si128(static_cast<long long>(entry.shuffle));
    auto gathered = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(literals, control)));
    return (old & entry.keep) | gathered;
}

// The Mix8 of fast_blocks by byte shuffles.
struct mix8_by_shuffle {
    UPDZ_TARGET_SHUFFLE static uint64_t mix(uint64_t old, const uint8_t* literal, unsigned mask) {
        return mix8_shuffle(old, literal, mix8_table[mask]);
    }
};

// block_kernels::mix_bytes with one byte shuffle for each eight bytes
// instead of eight loads of literals.
UPDZ_TARGET_SHUFFLE void mix_bytes_shuffle(uint8_t* place, const uint8_t* old,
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
// each group of eight bytes past the block's end, and the look-ahead's
// decoder. A literal window shorter than small_literals is copied to a
// buffer of its own, with zeros after it, so that the reads past its end
// stay in memory; the literals may be read up to literal_end + fast_slack.
template <unsigned Groups>
struct small_setup {
    static constexpr std::size_t small_literals = 64;

    small_setup(const stream_windows& w, std::size_t length)
        : literal_begin(w.literals.data()),
          literal_end(w.literals.size() - fast_slack),
          view(w.old, length) {
        if (w.literals.size() < small_literals) {
            if (w.literals.size() != 0)
                std::memcpy(short_window.data(), w.literals.data(), w.literals.size());
            literal_begin = short_window.data();
            literal_end = w.literals.size();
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
    const fast_old view;
    std::array<small_op, 4> ops{};
};

// Eight bytes through the low half of a vector register.
UPDZ_TARGET_SHUFFLE inline __m128i load8(const void* from) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(from));
}

// One block of both loops of small blocks, built at out eight bytes at a
// time, from OLD's bytes at from and the literals at given, by its control
// bits (the operation in bits 0 and 1); writes 8 * Groups bytes and returns
// the count of literals used. A shuffle gathers the literals of a group,
// and the same control, whose top bit marks the bytes kept, blends in
// OLD's bytes; the literals used are the mask's 0 bits.
template <unsigned Groups>
UPDZ_TARGET_SHUFFLE inline std::size_t shuffle_block(uint8_t* out, const uint8_t* from,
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
UPDZ_TARGET_SHUFFLE uint32_t fast_small_blocks(fast_stretch& s, const stream_windows& w) {
    const std::size_t length = s.block_size;
    if (UPDZ_UNLIKELY(w.old.bytes.size() < length + fast_slack)) return 0;
    assert(length <= 8 * Groups && w.room.size() >= std::size_t{s.count} * length + fast_slack);
    const small_setup<Groups> setup(w, length);
    const uint8_t* const old = setup.view.data;
    const uint64_t old_start = setup.view.start;
    const uint64_t old_last = setup.view.last;
    const uint8_t* const literal_begin = setup.literal_begin;
    const std::size_t literal_end = setup.literal_end;
    const std::array<small_op, 4>& ops = setup.ops;
    look_ahead<false> ahead(s.bitmap, s.at, setup.view.decoder(length));

    block_cursor cursor(s, w);
    uint64_t& position = cursor.position;
    std::size_t literal = 0;
    uint32_t copies = 0;
    for (; cursor.more(); cursor.out += length) {
        const auto [bits, at] = ahead.take();
        cursor.at = at;
        const small_op& op = ops[bits & 3u];
        const uint64_t target = position ^ ((position ^ ((bits >> 2) & max_seek_offset)) & op.seek);
        // Huge when before the view; 0 for an op_literal.
        const uint64_t inside = (target - old_start) & op.reads;
        if (UPDZ_UNLIKELY((inside > old_last) | (literal + op.literals > literal_end))) break;
        assert(inside + 8 * Groups <= w.old.bytes.size());
        assert(literal + op.literals + 8 <= literal_end + fast_slack);
        const std::size_t used =
            shuffle_block<Groups>(cursor.out, old + inside, literal_begin + literal, bits, op);
        literal += used;
        position = target + op.advance;
        copies += (bits & 3u) == 0;
    }
    s.copies = copies;
    return cursor.finish(s, w, literal, ahead.at());
}

// fast_small_blocks by steps instead of blocks, for files that are mostly
// copies: a step builds one block of any operation and the op_copy blocks
// right after it, so that a short run of copies costs one step. The first
// block is built as in fast_small_blocks, the copies after it as
// small_run_bytes from OLD's read position; every step takes the same
// instructions, with no branch on its operation. Counts the op_copy blocks
// built in s.copies.
template <unsigned Groups>
UPDZ_TARGET_SHUFFLE uint32_t fast_small_runs(fast_stretch& s, const stream_windows& w) {
    const std::size_t length = s.block_size;
    if (UPDZ_UNLIKELY(w.old.bytes.size() < length + small_run_bytes + fast_slack)) return 0;
    if (UPDZ_UNLIKELY(w.room.size() < length + small_run_bytes)) return 0;
    assert(length <= 8 * Groups);
    const small_setup<Groups> setup(w, length);
    const uint8_t* const old = setup.view.data;
    const uint64_t old_start = setup.view.start;
    const uint64_t old_last = setup.view.last;
    // The copies of a step are read from below run_last.
    const uint64_t run_last = w.old.bytes.size() - small_run_bytes;
    const uint8_t* const literal_begin = setup.literal_begin;
    const std::size_t literal_end = setup.literal_end;
    const std::array<small_op, 4>& ops = setup.ops;
    // The copies a step takes: as many as small_run_bytes hold, and never
    // more than the bits of the step's word show (at least 57 valid bits,
    // of which the first block takes up to 34).
    const uint64_t run_most = std::min<uint64_t>(small_run_bytes / length, small_run_most);
    const uint64_t run_stop = uint64_t{1} << (2 * run_most);
    // The blocks of the stretch, and where the room's writes may go.
    const uint64_t count = std::min<uint64_t>(s.count, (w.room.size() - small_run_bytes) / length);
    look_ahead<true> ahead(s.bitmap, s.at, setup.view.decoder(length), run_stop);

    uint64_t at = s.at;
    uint64_t position = w.old_position;
    std::size_t literal = 0;
    uint64_t built = 0;
    uint8_t* out = w.room.data();
    uint64_t copies_built = 0;
    while (built != count) {
        const auto [bits, step_copies] = ahead.take();
        const small_op& op = ops[bits & 3u];
        // The last step of the stretch may take fewer copies.
        const uint64_t copies = std::min(step_copies, count - built - 1);
        const uint64_t target = position ^ ((position ^ ((bits >> 2) & max_seek_offset)) & op.seek);
        // Huge when before the view; 0 for an op_literal.
        const uint64_t inside = (target - old_start) & op.reads;
        // Where the copies after the first block read OLD.
        const uint64_t run = target + op.advance - old_start;
        // A step without copies reads OLD's first bytes instead, so that
        // OLD's read position may lie anywhere (past OLD's end under a run
        // of literals, say).
        const uint64_t run_read = run & all_ones_if(copies != 0);
        if (UPDZ_UNLIKELY((inside > old_last) | (run_read > run_last) |
                          (literal + op.literals > literal_end)))
            break;
        assert(inside + 8 * Groups <= w.old.bytes.size() &&
               run_read + small_run_bytes <= w.old.bytes.size());
        assert(literal + op.literals + 8 <= literal_end + fast_slack);
        assert(out + length + small_run_bytes <= w.room.data() + w.room.size());
        const std::size_t used =
            shuffle_block<Groups>(out, old + inside, literal_begin + literal, bits, op);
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
    s.old_position = position;
    s.literals_used = literal;
    s.room_used = static_cast<std::size_t>(out - w.room.data());
    return static_cast<uint32_t>(built);
}

// The fast path with byte shuffles, everything inlined into it: the loops of
// small blocks up to 32 bytes, fast_blocks above.
UPDZ_TARGET_SHUFFLE __attribute__((flatten)) uint32_t fast_blocks_shuffle(fast_stretch& s,
                                                                          const stream_windows& w) {
    switch ((s.block_size + 7) / 8) {
        case 1:
            return s.by_steps ? fast_small_runs<1>(s, w) : fast_small_blocks<1>(s, w);
        case 2:
            return s.by_steps ? fast_small_runs<2>(s, w) : fast_small_blocks<2>(s, w);
        case 3:
            return s.by_steps ? fast_small_runs<3>(s, w) : fast_small_blocks<3>(s, w);
        case 4:
            return s.by_steps ? fast_small_runs<4>(s, w) : fast_small_blocks<4>(s, w);
        default:
            return fast_blocks<mix8_by_shuffle>(s, w);
    }
}

}  // namespace

block_kernels shuffle_kernels() {
    return {mix_bytes_shuffle, fast_blocks_shuffle};
}

#else

block_kernels shuffle_kernels() {
    return portable_kernels();
}

#endif

}  // namespace updzolt::patch::internal
