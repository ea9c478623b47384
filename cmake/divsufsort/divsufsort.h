/* The public header of libdivsufsort 2.0.1 for a static build from its
 * sources: 32-bit indexes, as Debian's libdivsufsort-dev configures it. */
#ifndef _DIVSUFSORT_H
#define _DIVSUFSORT_H 1

#ifdef __cplusplus
extern "C" {
#endif

#include <inttypes.h>

#ifndef DIVSUFSORT_API
#define DIVSUFSORT_API
#endif

/* Unsigned bytes make suffixes sort by values 0 to 255, whatever the sign of plain char. */
typedef uint8_t sauchar_t;
typedef int32_t saint_t;
#ifndef SAIDX_T
#define SAIDX_T
/* Being signed, it leaves negative values for errors and limits a text to 2147483647 bytes. Code
   that defines SAIDX_T first must supply its own saidx_t. */
typedef int32_t saidx_t;
#endif
#define PRIdSAINT_T PRId32
#ifndef PRIdSAIDX_T
#define PRIdSAIDX_T PRId32
#endif

/* SA needs room for n indexes: 1000 bytes of text take 4000 bytes. A negative result means
   failure. */
DIVSUFSORT_API saint_t divsufsort(const sauchar_t *T, saidx_t *SA, saidx_t n);
DIVSUFSORT_API saidx_t divbwt(const sauchar_t *T, sauchar_t *U, saidx_t *A, saidx_t n);
DIVSUFSORT_API const char *divsufsort_version(void);
DIVSUFSORT_API saint_t bw_transform(const sauchar_t *T, sauchar_t *U, saidx_t *SA, saidx_t n,
                                    saidx_t *idx);
DIVSUFSORT_API saint_t inverse_bw_transform(const sauchar_t *T, sauchar_t *U, saidx_t *A,
                                            saidx_t n, saidx_t idx);
DIVSUFSORT_API saint_t sufcheck(const sauchar_t *T, const saidx_t *SA, saidx_t n,
                                saint_t verbose);
/* SA must be the sorted suffixes of this same T, as the binary search relies on their order. The
   matches start at SA[*left]. */
DIVSUFSORT_API saidx_t sa_search(const sauchar_t *T, saidx_t Tsize, const sauchar_t *P,
                                 saidx_t Psize, const saidx_t *SA, saidx_t SAsize,
                                 saidx_t *left);
DIVSUFSORT_API saidx_t sa_simplesearch(const sauchar_t *T, saidx_t Tsize, const saidx_t *SA,
                                       saidx_t SAsize, saint_t c, saidx_t *left);

#ifdef __cplusplus
}
#endif

#endif /* _DIVSUFSORT_H */
