/*
 * Carries out the engine's file calls with POSIX functions on paths and on the descriptors behind
 * C streams. Offsets arrive unsigned and are checked against the signed 64-bit range before they
 * become an off_t.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <cstdint>

#include "patch/file_system.h"

namespace updzolt::patch_files {

bool exists(const char* path) {
    struct stat st {};
    // stat() follows symbolic links, so a link whose target is gone counts as not existing.
    return ::stat(path, &st) == 0;
}

bool same_file(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool set_times(const char* path, int64_t access_time, int64_t modify_time) {
    struct timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(access_time);
    times[1].tv_sec = static_cast<time_t>(modify_time);
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool seek(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::size_t read_at(std::FILE* file, uint64_t offset, uint8_t* out, std::size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    const int fd = ::fileno(file);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        // A signal can interrupt the read before any byte arrives; that is no end of file, so the
        // same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

uint64_t size(std::FILE* file) {
    if (::fseeko(file, 0, SEEK_END) != 0) return 0;
    off_t end = ::ftello(file);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void large_buffer_free::operator()(uint8_t* data) const {
    std::free(data);
}

large_buffer allocate_large_buffer(std::size_t size) {
    // Huge pages want their own alignment (2 MiB on x86-64); a kernel that
    // does not give them leaves ordinary pages, which work the same.
    constexpr std::size_t huge_page = 2 * 1024 * 1024;
    void* data = nullptr;
    // Small buffers keep ordinary alignment, as rounding them to 2 MiB would waste address space.
    // posix_memalign() memory is released with free(), which the deleter calls.
    std::size_t alignment = size >= huge_page ? huge_page : alignof(std::max_align_t);
    if (::posix_memalign(&data, alignment, size) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // The advice is only a hint, so its result is ignored.
    if (size >= huge_page) (void)::madvise(data, size, MADV_HUGEPAGE);
#endif
    return large_buffer(static_cast<uint8_t*>(data));
}

}  // namespace updzolt::patch_files
