// The POSIX half of the file layer.
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/internal/system_half.h"

namespace updzolt::base {

namespace {

int fd_of(const file& f) {
    return static_cast<int>(f.native());
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return file_kind::regular;
    if (S_ISDIR(mode)) return file_kind::directory;
    if (S_ISFIFO(mode)) return file_kind::fifo;
    if (S_ISBLK(mode) || S_ISCHR(mode)) return file_kind::device;
    if (S_ISSOCK(mode)) return file_kind::socket;
    return file_kind::other;
}

file_info info_of(const struct stat& st) {
    file_info info;
    info.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.kind = kind_of(st.st_mode);
    info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.group = static_cast<uint32_t>(st.st_gid);
    info.links = static_cast<uint32_t>(st.st_nlink);
    info.access_time = static_cast<int64_t>(st.st_atim.tv_sec);
    info.modify_time = static_cast<int64_t>(st.st_mtim.tv_sec);
    return info;
}

// Opens without blocking (a FIFO without a writer, a device that waits),
// then keeps the descriptor only for a regular file.
result<file, open_error> open_regular_with(const char* path, int access) {
    auto fail = [](open_error::kind_type why) { return open_error{why, internal::last_error()}; };
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return fail(open_error::absent);
    }
    const int fd = open_retrying(path, access | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? open_error::absent
                    : errno == ENXIO || errno == EISDIR ? open_error::not_regular
                                                        : open_error::other);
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

// Errors of link() that mean "this file system has no hard links here".
bool links_unsupported(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
           error == EXDEV || error == ENOSYS;
}

// A name for a file beside path that nothing has yet: a short random one
// in path's directory, so that any legal name of path leaves room for it.
std::string temporary_name_beside(const char* path);

// Makes name a new hard link to the open file itself, whatever its names
// are now. AT_EMPTY_PATH needs a privilege on most systems; /proc's link to
// the descriptor does the same without one. False with errno set.
bool link_open_file(const file& source, const char* name) {
    const int fd = static_cast<int>(source.native());
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
    const std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, through_proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// A byte-for-byte copy of the open file into a new file created exclusively
// at destination, with the source's permission bits and times, synced; on
// success copy holds it open.
bool copy_open_file(const file& source, const char* destination, file& copy) {
    const auto source_info = source.info();
    if (!source_info) return false;
    file out = create_new(destination);
    if (!out) return false;
    bool ok = internal::copy_contents(source, out) && out.size() == source_info->size;
    (void)out.set_permissions(source_info->permissions);
    (void)out.set_times(source_info->access_time, source_info->modify_time);
    ok = out.sync() && ok;
    if (!ok) {
        (void)out.close();
        (void)::unlink(destination);
        return false;
    }
    copy = std::move(out);
    return true;
}

// Puts the open file under a temporary name beside name and renames it over
// name, so that what name was stays until the file is there whole: a hard
// link where the file system has them, else a synced copy. True when name
// is then that link or that copy.
bool install_open_file(const file& source, const char* name) {
    const std::string temporary = temporary_name_beside(name);
    file copy;
    if (!link_open_file(source, temporary.c_str())) {
        if (!links_unsupported(errno) && errno != ENOENT) return false;
        if (!copy_open_file(source, temporary.c_str(), copy)) return false;
    }
    const file& placed = copy ? copy : source;
    // The temporary name may have been taken over by another file meanwhile.
    if (!name_is(temporary.c_str(), placed) || ::rename(temporary.c_str(), name) != 0) {
        if (name_is(temporary.c_str(), placed)) (void)::unlink(temporary.c_str());
        return false;
    }
    // A rename between two names of one file leaves both.
    if (name_is(temporary.c_str(), placed)) (void)::unlink(temporary.c_str());
    return name_is(name, placed);
}

// Makes backup the old file unless it already is that very file under that
// name.
bool keep_as_backup(const file& old_file, const char* backup) {
    if (name_is(backup, old_file)) return true;
    return install_open_file(old_file, backup);
}

// The new file gets the old one's owner and group where the process may
// give them; where it may not, the new file is ours, and a setuid or setgid
// bit of the old one would make it run as us: those bits are dropped.
void take_over_owner_and_mode(file& fresh, const file_info& old_info) {
    const auto now = fresh.info();
    const bool same_owner = now && now->owner == old_info.owner && now->group == old_info.group;
    uint32_t permissions = old_info.permissions;
    if (!same_owner && !fresh.set_owner(old_info.owner, old_info.group)) permissions &= ~06000u;
    (void)fresh.set_permissions(permissions);
}

std::string directory_of(const char* path) {
    const std::string text(path);
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

std::string temporary_name_beside(const char* path) {
    return directory_of(path) + "/.updz-" + internal::random_hex();
}

// target as the copy read it: the same file, of the same size.
bool target_is(const char* target, const file& old_file, const file_info* expected) {
    const auto now = path_info(target);
    const auto opened = old_file.info();
    if (!now || !opened || !now->regular || now->identity != opened->identity) return false;
    return expected == nullptr ||
           (expected->identity == opened->identity && expected->size == opened->size);
}

}  // namespace

std::size_t file::read(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd_of(*this), out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t file::read_at(uint64_t offset, std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) break;
        const ssize_t got = ::pread(fd_of(*this), out.data() + done, out.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool file::seek(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd_of(*this), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool file::write_all(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t done = ::write(fd_of(*this), data.data(), data.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(done));
    }
    return true;
}

std::optional<file_info> file::info() const {
    struct stat st {};
    if (!*this || ::fstat(fd_of(*this), &st) != 0) return std::nullopt;
    return info_of(st);
}

file file::duplicate() const {
    if (!*this) return file();
    const int fd = ::fcntl(fd_of(*this), F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? file() : file(fd);
}

uint64_t file::size() const {
    const auto known = info();
    return known ? known->size : 0;
}

bool file::set_times(int64_t access_time, int64_t modify_time) {
    struct timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(access_time);
    times[1].tv_sec = static_cast<time_t>(modify_time);
    return ::futimens(fd_of(*this), times) == 0;
}

bool file::set_permissions(uint32_t permissions) {
    return ::fchmod(fd_of(*this), static_cast<mode_t>(permissions & 07777)) == 0;
}

bool file::set_owner(uint32_t owner, uint32_t group) {
    return ::fchown(fd_of(*this), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

bool file::sync() {
    return ::fsync(fd_of(*this)) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool file::close() {
    if (!*this) return true;
    return ::close(static_cast<int>(release())) == 0;
}

result<file, open_error> open_regular(const char* path) {
    return open_regular_with(path, O_RDONLY);
}

result<file, open_error> open_regular_for_update(const char* path) {
    return open_regular_with(path, O_RDWR);
}

file create_new(const char* path) {
    if (path == nullptr || *path == '\0') return file();
    const int fd = open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    return fd < 0 ? file() : file(fd);
}

bool remove_name(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path) == 0 || errno == ENOENT;
}

bool entry_exists(const char* path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0;
}

std::optional<file_info> path_info(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return std::nullopt;
    return info_of(st);
}

std::optional<file_info> name_info(const char* path) {
    struct stat st {};
    if (path == nullptr || ::lstat(path, &st) != 0) return std::nullopt;
    return info_of(st);
}

bool is_symbolic_link(const char* path) {
    struct stat st {};
    return path != nullptr && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_file(const char* a, const char* b) {
    const auto x = path_info(a);
    const auto y = path_info(b);
    return x && y && x->identity == y->identity;
}

bool rename_over(const char* from, const char* to) {
    if (::rename(from, to) != 0) return false;
    sync_directory_of(to);
    return true;
}

// Some file systems cannot sync a directory; that is no reason to fail a
// replacement that has already happened.
void sync_directory_of(const char* path) {
    const int fd = open_retrying(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    (void)::fsync(fd);
    (void)::close(fd);
}

replace_result replace_keeping_backup(const char* target, file& old_file, const char* new_name,
                                      file& new_file, const char* backup,
                                      const file_info* expected_target) {
    using enum replace_result;
    // Making a backup of the target's own name would remove the target.
    if (std::string_view(backup) == target) return unchanged;
    const auto old_info = old_file.info();
    const auto new_info = new_file.info();
    if (!old_info || !old_info->regular || !new_info || !new_info->regular) return unchanged;
    if (!target_is(target, old_file, expected_target) || !name_is(new_name, new_file))
        return unchanged;
    take_over_owner_and_mode(new_file, *old_info);
    if (!new_file.sync()) return unchanged;
    if (!keep_as_backup(old_file, backup)) return unchanged;
    // The names may have been given to other files during the sync and the
    // backup: each is checked once more right before the rename.
    if (!target_is(target, old_file, expected_target) || !name_is(new_name, new_file))
        return unchanged;
    if (::rename(new_name, target) != 0) return unchanged;
    if (!name_is(target, new_file) || !new_file.close()) {
        // Another file took new_name's place in the last instant (or the new
        // file may be incomplete): the old file goes back under target.
        (void)new_file.close();
        return install_open_file(old_file, target) ? unchanged : changed;
    }
    sync_directory_of(target);
    return replaced;
}

namespace {

// The lock is an open file description's write lock on the file's first
// byte. Such locks name no process, so the holder also takes a process's
// lock on the second byte, which the system reports with the holder's
// process number; it goes with the process too.
struct flock lock_range(short type, off_t start) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    return range;
}
constexpr off_t lock_byte = 0;
constexpr off_t holder_byte = 1;

// Who holds the lock on the open file: the process number where the system
// tells it, 0 when unknown; -1 when no one.
long lock_holder_of(int fd) {
    struct flock probe = lock_range(F_WRLCK, lock_byte);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return 0;
    if (probe.l_type == F_UNLCK) return -1;
    struct flock holder = lock_range(F_WRLCK, holder_byte);
    if (::fcntl(fd, F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK || holder.l_pid <= 0)
        return 0;
    return static_cast<long>(holder.l_pid);
}

// Opens an existing lock file without following a link and without
// blocking. Only a regular owner-only file of ours with one name is a lock
// file we may take again. Another user's such file may be held by their
// update (the descriptor is kept, where it could be opened, to ask); what
// is neither (a link, a special file, a second name of another file, a file
// of ours that others may open) no update made, and nobody's lock counts on
// it.
enum class lock_file_state { absent, ours, another_users, not_a_lock_file };
lock_file_state open_existing_lock(const char* path, file& opened) {
    int fd = open_retrying(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) return lock_file_state::absent;
    if (fd < 0) fd = open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) opened = file(fd);
    struct stat st {};
    if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::lstat(path, &st) != 0)
        return errno == ENOENT ? lock_file_state::absent : lock_file_state::not_a_lock_file;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return lock_file_state::not_a_lock_file;
    if (st.st_uid != ::geteuid()) return lock_file_state::another_users;
    if ((st.st_mode & 077) != 0 || fd < 0 || (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
        return lock_file_state::not_a_lock_file;
    return lock_file_state::ours;
}

// Tries of taking the lock against names that change under it.
constexpr int lock_tries = 8;

}  // namespace

lock_result lock_directory(const char* lock_path, file& holder, long* holder_process) {
    if (holder_process != nullptr) *holder_process = 0;
    for (int attempt = 0; attempt < lock_tries; ++attempt) {
        file candidate = create_new(lock_path);
        if (!candidate) {
            switch (open_existing_lock(lock_path, candidate)) {
                case lock_file_state::absent:
                    continue;  // removed meanwhile: create it
                case lock_file_state::ours:
                    break;
                case lock_file_state::not_a_lock_file:
                    if (!remove_name(lock_path)) return lock_result::unavailable;
                    continue;
                case lock_file_state::another_users: {
                    // Held by another user's update, or unknown (a file we
                    // cannot open): busy. Left behind by a crash: replaced.
                    const long holder_pid = candidate ? lock_holder_of(fd_of(candidate)) : 0;
                    if (holder_pid >= 0) {
                        if (holder_process != nullptr) *holder_process = holder_pid;
                        return lock_result::busy;
                    }
                    if (!remove_name(lock_path)) return lock_result::unavailable;
                    continue;
                }
            }
        }
        struct flock range = lock_range(F_WRLCK, lock_byte);
        if (::fcntl(fd_of(candidate), F_OFD_SETLK, &range) != 0) {
            if (errno != EAGAIN && errno != EACCES) return lock_result::unavailable;
            if (holder_process != nullptr) {
                const long holder_pid = lock_holder_of(fd_of(candidate));
                *holder_process = holder_pid > 0 ? holder_pid : 0;
            }
            return lock_result::busy;
        }
        // The holder before us may have removed the name as it finished, and
        // another run made a new one: only the file the name leads to counts.
        if (!name_is(lock_path, candidate)) continue;
        // Only a help for the message of a second run: a failure is no reason
        // not to go on.
        struct flock announce = lock_range(F_WRLCK, holder_byte);
        (void)::fcntl(fd_of(candidate), F_SETLK, &announce);
        holder = std::move(candidate);
        return lock_result::locked;
    }
    return lock_result::unavailable;
}

void release_directory_lock(const char* lock_path, file& holder) {
    if (!holder) return;
    if (name_is(lock_path, holder)) (void)::unlink(lock_path);
    (void)holder.close();
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself, since the ones below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) (void)::close(opened);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
    // A blocked SIGBUS raised by an access is not held back but ends the
    // process past every handler.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    (void)::sigprocmask(SIG_UNBLOCK, &bus, nullptr);
}

std::optional<disk_space> free_disk_space(const char* directory) {
    struct statvfs info {};
    if (directory == nullptr || ::statvfs(directory, &info) != 0 || info.f_frsize == 0)
        return std::nullopt;
    // A file system of no blocks at all (ramfs) counts none and sets no
    // limit: its free space is not known.
    if (info.f_blocks == 0) return std::nullopt;
    return disk_space{uint64_t{info.f_bavail} * info.f_frsize, info.f_frsize};
}

bool name_is_removable(const char* path) {
    struct stat name {};
    if (::lstat(path, &name) != 0) return errno == ENOENT;
    if (S_ISDIR(name.st_mode)) return false;
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string directory =
        slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash + 1));
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0) return false;
    const uid_t user = ::geteuid();
    // Root passes the sticky rule (with CAP_FOWNER, as root has it).
    return (dir.st_mode & S_ISVTX) == 0 || user == 0 || name.st_uid == user || dir.st_uid == user;
}

std::optional<bool> is_immutable(const char* path) {
#ifdef FS_IOC_GETFLAGS
    // Only a regular file is opened to ask: opening a device may act on it.
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    int flags = 0;
    const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    (void)::close(fd);
    if (result != 0) return std::nullopt;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)path;
    return std::nullopt;
#endif
}

bool is_mount_point(const char* path) {
#ifdef STATX_ATTR_MOUNT_ROOT
    // A bind mount of a file keeps its file system: only the mount's own
    // mark tells it.
    struct statx marks {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &marks) == 0 &&
        (marks.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (marks.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    struct stat name {};
    struct stat dir {};
    if (::lstat(path, &name) != 0) return false;
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string directory =
        slash == std::string_view::npos ? "." : std::string(whole.substr(0, slash + 1));
    return ::stat(directory.c_str(), &dir) == 0 && name.st_dev != dir.st_dev;
}

std::optional<uint64_t> file_size_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return uint64_t{limit.rlim_cur};
}

std::string current_directory() {
    std::string path(256, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE || path.size() >= (std::size_t{1} << 20)) return {};
        path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::string last_error_text() {
    return error_text(errno);
}

std::string error_text(long system_code) {
    return std::strerror(static_cast<int>(system_code));
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return int(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

}  // namespace updzolt::base

namespace updzolt::base::internal {

long last_error() {
    return errno;
}

void set_last_error(long value) {
    errno = static_cast<int>(value);
}

bool renames_open_files() {
    return true;
}

uint32_t default_permissions() {
    // The umask can only be read by setting it; it is put back at once.
    const mode_t mask = ::umask(022);
    (void)::umask(mask);
    return 0666u & ~static_cast<uint32_t>(mask);
}

std::string random_hex() {
    uint8_t bytes[8]{};
    // Without entropy the name is merely guessable; it is still created
    // exclusively, so a guessed name in the way only makes that try fail.
    if (::getentropy(bytes, sizeof bytes) != 0) {
        const auto mixed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                           reinterpret_cast<uintptr_t>(&bytes);
        std::memcpy(bytes, &mixed, sizeof bytes);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

}  // namespace updzolt::base::internal
