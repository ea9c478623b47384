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

    uint32_t take_offset() {
        uint32_t offset = 0;
        for (unsigned k = 0; k < seek_offset_bits; ++k) offset |= uint32_t{take()} << k;
        return offset;
    }

    bool exhausted() const { return exhausted_; }

  private:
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
        unsigned high = bits_.take();
        auto op = static_cast<block_op>(high << 1 | bits_.take());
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
        std::array<bool, max_block_size> keep{};
        std::size_t replaced = 0;
        for (std::size_t i = 0; i < length; ++i) {
            keep[i] = bits_.take() != 0;
            if (!keep[i]) ++replaced;
        }
        std::array<uint8_t, max_block_size> literal{};
        read_full(literals_, literal.data(), replaced);
        std::size_t next = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (!keep[i]) block[i] = literal[next++];
        }
        return old_complete;
    }

    bit_reader& bits_;
    old_source& old_;
    literal_source& literals_;
};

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
    const uint32_t interval = progress.call ? progress.interval : 0;
    old.seek(0);
    for (uint32_t b = 0; b < header.block_count; ++b) {
        if (interval != 0 && b % interval == 0) progress.call();
        uint64_t left = header.new_size - std::min<uint64_t>(result.bytes_written, header.new_size);
        std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(header.block_size, left));
        bool old_complete = builder.build(block.data(), length);
        out.write(block.data(), length);
        result.bytes_written += length;
        result.blocks_built = b + 1;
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
