// Settings shared by the updater and updpack: the package scrambling key,
// the release record of a product file, and the package layout. Both
// programs take them from here, so a package built by one is read by the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace updzolt::package {

// Every data block of the package is scrambled word by word with
// key word(i) = key_seed + i * key_increment (mod 65536), i = 0..255.
inline constexpr std::uint16_t key_seed = 0xA5C3;
inline constexpr std::uint16_t key_increment = 0x3B17;

// Blocks of the package: marker block, data areas and the extraction's reads.
inline constexpr std::size_t package_block_size = 512;
inline constexpr std::uint16_t marker_word = 0xDEAD;  // 256 of them make the marker block
inline constexpr std::size_t update_row_size = 128;
inline constexpr std::size_t update_row_count = 8;
inline constexpr std::size_t update_table_size = update_row_size * update_row_count;  // 1024
inline constexpr std::size_t release_field_size = 32;  // from_release, to_release
inline constexpr std::size_t max_table_release_length = release_field_size - 1;  // 31

// The release record of a product file: a 512-byte block at
// release_record_base + 512 * k that begins with the release marker and its
// NUL, then the record layout byte, then the release name and its NUL.
inline constexpr std::int64_t release_record_base = 0x120000;
inline constexpr std::size_t release_record_block_size = 512;
// The product's size is a signed 32-bit count: a product file is at most
// 2 GiB - 1 bytes, and the record is sought in that much of it, no further.
inline constexpr std::int64_t product_file_size_limit = 0x7FFFFFFF;
inline constexpr std::size_t release_marker_length = 19;  // "ZOLT RELEASE RECORD"
inline constexpr std::uint8_t release_record_layout = 1;
inline constexpr std::size_t release_layout_offset = release_marker_length + 1;  // 20
inline constexpr std::size_t release_name_offset = release_marker_length + 2;    // 21
// The longest installed release name kept (a 100-byte field with its NUL).
inline constexpr std::size_t max_installed_release_length = 99;

// The marker is stored XORed with release_marker_xor, so that neither
// program's image holds the marker itself and could be taken for a product.
inline constexpr std::uint8_t release_marker_xor = 0x5A;
inline constexpr std::array<std::uint8_t, release_marker_length> scrambled_release_marker = {
    'Z' ^ 0x5A, 'O' ^ 0x5A, 'L' ^ 0x5A, 'T' ^ 0x5A, ' ' ^ 0x5A, 'R' ^ 0x5A, 'E' ^ 0x5A,
    'L' ^ 0x5A, 'E' ^ 0x5A, 'A' ^ 0x5A, 'S' ^ 0x5A, 'E' ^ 0x5A, ' ' ^ 0x5A, 'R' ^ 0x5A,
    'E' ^ 0x5A, 'C' ^ 0x5A, 'O' ^ 0x5A, 'R' ^ 0x5A, 'D' ^ 0x5A};

// The marker in clear, made when it is needed. The key is read through a
// volatile so that the compiler cannot fold the clear text into the image.
inline std::string release_marker() {
    volatile std::uint8_t key = release_marker_xor;
    std::string marker(release_marker_length, '\0');
    for (std::size_t i = 0; i < release_marker_length; ++i)
        marker[i] = static_cast<char>(scrambled_release_marker[i] ^ key);
    return marker;
}

// The updater's identification: a text that the updater's image holds in
// clear, so that updpack build can tell an updater from any other program.
// It is the tag and its NUL, then fields "key=value", each ended by a NUL,
// then an empty field. Like the release marker, updpack holds the tag only
// scrambled, so that its own image is not taken for an updater.
inline constexpr std::size_t updater_tag_length = 24;  // "UPDZOLT UPDATER IDENTITY"
inline constexpr std::array<std::uint8_t, updater_tag_length> scrambled_updater_tag = {
    'U' ^ 0x5A, 'P' ^ 0x5A, 'D' ^ 0x5A, 'Z' ^ 0x5A, 'O' ^ 0x5A, 'L' ^ 0x5A, 'T' ^ 0x5A, ' ' ^ 0x5A,
    'U' ^ 0x5A, 'P' ^ 0x5A, 'D' ^ 0x5A, 'A' ^ 0x5A, 'T' ^ 0x5A, 'E' ^ 0x5A, 'R' ^ 0x5A, ' ' ^ 0x5A,
    'I' ^ 0x5A, 'D' ^ 0x5A, 'E' ^ 0x5A, 'N' ^ 0x5A, 'T' ^ 0x5A, 'I' ^ 0x5A, 'T' ^ 0x5A, 'Y' ^ 0x5A};
// The longest identification read, fields included.
inline constexpr std::size_t max_updater_identification_size = 512;

// The tag in clear, made when it is needed (see release_marker).
inline std::string updater_tag() {
    volatile std::uint8_t key = release_marker_xor;
    std::string tag(updater_tag_length, '\0');
    for (std::size_t i = 0; i < updater_tag_length; ++i)
        tag[i] = static_cast<char>(scrambled_updater_tag[i] ^ key);
    return tag;
}

// True when text is the tag; for a compile-time check of the updater's copy.
constexpr bool is_updater_tag(const char* text) {
    for (std::size_t i = 0; i < updater_tag_length; ++i)
        if (static_cast<std::uint8_t>(text[i] ^ release_marker_xor) != scrambled_updater_tag[i])
            return false;
    return text[updater_tag_length] == '\0';
}

// The buffer of the backup copy.
inline constexpr std::size_t copy_buffer_size = 4096;

}  // namespace updzolt::package
