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

file open_regular_no_follow(const char* path, bool for_update, no_follow_error* error) {
    auto fail = [&](no_follow_error why) {
        if (error != nullptr) *error = why;
        return file();
    };
    if (path == nullptr || *path == '\0') return fail(no_follow_error::absent);
    const int access = for_update ? O_RDWR : O_RDONLY;
    int fd;
    do {
        fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int reason = errno;
        struct stat st {};
        if (reason == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            return fail(no_follow_error::link);
        errno = reason;
        return fail(reason == ENOENT || reason == ENOTDIR ? no_follow_error::absent
                    : reason == ENXIO || reason == EISDIR ? no_follow_error::not_regular
                                                          : no_follow_error::other);
    }
    file opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(no_follow_error::other);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail(no_follow_error::not_regular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (error != nullptr) *error = no_follow_error::none;
    return opened;
}

bool owned_by_this_process(const file_info& info) {
    return info.owner == static_cast<uint32_t>(::geteuid());
}

bool write_standard_output(std::span<const uint8_t> data, std::string& error) {
    // What printf has buffered comes first.
    if (std::fflush(stdout) != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_standard_input(std::vector<uint8_t>& data, std::string& error) {
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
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
