#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "base/large_buffer.h"

namespace updzolt::base {

void large_buffer_free::operator()(uint8_t* data) const {
    std::free(data);
}

large_buffer allocate_large_buffer(std::size_t size) {
    // Huge pages want their own alignment (2 MiB on x86-64); a kernel that
    // does not give them leaves ordinary pages, which work the same.
    constexpr std::size_t huge_page = 2 * 1024 * 1024;
    void* data = nullptr;
    std::size_t alignment = size >= huge_page ? huge_page : alignof(std::max_align_t);
    if (::posix_memalign(&data, alignment, size) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (size >= huge_page) (void)::madvise(data, size, MADV_HUGEPAGE);
#endif
    return large_buffer(static_cast<uint8_t*>(data));
}

}  // namespace updzolt::base
