// The POSIX half of output_file.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/output_file.h"

namespace updzolt::base {

result<file, open_error> open_regular_no_follow(const char* path, bool for_update) {
    auto fail = [](open_error::kind_type why) { return open_error{why, errno}; };
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return fail(open_error::absent);
    }
    const int access = for_update ? O_RDWR : O_RDONLY;
    int fd;
    do {
        fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int reason = errno;
        struct stat st {};
        const bool link = reason == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
        errno = reason;
        if (link) return fail(open_error::link);
        return fail(reason == ENOENT || reason == ENOTDIR ? open_error::absent
                    : reason == ENXIO || reason == EISDIR ? open_error::not_regular
                                                          : open_error::other);
    }
    file opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(open_error::other);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail(open_error::not_regular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return opened;
}

bool owned_by_this_process(const file_info& info) {
    return info.owner == static_cast<uint32_t>(::geteuid());
}

result<void> write_standard_output(std::span<const uint8_t> data) {
    // What printf has buffered comes first.
    if (std::fflush(stdout) != 0) return error{std::strerror(errno)};
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error{std::strerror(errno)};
        done += static_cast<std::size_t>(n);
    }
    return success;
}

result<std::vector<uint8_t>> read_standard_input() {
    std::vector<uint8_t> data;
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error{std::strerror(errno)};
        if (n == 0) return data;
        data.insert(data.end(), buffer, buffer + n);
    }
}

void ignore_broken_pipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace updzolt::base
