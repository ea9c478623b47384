#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/large_buffer.h"

namespace updzolt::base {

void large_buffer_free::operator()(uint8_t* data) const {
    std::free(data);
}

large_buffer allocate_large_buffer(std::size_t size) {
    // Huge pages want their own alignment (2 MiB on x86-64); a kernel that
    // does not give them leaves ordinary pages, which work the same.
    void* data = nullptr;
    std::size_t alignment = size >= huge_page_size ? huge_page_size : alignof(std::max_align_t);
    if (::posix_memalign(&data, alignment, size) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (size >= huge_page_size) (void)::madvise(data, size, MADV_HUGEPAGE);
#endif
    return large_buffer(std::unique_ptr<uint8_t[], large_buffer_free>(static_cast<uint8_t*>(data)),
                        size);
}

bool huge_pages_offered() {
#if defined(MADV_HUGEPAGE)
    // Linux shows its choice among "always", "madvise" and "never" in
    // brackets; both of the first two serve a buffer advised as above.
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 &&
           (std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr);
#else
    return false;
#endif
}

void give_large_blocks_back_on_free() {
#if defined(__GLIBC__)
    // A threshold that is set stays where it is set.
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(free_to_system_size));
#endif
}

}  // namespace updzolt::base
