// The fields of a difference file's 128-byte header that the package's
// readers walk and the rebuilt files of literals write (little-endian,
// unaligned); the patch library is the header's full reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updzolt::package::difference_header {

inline constexpr std::size_t header_length = 128;
inline constexpr std::size_t text1_length_at = 10;
inline constexpr std::size_t old_crc_at = 11;
inline constexpr std::size_t text2_length_at = 19;
inline constexpr std::size_t access_time_at = 20;
inline constexpr std::size_t modify_time_at = 28;
inline constexpr std::size_t new_crc_at = 32;
inline constexpr std::size_t text3_length_at = 40;
inline constexpr std::size_t block_size_at = 41;
inline constexpr std::size_t new_size_at = 43;
inline constexpr std::size_t bitmap_length_at = 47;
inline constexpr std::size_t block_count_at = 51;
inline constexpr std::size_t literal_offset_at = 55;
inline constexpr std::size_t text4_length_at = 59;
inline constexpr std::size_t password_crc_at = 61;
// "MDF", NUL, then "1.50" and NUL.
inline constexpr std::uint8_t magic_and_version[9] = {'M', 'D', 'F', 0, '1', '.', '5', '0', 0};
inline constexpr std::uint16_t largest_block = 256;

}  // namespace updzolt::package::difference_header
