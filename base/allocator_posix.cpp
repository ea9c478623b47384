#include "base/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace updzolt::base {

void return_freed_memory_promptly() {
#if defined(__GLIBC__)
    // A fixed threshold also stops the library from raising its mmap
    // threshold as large blocks are freed, so that blocks of a few MiB and
    // more stay mappings of their own, unmapped when freed.
    constexpr int trim_threshold = 1 << 20;
    (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
#endif
}

}  // namespace updzolt::base
