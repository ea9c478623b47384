// What the hot loops of patch/ know about the processor, in one place: whether
// this build can hold x86-64 vector code at all, the attributes that let a
// single function use instructions the rest of the program does not assume,
// the runtime tests that say whether this processor has them, and the
// prefetch and branch hints.
//
// UPDZ_X86_VECTORS is defined where the vector variants are compiled in; a
// variant marked with one of the target attributes runs only after its
// runtime test said yes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define UPDZ_X86_VECTORS 1
// The byte shuffles of the block loop.
#define UPDZ_TARGET_SHUFFLE __attribute__((target("ssse3,sse4.1,popcnt")))
// Carry-less multiplication over 128-bit lanes, and over 256-bit lanes.
#define UPDZ_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define UPDZ_TARGET_WIDE_CLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
#endif

// A branch that the hot loops take rarely: the guard in front of a slow path.
#define UPDZ_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)

namespace updzolt::patch::internal {

// Asks the processor to bring the line at address into its caches. Only a
// hint: any address may be given, nothing is read.
inline void prefetch(const void* address) {
    __builtin_prefetch(address);
}

#if defined(UPDZ_X86_VECTORS)

// SSSE3, SSE4.1 and POPCNT: the byte shuffles of the block loop.
inline bool has_shuffle() {
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("popcnt");
}

// PCLMULQDQ and SSE4.1: the folding of CRC-32 over 128-bit lanes.
inline bool has_clmul() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// The same over 256-bit lanes: AVX2 and VPCLMULQDQ besides.
inline bool has_wide_clmul() {
    return has_clmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

#else

inline bool has_shuffle() {
    return false;
}
inline bool has_clmul() {
    return false;
}
inline bool has_wide_clmul() {
    return false;
}

#endif

}  // namespace updzolt::patch::internal
