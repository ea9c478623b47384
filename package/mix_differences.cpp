#include "package/mix_differences.h"

#include <algorithm>
#include <cstring>

#include "base/byte_view.h"
#include "package/difference_header.h"

namespace updzolt::package {

namespace {

using namespace difference_header;
constexpr unsigned offset_bits = 24;

}  // namespace

std::optional<mix_layout> parse_mix_layout(std::span<const std::uint8_t, mix_header_size> header) {
    const base::byte_view fields(header);
    mix_layout layout;
    layout.bitmap_offset = mix_header_size + std::uint64_t{fields.u8(text1_length_at)} +
                           fields.u8(text2_length_at) + fields.u8(text3_length_at) +
                           fields.u16(text4_length_at);
    layout.bitmap_length = fields.u32(bitmap_length_at);
    layout.literal_offset = fields.u32(literal_offset_at);
    layout.block_size = fields.u16(block_size_at);
    layout.block_count = fields.u32(block_count_at);
    layout.new_size = fields.u32(new_size_at);
    const bool walkable = layout.block_size != 0 && layout.block_size <= largest_block &&
                          fields.u32(password_crc_at) == 0 &&
                          layout.literal_offset >= layout.bitmap_offset + layout.bitmap_length;
    if (!walkable) return std::nullopt;
    return layout;
}

std::size_t span_bytes::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (offset >= data_.size()) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size() - offset));
    std::memcpy(out, data_.data() + offset, count);
    return count;
}

mix_literal_walker::mix_literal_walker(const mix_layout& layout, positioned_bytes& file,
                                       positioned_bytes& old, direction way)
    : layout_(layout),
      file_(file),
      old_(old),
      way_(way),
      bitmap_bits_(std::uint64_t{layout.bitmap_length} * 8) {}

// Bits past the bitmap's end read as 0, as in the block loop.
bool mix_literal_walker::next_bit() {
    if (bit_ >= bitmap_bits_) {
        ++bit_;
        return false;
    }
    if (bit_ < bits_start_ || bit_ >= bits_start_ + std::uint64_t{bits_bytes_} * 8) {
        bits_start_ = bit_ / 8 * 8;
        const std::uint64_t byte = bit_ / 8;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof bits_, layout_.bitmap_length - byte));
        bits_bytes_ = file_.read_at(layout_.bitmap_offset + byte, bits_, want);
        if (bits_bytes_ < want) std::fill(bits_ + bits_bytes_, bits_ + want, std::uint8_t{0});
        bits_bytes_ = want;
    }
    const std::uint64_t in = bit_ - bits_start_;
    ++bit_;
    return (bits_[in / 8] >> (in % 8)) & 1u;
}

std::uint32_t mix_literal_walker::take_bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k) value |= std::uint32_t{next_bit()} << k;
    return value;
}

// Walks on to the next block that consumes literals. Once the control bits
// have run out every further block is op_copy, which consumes none.
void mix_literal_walker::next_block() {
    while (block_ < layout_.block_count && bit_ < bitmap_bits_) {
        const std::uint32_t length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(layout_.block_size, layout_.new_size - produced_));
        ++block_;
        produced_ += length;
        const unsigned op = (unsigned{next_bit()} << 1) | unsigned{next_bit()};
        if (op == 0) {
            old_position_ += length;
        } else if (op == 2) {
            old_position_ = take_bits(offset_bits) + std::uint64_t{length};
        } else if (length != 0) {
            kind_ = op == 1 ? block_kind::mix : block_kind::literal;
            left_ = length;
            at_ = 0;
            return;
        }
    }
    kind_ = block_kind::done;
}

std::uint8_t mix_literal_walker::old_byte(std::uint64_t position) {
    if (position < window_start_ || position >= window_start_ + window_bytes_) {
        window_start_ = position;
        window_bytes_ = old_.read_at(position, window_, sizeof window_);
        if (window_bytes_ == 0) return 0;
    }
    return window_[position - window_start_];
}

void mix_literal_walker::transform(std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        if (kind_ == block_kind::none || left_ == 0) next_block();
        if (kind_ == block_kind::done) return;
        if (kind_ == block_kind::literal) {
            const std::size_t count = std::min<std::size_t>(left_, n - i);
            left_ -= static_cast<std::uint32_t>(count);
            i += count;
            continue;
        }
        // op_mix: one mask bit per byte; a 0 bit takes the next literal.
        while (left_ != 0 && i < n) {
            --left_;
            const std::uint64_t place = old_position_ + at_++;
            if (next_bit()) continue;
            const std::uint8_t base = old_byte(place);
            data[i] = static_cast<std::uint8_t>(way_ == direction::store ? data[i] - base
                                                                         : data[i] + base);
            ++i;
        }
        if (left_ == 0) old_position_ += at_;
    }
}

bool mix_difference_writer::take_header(const std::uint8_t* data, std::size_t n) {
    const std::size_t count = std::min(n, mix_header_size - header_bytes_);
    std::memcpy(header_ + header_bytes_, data, count);
    header_bytes_ += count;
    if (header_bytes_ < mix_header_size) return true;
    layout_ = parse_mix_layout(std::span<const std::uint8_t, mix_header_size>(header_));
    return layout_.has_value();
}

bool mix_difference_writer::write(std::uint8_t* data, std::size_t n) {
    if (header_bytes_ < mix_header_size && !take_header(data, n)) return false;
    // The bytes before the literal stream go out as they are, and first, so
    // that the bitmap can be read back from out.
    std::size_t before = n;
    if (layout_ && written_ + n > layout_->literal_offset)
        before = static_cast<std::size_t>(
            std::max<std::uint64_t>(written_, layout_->literal_offset) - written_);
    if (before != 0 && !out_.write_all({data, before})) return false;
    written_ += before;
    if (before == n) return true;
    if (!walker_)
        walker_ = std::make_unique<mix_literal_walker>(*layout_, out_bytes_, old_bytes_,
                                                       mix_literal_walker::direction::restore);
    walker_->transform(data + before, n - before);
    written_ += n - before;
    return out_.write_all({data + before, n - before});
}

}  // namespace updzolt::package
