// Files, the one way the programs reach them. What is done here holds in a
// directory that other users may write to:
// - a file we create is created exclusively, never through a link, with
//   owner-only permissions, and what is done to it afterwards (times, mode,
//   owner, sync, identity) is done on the open handle;
// - an input that must be a regular file is opened without blocking and
//   refused when it is anything else (a FIFO, a device, a directory).
// file_posix.cpp and file_win32.cpp hold the two systems' halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace updzolt::base {

// What tells one file from another: the device (volume) and the index on it.
struct file_identity {
    uint64_t device = 0;
    uint64_t index = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// What a file that is not a regular one is, for a message that names it.
enum class file_kind : uint8_t { regular, directory, fifo, device, socket, other };

struct file_info {
    file_identity identity;
    uint64_t size = 0;
    bool regular = false;
    bool directory = false;
    file_kind kind = file_kind::other;
    uint32_t permissions = 0;  // the mode's low 12 bits; 0 where there are none
    uint32_t owner = 0;
    uint32_t group = 0;
    uint32_t links = 1;
    int64_t access_time = 0;  // seconds since 1970-01-01 00:00:00 UTC
    int64_t modify_time = 0;
};

// An open file, closed when the object goes.
class file {
  public:
    file() = default;
    explicit file(std::intptr_t handle) : handle_(handle) {}
    file(file&& other) noexcept : handle_(other.release()) {}
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file() { (void)close(); }

    explicit operator bool() const { return handle_ != invalid; }
    // The descriptor (POSIX) or HANDLE (Windows).
    std::intptr_t native() const { return handle_; }

    // Reads at the file's position until out is full or the file ends;
    // returns the count read (short at the end of the file and on an error).
    std::size_t read(std::span<uint8_t> out);
    // The same at an absolute offset; the file's position does not move.
    std::size_t read_at(uint64_t offset, std::span<uint8_t> out);
    [[nodiscard]] bool seek(uint64_t offset);
    // Writes everything at the file's position; false when any of it fails.
    [[nodiscard]] bool write_all(std::span<const uint8_t> data);

    [[nodiscard]] std::optional<file_info> info() const;
    // A second descriptor (handle) of the same open file, which shares its
    // position; invalid when the system refuses one.
    [[nodiscard]] file duplicate() const;
    // The size, 0 when it cannot be told.
    [[nodiscard]] uint64_t size() const;
    bool set_times(int64_t access_time, int64_t modify_time);
    // Sets the permission bits; true where the system has none.
    bool set_permissions(uint32_t permissions);
    // Gives the file an owner and a group; false when the process may not.
    bool set_owner(uint32_t owner, uint32_t group);
    // Puts what the system holds of the file on the disk. A file system that
    // cannot sync at all is not a failure.
    [[nodiscard]] bool sync();
    // Closes now and reports the result: a failed close can mean lost data.
    bool close();

  private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t release() {
        const std::intptr_t handle = handle_;
        handle_ = invalid;
        return handle;
    }
    std::intptr_t handle_ = invalid;
};

// Why a regular file could not be opened: what was in the way, and the
// system's error of the call that failed.
struct open_error {
    enum kind_type { absent, not_regular, link, other };  // link: where one is refused
    kind_type kind = other;
    long system_code = 0;  // errno, or the Windows error code
    // The system's words for it ("No such file or directory").
    [[nodiscard]] std::string reason() const;
};

// Opens a regular file for reading. Opening does not block (a FIFO with no
// writer, a device), and anything but a regular file is refused with
// not_regular before a byte is read.
[[nodiscard]] result<file, open_error> open_regular(const char* path);
// The same, for reading and writing in place.
[[nodiscard]] result<file, open_error> open_regular_for_update(const char* path);

// Creates path for reading and writing, owner-only, when nothing of that
// name exists (not even a dangling link); invalid otherwise.
[[nodiscard]] file create_new(const char* path);

// Creates path for reading and writing, owner-only, exclusively: never
// through a link and never an existing file. A non-directory name in the way
// is removed as a name (a link itself, never what it points to) and the
// creation tried again a few times; invalid when it still fails.
[[nodiscard]] file create_exclusive(const char* path);

// Creates a new file of a random name beside path (in its directory),
// exclusively and owner-only; temporary receives its name.
[[nodiscard]] file create_temporary_beside(const std::string& path, std::string& temporary);

// Removes a name that is not a directory (a link is removed, not followed).
// True when the name is gone afterwards, also when there was none; a
// directory stays and gives false.
bool remove_name(const char* path);

// True when the file system has an entry that the name leads to: a file of
// any kind (hidden, read-only, ...) or a directory. A name whose status
// cannot be had counts as absent.
[[nodiscard]] bool entry_exists(const char* path);

// True when both paths exist and lead to the same file (through links or
// other spellings of a path).
[[nodiscard]] bool same_file(const char* a, const char* b);

// What the path leads to, through links; none when it cannot be told.
[[nodiscard]] std::optional<file_info> path_info(const char* path);
// What the name itself is, without following a last link.
[[nodiscard]] std::optional<file_info> name_info(const char* path);
// True when the name itself is a symbolic link.
[[nodiscard]] bool is_symbolic_link(const char* path);

// Renames from over to in one step (to may exist), and syncs to's directory.
[[nodiscard]] bool rename_over(const char* from, const char* to);
// Puts the directory entries of path's directory on the disk where the
// system can; a failure to do so is not reported.
void sync_directory_of(const char* path);

// True when the name itself (a last link not followed) is the open file.
[[nodiscard]] bool name_is(const char* path, const file& open_file);

// What replace_keeping_backup did to target.
enum class replace_result {
    replaced,   // target is the new file, the old one kept as backup
    unchanged,  // target is the file it was before the call
    changed,    // target was taken by another file and could not be put back
};

// Replaces target by new_file and keeps the old target as backup, with both
// files held open: old_file is the target as it was read, new_file the file
// written under new_name. What is done to a file is done on its handle; a
// name is used only to link, rename and check, and is checked just before
// and just after with the handle in hand.
//  1. target must lead to old_file (of the expected size, when given) and
//     new_name must be new_file;
//  2. new_file is given the owner, group and permission bits of old_file
//     (without setuid and setgid when the owner cannot be given) and synced;
//  3. backup becomes old_file, made from the open file (a hard link, or a
//     synced copy where the file system has none) under a temporary name
//     and renamed over backup, so that an earlier backup stays until the new
//     one exists; unless backup already is that very file;
//  4. target and new_name are checked again, new_name is renamed over target
//     (which exists at every instant) and target is checked to be new_file;
//     where another file took new_name's place meanwhile, old_file is put
//     back under target's name;
//  5. new_file is closed and the directory synced.
// Where the system refuses to replace a file held open (Windows), old_file is
// closed just before the rename.
// target may be a symbolic link: the name becomes the new file, and what the
// link led to is left as it was (and kept as backup). A backup of the same
// name as target is refused.
[[nodiscard]] replace_result replace_keeping_backup(const char* target, file& old_file,
                                                    const char* new_name, file& new_file,
                                                    const char* backup,
                                                    const file_info* expected_target = nullptr);

// The same for files given by name: target and new_file are opened first.
// True only when target is the former new_file afterwards; on false, target
// is the file it was before the call.
[[nodiscard]] bool replace_keeping_backup(const char* target, const char* new_file,
                                          const char* backup,
                                          const file_info* expected_target = nullptr);

// The lock of one update at a time in a directory: a write lock on a lock
// file there that only a process allowed to write the directory can hold.
// The system releases it when the holder closes it or the process ends, so
// no crash leaves it held. The lock file is created exclusively, owner-only
// and never through a link; one that a crash left behind is taken again when
// it is a regular file of ours with a single name, and anything else of that
// name that nobody holds is removed as a name and made anew. The file stays
// empty; the system tells a second run which process holds it.
enum class lock_result { locked, busy, unavailable };
// Takes the lock on lock_path without waiting; holder keeps it. busy: another
// process holds it (holder_process, when given, receives its process number,
// 0 when it cannot be told). unavailable: the system cannot lock there.
[[nodiscard]] lock_result lock_directory(const char* lock_path, file& holder,
                                         long* holder_process = nullptr);
// Removes the lock file's name while the lock is still held (so that no one
// can take a lock on a file about to lose its name), then releases it.
void release_directory_lock(const char* lock_path, file& holder);

// Readies the process for files before it opens any: a standard descriptor
// (0, 1, 2) that is closed is opened on the null device, so that no file we
// open takes its number; a write beyond the file size limit fails as a
// full disk does instead of ending the process (SIGXFSZ ignored); and a bus
// error is delivered at once (SIGBUS unblocked), so that a page of a mapped
// file that cannot be read reaches the mapping's handler instead of ending
// the process.
void prepare_process();

// Reads a regular file whole; info (when given) receives what the open file
// was. The failure says why it cannot be read, naming the file.
result<std::vector<uint8_t>> read_whole_file(const std::string& path, file_info* info = nullptr);

// The durable replace: writes data to a new file of a random name beside
// path, gives it the permissions, syncs it, renames it over path and syncs
// the directory, so that path is either the old file or the whole new one.
// No permissions: those a new file gets by default (0666 less the umask).
// A path that leads to anything but a regular file is refused. On failure
// nothing is left behind and the failure says why.
result<void> replace_file(const std::string& path, std::span<const uint8_t> data,
                          std::optional<uint32_t> permissions);

// Room on the file system of a directory, as this process may use it.
struct disk_space {
    uint64_t available = 0;   // bytes free for this user (not counting reserved ones)
    uint64_t block_size = 1;  // unit of allocation: a file takes whole blocks
};

// The room on the file system that holds directory; nothing when the system
// cannot tell, or when it counts no blocks at all (ramfs has no limit).
[[nodiscard]] std::optional<disk_space> free_disk_space(const char* directory);

// What the check mode asks of a name without changing it.
// True when this process could remove (or rename over) the name itself:
// it is no directory, and where the directory is sticky the name or the
// directory is this user's (or the user may pass that rule). Write access
// to the directory is not looked at here; an absent name gives true.
[[nodiscard]] bool name_is_removable(const char* path);
// Whether the file the name leads to is marked immutable or append-only
// (then it cannot be removed or replaced by anyone); nothing when the
// system cannot tell (the file cannot be opened to ask, or has no flags).
[[nodiscard]] std::optional<bool> is_immutable(const char* path);
// True when the name is a mount point: on another file system than its
// directory, so that it cannot be renamed over.
[[nodiscard]] bool is_mount_point(const char* path);
// The largest file this process may write (the file size limit); nothing
// when there is none.
[[nodiscard]] std::optional<uint64_t> file_size_limit();

// The process's current directory as the system names it; empty when it
// cannot tell.
[[nodiscard]] std::string current_directory();

// The system's text for the last error of a call here ("No such file or
// directory").
[[nodiscard]] std::string last_error_text();
// The system's text for an error code (errno, or a Windows error code).
[[nodiscard]] std::string error_text(long system_code);

// True when standard error is shown on a terminal.
[[nodiscard]] bool stderr_is_terminal();

// The number of processors this process may run on (its affinity mask, which
// taskset, a container or a job object may narrow), at least 1.
[[nodiscard]] int usable_processor_count();

}  // namespace updzolt::base
