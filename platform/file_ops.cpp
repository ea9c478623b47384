#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace updzolt::platform {
namespace {

// Closes a descriptor on every way out of a scope.
class fd_guard {
  public:
    explicit fd_guard(int fd) : fd_(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result: a failed close can mean lost data.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

int open_retrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A file system that cannot sync a file at all (EINVAL) has nothing better
// to offer; every other failure means the data may not be on the disk.
bool synced(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool sync_file(const char* name) {
    fd_guard fd(open_retrying(name, O_RDONLY));
    return fd.get() >= 0 && synced(fd.get()) && fd.close();
}

std::string directory_of(const char* name) {
    const std::string path(name);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Some file systems cannot sync a directory; that is no reason to fail a
// replacement that has already happened.
void sync_directory(const std::string& directory) {
    fd_guard fd(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// Errors of link() that mean "this file system has no hard links here".
bool links_unsupported(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == EXDEV || error == ENOSYS;
}

// A byte-for-byte copy with the source's permission bits and times, synced.
// The destination must not exist yet, so nothing is written through a link
// that appeared in its place.
bool copy_file(const char* source, const char* destination) {
    fd_guard in(open_retrying(source, O_RDONLY));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    fd_guard out(open_retrying(destination, O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 07777));
    if (out.get() < 0) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!write_all(out.get(), buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)::futimens(out.get(), times);
    ok = ok && synced(out.get());
    ok = out.close() && ok;
    if (!ok) (void)::unlink(destination);
    return ok;
}

bool keep_as_backup(const char* target, const char* backup) {
    if (::unlink(backup) != 0 && errno != ENOENT) return false;
    if (::linkat(AT_FDCWD, target, AT_FDCWD, backup, 0) == 0) return true;
    if (!links_unsupported(errno)) return false;
    return copy_file(target, backup);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool delete_file(const char* name) {
    struct stat info {};
    if (::lstat(name, &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) return false;
    return ::unlink(name) == 0 || errno == ENOENT;
}

bool replace_keeping_backup(const char* target, const char* new_file, const char* backup) {
    struct stat old_info {};
    struct stat new_info {};
    // Deleting a stale backup of the target's own name would delete the target.
    if (std::string_view(backup) == target) return false;
    if (::stat(target, &old_info) != 0 || !S_ISREG(old_info.st_mode)) return false;
    if (::lstat(new_file, &new_info) != 0 || !S_ISREG(new_info.st_mode)) return false;

    // The new executable keeps the mode of the old one (execute bits above all).
    (void)::chmod(new_file, old_info.st_mode & 07777);
    if (!sync_file(new_file)) return false;
    if (!keep_as_backup(target, backup)) return false;
    if (::rename(new_file, target) != 0) return false;

    struct stat now {};
    if (::lstat(target, &now) != 0 || !same_file(now, new_info)) return false;
    sync_directory(directory_of(target));
    return true;
}

}  // namespace updzolt::platform
