/*
 * Writes whole files and answers questions about paths through plain POSIX calls. New content goes
 * to a temporary file beside the target, is synced and closed, and only then renamed over it. A
 * failure after the temporary file exists removes it again and leaves the target as it was. The
 * path queries rest on stat, which follows links.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/updpack/system_files.h"

namespace updzolt::updpack::system_files {

namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // Interrupted before a byte was written: try again. A short write just moves done forward.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& data,
                           std::string& error) {
    std::string temp = path + ".tmp-XXXXXX";
    // mkstemp replaces the X's in temp itself, so the later calls use the real name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = system_error("cannot create a temporary file beside", path);
        return false;
    }
    ::fchmod(fd, 0644);
    auto give_up = [&](const std::string& why) {
        error = why;
        ::unlink(temp.c_str());
        return false;
    };
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
        // The text is made before close and unlink, which may change errno.
        const std::string why = system_error("cannot write", temp);
        ::close(fd);
        return give_up(why);
    }
    // close can still report a failed write, so the rename waits for it.
    if (::close(fd) != 0) return give_up(system_error("cannot write", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return give_up(system_error("cannot rename the temporary file to", path));
    return true;
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool file_times(const std::string& path, int64_t& access, int64_t& modify, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = system_error("cannot read the times of", path);
        return false;
    }
    access = int64_t(st.st_atime);
    modify = int64_t(st.st_mtime);
    return true;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace updzolt::updpack::system_files
