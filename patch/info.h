// Reads the header and texts of a difference file without applying it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "patch/format.h"

namespace updzolt::patch {

// What read_patch_info found; the fields are filled as the result says.
struct patch_info {
    std::array<char, 5> format_version{};  // 4 characters and a NUL
    std::array<char, 256> text2{};
    std::array<char, 256> text3{};
    std::array<char, 256> text1{};
    std::array<char, 2048> text4{};  // cut at 2047 characters
    uint32_t old_crc = 0;
    uint16_t block_size = 0;
    uint32_t block_count = 0;
    int16_t has_password = 0;  // 1 when the file has a password
};

namespace info_result {
enum code : int16_t {
    valid = 1,          // all fields written
    cannot_open = 0,    // the record is untouched
    not_mdf = -1,       // no magic; the record is untouched
    other_version = -2  // format_version and the number fields written, texts untouched
};
}  // namespace info_result

// The bytes from the start of a difference file that hold all that
// parse_patch_info keeps: the header, texts 1 to 3 and text 4 as far as its
// field holds it.
inline constexpr std::size_t info_prefix_size =
    header_size + 3 * max_text_length + max_text4_length;

// Checks that the file whose first bytes are given has the magic "MDF"
// (letters in any case) and format version "1.50", and copies its texts and
// header numbers into info. Writes nothing past the fields: a longer text 4
// is cut at 2047 characters, a longer format version at 4. A file cut short
// reads as zeros past its end and gives the texts as far as they are there.
// (read_patch_info, in patch/files.h, does the same for a file by its path.)
[[nodiscard]] info_result::code parse_patch_info(std::span<const uint8_t> bytes, patch_info& info);

}  // namespace updzolt::patch
