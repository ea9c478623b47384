// The system's one checksum: the standard CRC-32 (reflected polynomial
// 0xEDB88320, as in zip and PNG).
//
// A running value always holds the finished CRC-32 of the bytes fed so far,
// so a computation starts from 0 (the CRC-32 of nothing), needs no final
// step, and can be carried on with more bytes at any time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace updzolt::patch {

namespace internal {

inline constexpr uint32_t polynomial = 0xEDB88320u;

// tables[0] is the ordinary byte table; tables[k][n] is the register after
// byte n followed by k zero bytes, which lets crc32_update take 8 bytes a step.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t prev = tables[k - 1][n];
            tables[k][n] = (prev >> 8) ^ tables[0][prev & 0xFF];
        }
    }
    return tables;
}

inline constexpr auto tables = make_tables();

// crc32_update by the tables alone (slicing by 8), for processors without
// carry-less multiplication; the tests check it against crc32_step.
[[nodiscard]] uint32_t table_update(uint32_t value, std::span<const uint8_t> data);

}  // namespace internal

// The standard CRC-32 table (entry 1 is 0x77073096, entry 255 is 0x2D02EF8D).
inline constexpr const std::array<uint32_t, 256>& crc32_table = internal::tables[0];

// One byte step on a running value.
[[nodiscard]] constexpr uint32_t crc32_step(uint8_t byte, uint32_t value) {
    uint32_t index = (value ^ byte ^ 0xFFu) & 0xFFu;
    return crc32_table[index] ^ (value >> 8) ^ 0xFF000000u;
}

// Feeds the bytes to a running value, eight at a time; the result is the
// same as feeding each byte to crc32_step.
[[nodiscard]] uint32_t crc32_update(uint32_t value, std::span<const uint8_t> data);

// CRC-32 of the characters of a NUL-terminated text, without the terminator.
[[nodiscard]] uint32_t string_crc(const char* text);

// The position-mixed variant: after the step for the character at position k
// (from 0) the value is XORed with k. Its low 8 bits are the bitmap key.
[[nodiscard]] uint32_t password_hash(const char* text);

}  // namespace updzolt::patch
