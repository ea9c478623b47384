// Folding by carry-less multiplication (Gopal et al., "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction", Intel 2009), for the
// reflected polynomial 0xEDB88320: four 128-bit lanes are folded forward 64
// bytes at a time, then into one lane, then reduced to 32 bits by Barrett
// reduction. The results are identical to the table method; the tests
// compare the two at every length and alignment.
#include "patch/internal/crc32_clmul.h"

#include "patch/internal/cpu.h"

namespace updzolt::patch::internal {

bool clmul_available() {
    return internal::has_clmul();
}

#if defined(UPDZ_X86_VECTORS)

namespace {

// x^(4*128+32) and x^(4*128-32) mod P, bit-reflected: the 64-byte fold.
alignas(16) const uint64_t fold_by_4[2] = {0x0154442bd4, 0x01c6e41596};
// x^(8*128+32) and x^(8*128-32) mod P: the 128-byte fold of the wide lanes.
alignas(16) const uint64_t fold_by_8[2] = {0x01e88ef372, 0x014a7fe880};
// x^(128+32) and x^(128-32) mod P: the 16-byte fold.
alignas(16) const uint64_t fold_by_1[2] = {0x01751997d0, 0x00ccaa009e};
// x^64 mod P: 128 to 64 bits.
alignas(16) const uint64_t fold_64[2] = {0x0163cd6124, 0x0000000000};
// P and the Barrett constant mu.
alignas(16) const uint64_t barrett[2] = {0x01db710641, 0x01f7011641};

UPDZ_TARGET_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

UPDZ_TARGET_CLMUL inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

UPDZ_TARGET_WIDE_CLMUL inline __m256i fold_wide(__m256i x, __m256i k, __m256i next) {
    __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

UPDZ_TARGET_WIDE_CLMUL inline __m256i load_wide(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight 128-bit lanes in four 256-bit registers, folded 128 bytes a step,
// then joined into the four lanes of the narrow method.
UPDZ_TARGET_WIDE_CLMUL void fold_wide_lanes(__m128i lanes[4], const uint8_t*& data,
                                            std::size_t& size, uint32_t reg) {
    __m256i y1 = _mm256_xor_si256(load_wide(data),
                                  _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    __m256i y2 = load_wide(data + 32);
    __m256i y3 = load_wide(data + 64);
    __m256i y4 = load_wide(data + 96);
    data += 128;
    size -= 128;
    const __m256i k =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_8)));
    while (size >= 128) {
        y1 = fold_wide(y1, k, load_wide(data));
        y2 = fold_wide(y2, k, load_wide(data + 32));
        y3 = fold_wide(y3, k, load_wide(data + 64));
        y4 = fold_wide(y4, k, load_wide(data + 96));
        data += 128;
        size -= 128;
    }
    // Lanes in data order: y1 holds 0 and 1, y2 holds 2 and 3, ... Lane i is
    // folded over the four lanes that follow it into lane i + 4.
    const __m128i k4 = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_4));
    lanes[0] = fold(_mm256_castsi256_si128(y1), k4, _mm256_castsi256_si128(y3));
    lanes[1] = fold(_mm256_extracti128_si256(y1, 1), k4, _mm256_extracti128_si256(y3, 1));
    lanes[2] = fold(_mm256_castsi256_si128(y2), k4, _mm256_castsi256_si128(y4));
    lanes[3] = fold(_mm256_extracti128_si256(y2, 1), k4, _mm256_extracti128_si256(y4, 1));
}

}  // namespace

UPDZ_TARGET_CLMUL uint32_t clmul_register(uint32_t reg, std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    static const bool wide = internal::has_wide_clmul();
    __m128i x1, x2, x3, x4;
    if (wide && size >= 256) {
        __m128i lanes[4];
        fold_wide_lanes(lanes, data, size, reg);
        x1 = lanes[0];
        x2 = lanes[1];
        x3 = lanes[2];
        x4 = lanes[3];
    } else {
        x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
        x2 = load(data + 16);
        x3 = load(data + 32);
        x4 = load(data + 48);
        data += 64;
        size -= 64;
    }

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_4));
    while (size >= 64) {
        x1 = fold(x1, k, load(data));
        x2 = fold(x2, k, load(data + 16));
        x3 = fold(x3, k, load(data + 32));
        x4 = fold(x4, k, load(data + 48));
        data += 64;
        size -= 64;
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_1));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (size >= 16) {
        x1 = fold(x1, k, load(data));
        data += 16;
        size -= 16;
    }

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fold_64));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2b);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(barrett));
    x2b = _mm_and_si128(x1, low32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x10);
    x2b = _mm_and_si128(x2b, low32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#else

uint32_t clmul_register(uint32_t reg, std::span<const uint8_t>) {
    return reg;
}

#endif

}  // namespace updzolt::patch::internal
