#include "package/literal_file.h"

#include <algorithm>

#include "base/byte_view.h"
#include "package/difference_header.h"

namespace updzolt::package {

namespace {

using namespace difference_header;

std::uint64_t block_count(std::uint64_t new_size) {
    return (new_size + largest_block - 1) / largest_block;
}

}  // namespace

std::uint64_t literal_bitmap_length(std::uint64_t new_size) {
    return (block_count(new_size) * 2 + 7) / 8;
}

std::uint8_t literal_bitmap_byte(std::uint64_t new_size, std::uint64_t index) {
    // Without a password the bitmap is not masked.
    const std::uint64_t bits = block_count(new_size) * 2;
    const std::uint64_t set = std::min<std::uint64_t>(8, bits - std::min(bits, index * 8));
    return static_cast<std::uint8_t>((1u << set) - 1u);
}

std::uint64_t literal_file_start_length(const update_record& record) {
    return header_length + record.from_release.size() + record.to_release.size() +
           literal_bitmap_length(record.new_size);
}

bool literal_file_fits(const update_record& record) {
    return record.new_size != 0 && record.from_release.size() <= release_field_size &&
           record.to_release.size() <= release_field_size &&
           literal_file_start_length(record) + record.new_size == record.uncompressed_length;
}

std::size_t write_literal_file_head(const update_record& record,
                                    std::span<std::uint8_t, literal_head_capacity> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(std::begin(magic_and_version), std::end(magic_and_version), out.begin());
    base::byte_writer fields(out);
    const std::size_t from = std::min(record.from_release.size(), release_field_size);
    const std::size_t to = std::min(record.to_release.size(), release_field_size);
    fields.u8(text1_length_at, static_cast<std::uint8_t>(from));
    fields.u32(old_crc_at, record.old_crc);
    fields.u8(text2_length_at, static_cast<std::uint8_t>(to));
    fields.u32(access_time_at, record.new_time);
    fields.u32(modify_time_at, record.new_time);
    fields.u32(new_crc_at, record.new_crc);
    fields.u16(block_size_at, largest_block);
    fields.u32(new_size_at, record.new_size);
    fields.u32(bitmap_length_at,
               static_cast<std::uint32_t>(literal_bitmap_length(record.new_size)));
    fields.u32(block_count_at, static_cast<std::uint32_t>(block_count(record.new_size)));
    fields.u32(literal_offset_at, static_cast<std::uint32_t>(literal_file_start_length(record)));
    const auto names = std::copy_n(record.from_release.begin(), from, out.begin() + header_length);
    std::copy_n(record.to_release.begin(), to, names);
    return header_length + from + to;
}

}  // namespace updzolt::package
