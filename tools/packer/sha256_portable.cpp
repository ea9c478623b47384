// SHA-256 as FIPS 180-4 describes it, for the build that has no Nettle.
#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/packer/internal/sha256.h"

namespace updzolt::packer::internal {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The count must be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr std::uint32_t rotate(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Folds one block into state and reads exactly 64 bytes at block, so callers must have that many.
void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w;
    // Words are read big-endian whatever the machine's byte order: bytes 61 62 63 80 become
    // 0x61626380. The widening comes before the shift, as a byte from 0x80 up shifted by 24 would
    // overflow an int.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy, because the old state is added to their result at the end.
    std::array<std::uint32_t, 8> v = state;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
        const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // The right side is built completely from the old values before it is assigned, so the
        // words can move down one place without temporaries.
        v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

// Between calls pending_ holds the bytes that do not yet fill a block. With 40 pending and 100 new
// bytes, 24 complete the first block, 64 are compressed straight from data, and 12 are kept.
void portable_sha256::update(std::span<const std::uint8_t> data) {
    length_ += data.size();
    std::size_t at = 0;
    if (pending_size_ > 0) {
        const std::size_t take = std::min(data.size(), pending_.size() - pending_size_);
        std::copy_n(data.begin(), take,
                    pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_));
        pending_size_ += take;
        at = take;
        // Without this return the end of the method would set pending_size_ to 0 and lose the
        // bytes gathered so far.
        if (pending_size_ < pending_.size()) return;
        compress(state_, pending_.data());
        pending_size_ = 0;
    }
    for (; at + 64 <= data.size(); at += 64) compress(state_, data.data() + at);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), pending_.begin());
    pending_size_ = data.size() - at;
}

// The padding is compressed into state_ itself and nothing is reset, so this is called once, after
// the last update.
std::string portable_sha256::hex() {
    // The rest, a 1 bit, zeros, and the length in bits as a big-endian 64-bit number.
    std::array<std::uint8_t, 128> tail{};
    std::copy_n(pending_.begin(), pending_size_, tail.begin());
    tail[pending_size_] = 0x80;
    // The 0x80 byte and the length take 9 bytes: 55 pending bytes just fit one block, 56 need a
    // second.
    const std::size_t tail_size = pending_size_ < 56 ? 64 : 128;
    const std::uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t block = 0; block < tail_size; block += 64)
        compress(state_, tail.data() + block);
    std::string hex;
    for (const std::uint32_t word : state_) {
        char eight[9];
        std::snprintf(eight, sizeof eight, "%08x", static_cast<unsigned>(word));
        hex += eight;
    }
    return hex;
}

std::string portable_sha256_hex(std::span<const std::uint8_t> data) {
    portable_sha256 digest;
    digest.update(data);
    return digest.hex();
}

}  // namespace updzolt::packer::internal
