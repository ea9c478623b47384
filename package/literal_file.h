// The difference file that a row of NEW against OLD
// (row_encoding::zstd_new_against_old) stands for: blocks of 256 bytes, all
// op_literal, so that its literal stream is NEW itself. Its row stores only
// NEW's frame; the header, the texts (the row's release names) and the
// bitmap come from the row's fields, and the reader puts them before the
// decoded NEW.
#pragma once

#include <cstdint>
#include <span>

#include "package/settings.h"
#include "package/update_table.h"

namespace updzolt::package {

// The most that a head takes: the header and two release names.
inline constexpr std::size_t literal_head_capacity = 128 + 2 * release_field_size;

// The header and the two texts of the file of record (from_release and
// to_release, NEW's CRC-32 and size, its time as both times) into out;
// their length.
std::size_t write_literal_file_head(const update_record& record,
                                    std::span<std::uint8_t, literal_head_capacity> out);

// The bitmap's length for new_size bytes of NEW: 2 bits a block.
[[nodiscard]] std::uint64_t literal_bitmap_length(std::uint64_t new_size);

// Byte index of that bitmap: every block's bits 11 (op_literal).
[[nodiscard]] std::uint8_t literal_bitmap_byte(std::uint64_t new_size, std::uint64_t index);

// The length of the head and the bitmap, which the frame's NEW follows.
[[nodiscard]] std::uint64_t literal_file_start_length(const update_record& record);

// True when record's lengths agree: NEW is not empty and the head, the
// bitmap and NEW make the row's decoded length.
[[nodiscard]] bool literal_file_fits(const update_record& record);

}  // namespace updzolt::package
