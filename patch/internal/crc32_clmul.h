// Carry-less-multiply folding for CRC-32 on x86-64 processors that have the
// PCLMULQDQ instruction; crc32_update uses it for long inputs when present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace updzolt::patch::internal {

// True when this build and this processor can run clmul_register.
[[nodiscard]] bool clmul_available();

// Feeds the bytes (at least clmul_min_size, a multiple of 16) to the CRC
// register (the complement of a running value) and returns the new register.
inline constexpr std::size_t clmul_min_size = 64;
[[nodiscard]] uint32_t clmul_register(uint32_t reg, std::span<const uint8_t> data);

}  // namespace updzolt::patch::internal
