#include "patch/block_loop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "base/byte_view.h"
#include "patch/crc32.h"
#include "patch/internal/block_parts.h"
#include "patch/internal/cpu.h"

namespace updzolt::patch {

namespace {

using namespace internal;

// The number of 1 bits, without the library call that std::popcount
// becomes on processors without a popcount instruction.
unsigned count_ones(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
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

// The Mix8 of fast_blocks for every processor.
struct mix8_plain {
    static uint64_t mix(uint64_t old, const uint8_t* literal, unsigned mask) {
        return mix8(old, literal, mask);
    }
};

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
        assert(n <= 32 && byte_ + 8 <= bitmap_.size());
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
        assert(at <= uint64_t{bitmap_.size()} * 8);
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
    std::size_t got = source.read({out, n});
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
            const uint8_t* at = old_view_.bytes.data() + (old_position_ - old_view_.start);
            old_position_ += n;
            complete = true;
            return at;
        }
        old_.seek(old_position_);
        std::size_t got = old_.read({scratch, n});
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
        out_.write({place, n});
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
    using windows = stream_windows;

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
        if (literal_next_ != nullptr) w.literals = {literal_next_, literal_end_};
        if (room_next_ != nullptr) w.room = {room_next_, room_end_};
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
        return at < old_view_.bytes.size() && n <= old_view_.bytes.size() - at;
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
    block_builder(bit_reader& bits, loop_streams& streams, const block_kernels& kernels)
        : bits_(bits), streams_(streams), kernels_(kernels) {}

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
        assert(kept <= length);
        const uint8_t* literal =
            streams_.literal_bytes(length - kept, literal_.data(), mix_literal_slack);
        kernels_.mix_bytes(place, old, literal, masks.data(), length);
        return complete;
    }

    // The gathers of mix_bytes read up to eight bytes past the literals.
    static constexpr std::size_t mix_literal_slack = 8;

    bit_reader& bits_;
    loop_streams& streams_;
    std::array<uint8_t, max_block_size> block_{};
    std::array<uint8_t, max_block_size + mix_literal_slack> literal_{};
    const block_kernels& kernels_;
};

// The share of op_copy blocks, in per cent, from which fast_small_runs is
// faster than fast_small_blocks: a step costs about twice a block, so it
// pays once most blocks are copies that ride along (measured on real pairs:
// 63 % copies, 0.82x the time; 43 %, 1.15x).
constexpr uint64_t small_runs_copy_share = 55;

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
                  loop_streams& streams, uint32_t limit, uint64_t left,
                  const block_kernels& kernels, bool& by_steps) {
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
    if (w.room.size() < fast_slack) return 0;
    count = std::min<uint64_t>(count, (w.room.size() - fast_slack) / length);
    if (count < fast_min_blocks) return 0;
    // Every block and the look-ahead's steps past the last lie inside the
    // bitmap with eight bytes to spare, and the room holds them all.
    assert(position + count * block_bits + reserve <= end);
    assert(count * length + fast_slack <= w.room.size() && count <= limit);
    fast_stretch s{bitmap.data(), position, static_cast<uint32_t>(count), length, by_steps};
    s.old_position = w.old_position;  // where it stays when the fast path cannot start
    const uint32_t built = kernels.fast_blocks(s, w);
    assert(built <= count && s.at >= position && s.at <= position + uint64_t{built} * block_bits);
    streams.close_windows(s.old_position, s.literals_used, s.room_used);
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

// The look-ahead of the general path: a few blocks ahead of the loop it
// decodes the control bits and has the decoder fetch the OLD bytes of the
// seeks found there, as far as they lie in OLD's current view.
class seek_prefetcher {
  public:
    seek_prefetcher(std::span<const uint8_t> bitmap, uint32_t block_size)
        : bitmap_(bitmap), bits_by_pair_(control_bits_by_pair(block_size)) {}

    // Before block b, whose bits start at position: moves the look-ahead on
    // towards the blocks up to b + distance.
    void run(uint64_t position, uint32_t b, uint32_t block_count, const old_view& view) {
        if (block_ <= b || at_ < position) {
            at_ = position;
            block_ = b;
        }
        const uint64_t end = uint64_t{bitmap_.size()} * 8;
        const uint32_t until = block_count - b > distance ? b + distance : block_count;
        // Without a view, the requests go to the bitmap's first byte.
        const control_decoder decoder = !view.bytes.empty()
                                            ? control_decoder{bits_by_pair_, view.bytes.data(),
                                                              view.start, view.bytes.size() - 1}
                                            : control_decoder{bits_by_pair_, bitmap_.data(), 0, 0};
        // Two blocks a call at most: after a jump of the loop (a run of
        // copies) the look-ahead catches up over the next blocks.
        uint32_t steps = 2;
        while (block_ < until && steps-- > 0 && at_ + 2 + seek_offset_bits <= end) {
            at_ += decoder.decode(bits_at(at_));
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
    std::array<uint64_t, 4> bits_by_pair_;
    uint64_t at_ = 0;
    uint32_t block_ = 0;
};

// The fast path for every processor.
uint32_t fast_blocks_portable(fast_stretch& s, const stream_windows& w) {
    return fast_blocks<mix8_plain>(s, w);
}

// The variants for this processor, picked once for a run.
block_kernels select_block_kernels() {
#if !defined(UPDZ_PORTABLE_BLOCK_LOOP)
    if (internal::has_shuffle()) return shuffle_kernels();
#endif
    return portable_kernels();  // in the portable build, also where the shuffles would run
}

// The blocks of run_block_loop, with the streams synced by the caller.
void run_blocks(const patch_header& header, std::span<const uint8_t> bitmap, bit_reader& bits,
                loop_streams& streams, const progress_hook& progress, block_loop_result& result) {
    const block_kernels kernels = select_block_kernels();
    block_builder builder(bits, streams, kernels);
    seek_prefetcher prefetcher(bitmap, header.block_size);
    // Runs of op_copy blocks, the bulk of most files, are copied in one go.
    std::array<uint8_t, 4 * 1024> run_buffer;
    const uint32_t interval = progress.call ? progress.interval : 0;
    // Blocks before the next one that has a progress call (b % interval
    // == 0), counted down rather than divided for each block.
    uint32_t until_call = 0;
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
                       run_fast(header, bitmap, bits, streams, limit, left, kernels, by_steps);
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

namespace internal {

block_kernels portable_kernels() {
    return {mix_bytes, fast_blocks_portable};
}

}  // namespace internal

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

std::size_t span_old_source::read(std::span<uint8_t> out) {
    if (position_ >= data_.size()) return 0;
    std::size_t count = std::min<uint64_t>(out.size(), data_.size() - position_);
    if (count != 0) std::memcpy(out.data(), data_.data() + position_, count);
    position_ += count;
    return count;
}

old_view span_old_source::view(uint64_t position) {
    if (position >= data_.size()) return {};
    return {data_, 0};
}

std::size_t span_literal_source::read(std::span<uint8_t> out) {
    std::size_t count = std::min(out.size(), data_.size() - position_);
    if (count != 0) std::memcpy(out.data(), data_.data() + position_, count);
    position_ += count;
    return count;
}

}  // namespace updzolt::patch
