#include "patch/block_loop.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "patch/crc32.h"

namespace updzolt {

namespace {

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
        const std::size_t after = byte_ + 5;  // the bytes a 40-bit window spans
        if (after > bitmap_.size()) {
            uint32_t value = 0;
            for (unsigned k = 0; k < n; ++k) value |= uint32_t{take()} << k;
            return value;
        }
        uint64_t window = 0;
        for (std::size_t k = 0; k < 5; ++k) window |= uint64_t{bitmap_[byte_ + k]} << (8 * k);
        uint32_t value = static_cast<uint32_t>((window >> bit_) & ((uint64_t{1} << n) - 1));
        skip(n);
        return value;
    }

    uint32_t take_offset() { return take_bits(seek_offset_bits); }

    bool exhausted() const { return exhausted_; }

    // How many of the next blocks, up to limit, are op_copy (two 0 bits
    // each), counting only bits inside the bitmap.
    uint32_t copies_ahead(uint32_t limit) const {
        uint64_t at = uint64_t{byte_} * 8 + bit_;
        const uint64_t end = uint64_t{bitmap_.size()} * 8;
        uint32_t count = 0;
        while (count < limit && at + 2 <= end) {
            if (at % 8 == 0 && at + 8 <= end && limit - count >= 4 && bitmap_[at / 8] == 0) {
                count += 4;
                at += 8;
            } else if (bit_at(at) == 0 && bit_at(at + 1) == 0) {
                count += 1;
                at += 2;
            } else {
                break;
            }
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

class block_builder {
  public:
    block_builder(bit_reader& bits, old_source& old, literal_source& literals)
        : bits_(bits), old_(old), literals_(literals) {}

    // Fills block[0, length) by the next operation; returns false when OLD
    // could not give all the bytes the block wanted from it.
    bool build(uint8_t* block, std::size_t length) {
        // The first bit taken is the high bit of the operation.
        uint32_t pair = bits_.take_bits(2);
        auto op = static_cast<block_op>((pair & 1u) << 1 | pair >> 1);
        switch (op) {
            case block_op::op_copy:
                return read_full(old_, block, length);
            case block_op::op_mix:
                return mix(block, length);
            case block_op::op_seek_copy:
                old_.seek(bits_.take_offset());
                return read_full(old_, block, length);
            case block_op::op_literal:
                read_full(literals_, block, length);
                return true;
        }
        return true;
    }

  private:
    // OLD bytes whose mask bit is 1 are kept, the others come from the
    // literal stream in byte order; the literals are read in one go.
    bool mix(uint8_t* block, std::size_t length) {
        bool old_complete = read_full(old_, block, length);
        std::array<uint8_t, max_block_size> keep{};
        std::size_t replaced = 0;
        for (std::size_t i = 0; i < length; i += 8) {
            unsigned count = static_cast<unsigned>(std::min<std::size_t>(8, length - i));
            uint32_t mask = bits_.take_bits(count);
            for (unsigned k = 0; k < count; ++k) {
                keep[i + k] = static_cast<uint8_t>((mask >> k) & 1u);
                replaced += 1u - keep[i + k];
            }
        }
        std::array<uint8_t, max_block_size + 1> literal{};
        read_full(literals_, literal.data(), replaced);
        std::size_t next = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // Without branches: the mask bits of changed bytes are random.
            uint8_t from_literal = literal[next];
            block[i] = keep[i] ? block[i] : from_literal;
            next += 1u - keep[i];
        }
        return old_complete;
    }

    bit_reader& bits_;
    old_source& old_;
    literal_source& literals_;
};

}  // namespace

namespace {

// Copies length bytes of OLD from its read position to NEW through buffer,
// zero-filling what OLD cannot give.
void copy_old(old_source& old, new_sink& out, uint64_t length, std::span<uint8_t> buffer) {
    while (length > 0) {
        std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(length, buffer.size()));
        read_full(old, buffer.data(), piece);
        out.write(buffer.data(), piece);
        length -= piece;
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
    block_builder builder(bits, old, literals);
    std::array<uint8_t, max_block_size> block{};
    // Runs of op_copy blocks, the bulk of most files, are copied in one go.
    std::array<uint8_t, 16 * 1024> run_buffer;
    const uint32_t interval = progress.call ? progress.interval : 0;
    old.seek(0);
    for (uint32_t b = 0; b < header.block_count;) {
        if (interval != 0 && b % interval == 0) progress.call();
        const uint64_t left =
            header.new_size - std::min<uint64_t>(result.bytes_written, header.new_size);
        // A run ends before the next block that has a progress call.
        uint32_t limit = header.block_count - b;
        if (interval != 0) limit = std::min(limit, interval - b % interval);
        if (uint32_t run = bits.copies_ahead(limit); run > 1) {
            bits.skip(uint64_t{run} * 2);
            uint64_t length = std::min<uint64_t>(uint64_t{run} * header.block_size, left);
            copy_old(old, out, length, run_buffer);
            result.bytes_written += length;
            b += run;
            result.blocks_built = b;
            continue;
        }
        std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(header.block_size, left));
        bool old_complete = builder.build(block.data(), length);
        out.write(block.data(), length);
        result.bytes_written += length;
        result.blocks_built = ++b;
        if (bits.exhausted() && (length == 0 || !old_complete)) {
            result.status = block_loop_status::bitmap_exhausted;
            return result;
        }
    }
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

std::size_t span_literal_source::read(uint8_t* out, std::size_t n) {
    std::size_t count = std::min(n, data_.size() - position_);
    if (count != 0) std::memcpy(out, data_.data() + position_, count);
    position_ += count;
    return count;
}

}  // namespace updzolt
