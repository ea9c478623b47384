// The MDF difference-file format, version "1.50": a 128-byte header, four
// free texts, a bitmap of control bits and a stream of literal bytes.
//
// Layout of a file, with nothing between the sections:
//   header (128 bytes) | text 1 | text 2 | text 3 | text 4 | bitmap (masked)
// and the literal stream from the absolute offset literal_offset on.
//
// All numbers are little-endian and unaligned; the header is read and
// written field by field, never by casting a struct over the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace updzolt::patch {

inline constexpr std::size_t header_size = 128;

// The four bytes "MDF" and NUL at offset 0.
inline constexpr std::array<char, 4> patch_magic = {'M', 'D', 'F', '\0'};
// The five bytes "1.50" and NUL at offset 4.
inline constexpr std::array<char, 5> format_version_150 = {'1', '.', '5', '0', '\0'};

// The engine's block buffer; a larger block_size is refused.
inline constexpr uint16_t max_block_size = 256;
// The largest offset the 24 offset bits of op_seek_copy can hold.
inline constexpr uint32_t max_seek_offset = 0xFFFFFF;
inline constexpr unsigned seek_offset_bits = 24;

// Texts 1 to 3 have one-byte length fields; text 4 is read into a field of
// 2048 bytes with its terminator.
inline constexpr std::size_t max_text_length = 255;
inline constexpr std::size_t max_text4_length = 2047;

// Offsets of the named header fields.
namespace header_offset {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t format_version = 4;
inline constexpr std::size_t text1_length = 10;
inline constexpr std::size_t old_crc = 11;
inline constexpr std::size_t text2_length = 19;
inline constexpr std::size_t access_time = 20;
inline constexpr std::size_t modify_time = 28;
inline constexpr std::size_t new_crc = 32;
inline constexpr std::size_t text3_length = 40;
inline constexpr std::size_t block_size = 41;
inline constexpr std::size_t new_size = 43;
inline constexpr std::size_t bitmap_length = 47;
inline constexpr std::size_t block_count = 51;
inline constexpr std::size_t literal_offset = 55;
inline constexpr std::size_t text4_length = 59;
inline constexpr std::size_t password_crc = 61;
}  // namespace header_offset

// The operation of a block: the first of its two control bits is the high bit.
enum class block_op : uint8_t { op_copy = 0, op_mix = 1, op_seek_copy = 2, op_literal = 3 };

// The named fields of the header; the reserved bytes (9, 15-18, 24-27,
// 36-39, 65-127) are not kept and are written as zeros.
struct patch_header {
    std::array<char, 4> magic{};
    std::array<char, 5> format_version{};
    uint8_t text1_length = 0;
    uint32_t old_crc = 0;
    uint8_t text2_length = 0;
    int32_t access_time = 0;  // seconds since 1970-01-01 00:00:00 UTC
    int32_t modify_time = 0;  // seconds since 1970-01-01 00:00:00 UTC
    uint32_t new_crc = 0;
    uint8_t text3_length = 0;
    uint16_t block_size = 0;
    uint32_t new_size = 0;
    uint32_t bitmap_length = 0;
    uint32_t block_count = 0;
    int32_t literal_offset = 0;
    uint16_t text4_length = 0;
    uint32_t password_crc = 0;  // 0: no password; else string_crc of the password

    friend bool operator==(const patch_header&, const patch_header&) = default;
};

// Reads the header from the first 128 bytes; bytes past the end of a shorter
// buffer read as zeros.
[[nodiscard]] patch_header parse_patch_header(std::span<const uint8_t> bytes);

// The 128 bytes of a header, reserved bytes zero.
[[nodiscard]] std::array<uint8_t, header_size> write_patch_header(const patch_header& header);

// A header with the magic and format version set, every other field zero.
[[nodiscard]] patch_header make_patch_header();

// True when the magic is exactly "MDF" and NUL (upper case).
[[nodiscard]] bool has_patch_magic(const patch_header& header);
// True when the magic is "MDF" and NUL with its letters in any case.
[[nodiscard]] bool has_magic_ignoring_case(const patch_header& header);
// True when the format version is exactly "1.50" and NUL.
[[nodiscard]] bool has_format_version_150(const patch_header& header);

// True when the header's sizes can be right for a file of file_size bytes:
// a block_size the engine's buffer holds, a bitmap inside the file.
[[nodiscard]] bool patch_sizes_fit(const patch_header& header, uint64_t file_size);

// Total length of the four texts.
[[nodiscard]] constexpr uint64_t texts_length(const patch_header& h) {
    return uint64_t{h.text1_length} + h.text2_length + h.text3_length + h.text4_length;
}

// File offset of the first bitmap byte: the header and the four texts.
[[nodiscard]] constexpr uint64_t bitmap_offset(const patch_header& header) {
    return header_size + texts_length(header);
}

}  // namespace updzolt::patch
