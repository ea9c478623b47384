#include "patch/info.h"

#include <algorithm>
#include <cstring>

namespace updzolt::patch {

namespace {

// Copies a text of `length` bytes at offset at into a field, keeping what
// fits before its NUL and what lies inside bytes.
template <std::size_t n>
void copy_text(std::span<const uint8_t> bytes, std::size_t at, std::size_t length,
               std::array<char, n>& field) {
    // Clears what a reused record held and supplies the terminator, as at most n - 1 bytes are
    // copied over it.
    field.fill('\0');
    const std::size_t inside = at < bytes.size() ? bytes.size() - at : 0;
    const std::size_t count = std::min({length, n - 1, inside});
    if (count != 0) std::memcpy(field.data(), bytes.data() + at, count);
}

}  // namespace

info_result::code parse_patch_info(std::span<const uint8_t> bytes, patch_info& info) {
    const patch_header header = parse_patch_header(bytes);
    if (!has_magic_ignoring_case(header)) return info_result::not_mdf;

    const bool version_ok = has_format_version_150(header);
    if (version_ok) {
        // The offset advances by the stated length, not by what was copied, so a cut text does not
        // shift the next. Lengths 5 and 7 put text 2 at 133 and text 3 at 140.
        std::size_t at = header_size;
        copy_text(bytes, at, header.text1_length, info.text1);
        at += header.text1_length;
        copy_text(bytes, at, header.text2_length, info.text2);
        at += header.text2_length;
        copy_text(bytes, at, header.text3_length, info.text3);
        at += header.text3_length;
        copy_text(bytes, at, header.text4_length, info.text4);
    }

    info.format_version.fill('\0');
    // The last element stays NUL: a version field of "1.501" without a terminator is reported as
    // "1.50", with other_version as the result.
    for (std::size_t i = 0; i + 1 < info.format_version.size() && header.format_version[i] != '\0';
         ++i)
        info.format_version[i] = header.format_version[i];
    info.old_crc = header.old_crc;
    info.block_size = header.block_size;
    info.block_count = header.block_count;
    info.has_password = header.password_crc != 0 ? 1 : 0;
    return version_ok ? info_result::valid : info_result::other_version;
}

}  // namespace updzolt::patch
