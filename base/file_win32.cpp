// The Windows half of the file layer. Names are byte strings in the ANSI
// code page, as the C library takes them; the system calls here take them
// as UTF-16.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/internal/system_half.h"
#include "base/internal/wide_name.h"

namespace updzolt::base {

std::wstring internal::wide_name(const char* name) {
    if (name == nullptr || *name == '\0') return {};
    const int length = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

using internal::wide_name;

namespace {

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr int64_t epoch_difference = 11644473600;
constexpr int64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns
// Used where only attributes are read, so that looking at a file doesn't keep others from writing,
// renaming or deleting it.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const file& f) {
    return reinterpret_cast<HANDLE>(f.native());
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both become an empty
// file. No system call is made on that path, so callers can still ask GetLastError why the open
// failed.
file adopt(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE || handle == nullptr
               ? file()
               : file(reinterpret_cast<std::intptr_t>(handle));
}

// Returns false and leaves time untouched when the moment lies before 1601 or its tick count would
// overflow int64_t. Second 0 becomes 11644473600 * 10000000 = 116444736000000000 ticks.
bool to_file_time(int64_t unix_seconds, FILETIME& time) {
    // The upper bound is divided and shifted rather than the input multiplied, so the test itself
    // cannot overflow.
    if (unix_seconds < -epoch_difference ||
        unix_seconds > INT64_MAX / ticks_per_second - epoch_difference) {
        return false;
    }
    const auto ticks = static_cast<uint64_t>((unix_seconds + epoch_difference) * ticks_per_second);
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

int64_t unix_seconds(const FILETIME& time) {
    const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    // The division drops the part below a second, so a time set through to_file_time comes back as
    // the same whole second.
    return static_cast<int64_t>(ticks / ticks_per_second) - epoch_difference;
}

bool is_absent_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::optional<file_info> info_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION raw{};
    if (::GetFileInformationByHandle(handle, &raw) == 0) return std::nullopt;
    file_info info;
    info.identity = {raw.dwVolumeSerialNumber,
                     (uint64_t{raw.nFileIndexHigh} << 32) | raw.nFileIndexLow};
    info.size = (uint64_t{raw.nFileSizeHigh} << 32) | raw.nFileSizeLow;
    info.regular = (raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   ::GetFileType(handle) == FILE_TYPE_DISK;
    info.directory = (raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.kind = info.regular     ? file_kind::regular
                : info.directory ? file_kind::directory
                                 : file_kind::other;
    info.links = raw.nNumberOfLinks;
    info.access_time = unix_seconds(raw.ftLastAccessTime);
    info.modify_time = unix_seconds(raw.ftLastWriteTime);
    return info;
}

// What the name leads to (follow) or what the name itself is.
std::optional<file_info> info_of_path(const char* path, bool follow) {
    const std::wstring wide = wide_name(path);
    if (wide.empty()) return std::nullopt;
    // Without backup semantics CreateFileW refuses to open a directory. The reparse flag opens a
    // link itself instead of what it points to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    file f = adopt(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
    if (!f) return std::nullopt;
    return info_of_handle(handle_of(f));
}

result<file, open_error> open_regular_with(const char* path, DWORD access) {
    auto fail = [](open_error::kind_type why) { return open_error{why, internal::last_error()}; };
    const std::wstring wide = wide_name(path);
    if (wide.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return fail(open_error::absent);
    }
    // Directories are opened too (backup semantics), so that they are told
    // apart from a refusal and refused as not regular.
    file f = adopt(::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return fail(is_absent_error(::GetLastError()) ? open_error::absent : open_error::other);
    const auto info = info_of_handle(handle_of(f));
    if (!info) return fail(open_error::other);
    if (!info->regular) return fail(open_error::not_regular);
    return f;
}

// The name as the file system resolves it: full, long, and so comparable.
std::wstring resolved_name(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // When the buffer is too small the call returns the size needed, terminator included; when it
    // fits, the length without it. A result equal to or above the buffer size therefore asks for a
    // second try.
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    }
    // Each step that fails falls back to the best name so far: the input here, the full name
    // below. The latter is what a backup that doesn't exist yet gets, since only existing paths
    // have a long form to look up.
    if (length == 0 || length >= full.size()) return name;
    full.resize(length);
    std::wstring long_name(full.size() + MAX_PATH, L'\0');
    const DWORD long_length =
        ::GetLongPathNameW(full.c_str(), long_name.data(), static_cast<DWORD>(long_name.size()));
    if (long_length == 0 || long_length >= long_name.size()) return full;
    long_name.resize(long_length);
    return long_name;
}

// True when both names lead to the same directory entry: Windows compares
// names without regard to case, and a short 8.3 name is another spelling.
bool same_name(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = resolved_name(a);
    const std::wstring y = resolved_name(b);
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

// Errors of CreateHardLinkW that mean "this volume has no hard links here".
bool links_unsupported(DWORD error) {
    // These errors let keep_as_backup fall back to a copy; another one, such as a denied access,
    // ends the replacement instead.
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A name beside path that nothing has yet: a short random one in its folder.
std::wstring temporary_name_beside(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    const std::string hex = internal::random_hex();
    return folder + L".updz-" + std::wstring(hex.begin(), hex.end());
}

// The file's own path as the volume knows it, for a link to that very file.
std::wstring final_path_of(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return path;
}

// A flushed copy of the open file into a new file at destination, held in copy.
bool copy_open_file(const file& source, const std::wstring& destination, file& copy) {
    const auto source_info = source.info();
    if (!source_info) return false;
    file out =
        adopt(::CreateFileW(destination.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    const bool ok =
        internal::copy_contents(source, out) && out.size() == source_info->size && out.sync();
    if (!ok) {
        (void)out.close();
        ::DeleteFileW(destination.c_str());
        return false;
    }
    copy = std::move(out);
    return true;
}

std::optional<file_identity> identity_of(const std::wstring& name, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    file named = adopt(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                     OPEN_EXISTING, flags, nullptr));
    const auto info = named ? info_of_handle(handle_of(named)) : std::nullopt;
    if (!info) return std::nullopt;
    return info->identity;
}

// Makes backup the open old file: a hard link to it under a temporary name
// beside backup (or a flushed copy where the volume has no hard links),
// renamed over backup, so that an earlier backup stays until the new one is
// whole. The old file's handle refuses the rename of a name of its file, so
// it is closed first; the file itself is known by the link by then.
bool make_backup(file& old_file, const std::wstring& backup) {
    // A backup made read-only by its owner is theirs to keep.
    const DWORD attributes = ::GetFileAttributesW(backup.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    const std::wstring temporary = temporary_name_beside(backup);
    const std::wstring own_path = final_path_of(handle_of(old_file));
    const auto old_info = old_file.info();
    if (!old_info) return false;
    std::optional<file_identity> made;
    if (!own_path.empty() && ::CreateHardLinkW(temporary.c_str(), own_path.c_str(), nullptr) != 0) {
        made = old_info->identity;
    } else {
        if (!own_path.empty() && !links_unsupported(::GetLastError())) return false;
        file copy;
        if (!copy_open_file(old_file, temporary, copy)) return false;
        made = copy.info() ? std::optional(copy.info()->identity) : std::nullopt;
        if (!copy.close() || !made) {
            ::DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (identity_of(temporary, false) != made || !old_file.close() ||
        ::MoveFileExW(temporary.c_str(), backup.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return identity_of(backup, false) == made;
}

// Renames the open file (opened with DELETE access) to name, replacing what
// is there: the handle, not a name, says which file moves.
bool rename_open_file(const file& open_file, const std::wstring& name) {
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(bytes, 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    return ::SetFileInformationByHandle(handle_of(open_file), FileRenameInfo, rename,
                                        static_cast<DWORD>(bytes)) != 0;
}

}  // namespace

std::size_t file::read(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD got = 0;
        if (::ReadFile(handle_of(*this), out.data() + done, wanted, &got, nullptr) == 0 || got == 0)
            break;
        done += got;
    }
    return done;
}

std::size_t file::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    // A read at an offset moves the file pointer on Windows; it is put back.
    LARGE_INTEGER position{};
    if (::SetFilePointerEx(handle_of(*this), LARGE_INTEGER{}, &position, FILE_CURRENT) == 0)
        return 0;
    std::size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD got = 0;
        if (::ReadFile(handle_of(*this), out.data() + done, wanted, &got, &where) == 0 || got == 0)
            break;
        done += got;
    }
    ::SetFilePointerEx(handle_of(*this), position, nullptr, FILE_BEGIN);
    return done;
}

bool file::seek(uint64_t offset) {
    // The system's offset is signed, so a larger value would turn negative.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle_of(*this), to, nullptr, FILE_BEGIN) != 0;
}

bool file::write_all(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (::WriteFile(handle_of(*this), data.data(), wanted, &written, nullptr) == 0 ||
            written == 0)
            return false;
        data = data.subspan(written);
    }
    return true;
}

std::optional<file_info> file::info() const {
    if (!*this) return std::nullopt;
    return info_of_handle(handle_of(*this));
}

file file::duplicate() const {
    HANDLE copy = nullptr;
    if (!*this || ::DuplicateHandle(::GetCurrentProcess(), handle_of(*this), ::GetCurrentProcess(),
                                    &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
        return file();
    return adopt(copy);
}

// Gives 0 for an empty file, for one that isn't open and for one whose details can't be read;
// info() tells these apart.
uint64_t file::size() const {
    const auto known = info();
    return known ? known->size : 0;
}

bool file::set_times(int64_t access_time, int64_t modify_time) {
    FILETIME access{}, modify{};
    // Both times are converted before either is set, so one out of range leaves the file
    // unchanged. The creation time is not touched.
    if (!to_file_time(access_time, access) || !to_file_time(modify_time, modify)) return false;
    return ::SetFileTime(handle_of(*this), nullptr, &access, &modify) != 0;
}

// The bits have no counterpart set here, so the call succeeds without doing anything, as set_owner
// does.
bool file::set_permissions(uint32_t) {
    return true;
}

bool file::set_owner(uint32_t, uint32_t) {
    return true;
}

bool file::sync() {
    // ERROR_INVALID_FUNCTION means that the device has no flush to offer, and counts as success.
    return ::FlushFileBuffers(handle_of(*this)) != 0 || ::GetLastError() == ERROR_INVALID_FUNCTION;
}

bool file::close() {
    if (!*this) return true;
    // release() empties this object before the handle is closed, so a second close() returns true
    // and can't close the same handle twice, even if the first one failed.
    return ::CloseHandle(reinterpret_cast<HANDLE>(release())) != 0;
}

result<file, open_error> open_regular(const char* path) {
    return open_regular_with(path, GENERIC_READ);
}

// DELETE, so that a file held open may be renamed through its handle.
result<file, open_error> open_regular_for_update(const char* path) {
    return open_regular_with(path, GENERIC_READ | GENERIC_WRITE | DELETE);
}

file create_new(const char* path) {
    const std::wstring wide = wide_name(path);
    if (wide.empty()) return file();
    // CREATE_NEW fails on any existing name, a link among them. Others may
    // read the file while it is held, but neither write, delete nor rename
    // it; DELETE lets this process rename it through the handle.
    return adopt(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A name that is already gone counts as removed. Directories are refused.
bool remove_name(const char* path) {
    const std::wstring wide = wide_name(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return is_absent_error(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // Absence is accepted again because the name may vanish between the two calls.
    return ::DeleteFileW(wide.c_str()) != 0 || is_absent_error(::GetLastError());
}

// The attributes are those of the name itself, so a link whose target is missing still counts as
// existing.
bool entry_exists(const char* path) {
    const std::wstring wide = wide_name(path);
    return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<file_info> path_info(const char* path) {
    return info_of_path(path, true);
}

std::optional<file_info> name_info(const char* path) {
    return info_of_path(path, false);
}

bool is_symbolic_link(const char* path) {
    const std::wstring wide = wide_name(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Follows links on both sides. A name that can't be opened is never the same as another.
bool same_file(const char* a, const char* b) {
    const auto x = path_info(a);
    const auto y = path_info(b);
    return x && y && x->identity == y->identity;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy and
// a delete, which could leave a half-written destination.
bool rename_over(const char* from, const char* to) {
    const std::wstring source = wide_name(from);
    const std::wstring destination = wide_name(to);
    return !source.empty() && !destination.empty() &&
           ::MoveFileExW(source.c_str(), destination.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH already puts a rename on the disk.
void sync_directory_of(const char*) {}

replace_result replace_keeping_backup(const char* target, file& old_file, const char* new_name,
                                      file& new_file, const char* backup,
                                      const file_info* expected_target) {
    using enum replace_result;
    const std::wstring target_name = wide_name(target);
    const std::wstring new_wide = wide_name(new_name);
    const std::wstring backup_name = wide_name(backup);
    if (target_name.empty() || new_wide.empty() || backup_name.empty()) return unchanged;
    // Making a backup of the target's own name would remove the target.
    if (same_name(backup_name, target_name)) return unchanged;
    const auto old_info = old_file.info();
    const auto new_info = new_file.info();
    if (!old_info || !old_info->regular || !new_info || !new_info->regular) return unchanged;
    if (expected_target != nullptr && (expected_target->identity != old_info->identity ||
                                       expected_target->size != old_info->size))
        return unchanged;
    // The old file is known by its identity once its handle is closed.
    const auto target_is_old = [&] {
        return identity_of(target_name, true) == std::optional(old_info->identity);
    };
    const auto new_is_in_place = [&](const std::wstring& name) {
        return identity_of(name, false) == std::optional(new_info->identity);
    };
    if (!target_is_old() || !new_is_in_place(new_wide)) return unchanged;
    if (!new_file.sync()) return unchanged;
    const bool backup_is_old = identity_of(backup_name, false) == std::optional(old_info->identity);
    if (!backup_is_old && !make_backup(old_file, backup_name)) return unchanged;
    // Our own handle on the target would refuse its replacement.
    if (!old_file.close()) return unchanged;
    if (!target_is_old() || !new_is_in_place(new_wide)) return unchanged;
    // The new file moves by its handle, so no other file can take its place
    // in the rename. Fails, and leaves the target as it is, while the target
    // runs or another program holds it open without letting others delete it.
    if (!rename_open_file(new_file, resolved_name(target_name))) return unchanged;
    if (new_is_in_place(target_name) && new_file.close()) return replaced;
    // The target is not the new file after all: the old file, kept as the
    // backup, goes back under the target's name.
    (void)new_file.close();
    const std::wstring temporary = temporary_name_beside(target_name);
    const bool copied = ::CreateHardLinkW(temporary.c_str(), backup_name.c_str(), nullptr) != 0 ||
                        ::CopyFileW(backup_name.c_str(), temporary.c_str(), TRUE) != 0;
    const bool put_back =
        copied && ::MoveFileExW(temporary.c_str(), target_name.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!put_back) ::DeleteFileW(temporary.c_str());
    return put_back ? unchanged : changed;
}

bool name_is_removable(const char* path) {
    const std::wstring wide = wide_name(path);
    const DWORD attributes =
        wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<bool> is_immutable(const char*) {
    return std::nullopt;
}

bool is_mount_point(const char*) {
    return false;
}

std::optional<uint64_t> file_size_limit() {
    return std::nullopt;
}

std::optional<disk_space> free_disk_space(const char* directory) {
    const std::wstring wide = wide_name(directory);
    ULARGE_INTEGER available{}, total{}, free_total{};
    if (wide.empty() || !::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free_total))
        return std::nullopt;
    // The first figure is what this user may use, which quotas can make smaller than the free
    // total. A block size of 1 stands until the cluster size is found.
    disk_space space{available.QuadPart, 1};
    // The cluster size, known only for a volume's root; where the directory
    // is not one (a mounted folder, a share), whole bytes are counted.
    wchar_t root[MAX_PATH];
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (::GetVolumePathNameW(wide.c_str(), root, MAX_PATH) &&
        ::GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors != 0 &&
        bytes != 0)
        space.block_size = uint64_t{sectors} * bytes;
    return space;
}

// The lock file is opened or created with no sharing at all, so that a
// second holder is refused; it goes when its handle is closed (also when the
// process ends), and a planted link is opened as itself, never followed. A
// user who cannot add files to the folder cannot create it.
lock_result lock_directory(const char* lock_path, file& holder, long* holder_process) {
    if (holder_process != nullptr) *holder_process = 0;
    const std::wstring wide = wide_name(lock_path);
    if (wide.empty()) return lock_result::unavailable;
    file opened = adopt(::CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? lock_result::busy
                                                           : lock_result::unavailable;
    holder = std::move(opened);
    return lock_result::locked;
}

void release_directory_lock(const char*, file& holder) {
    (void)holder.close();
}

// Windows gives a process without standard handles none; nothing to do.
void prepare_process() {}

std::string current_directory() {
    const DWORD length = ::GetCurrentDirectoryA(0, nullptr);
    if (length == 0) return {};
    std::string path(length, '\0');
    const DWORD written = ::GetCurrentDirectoryA(length, path.data());
    if (written == 0 || written >= length) return {};
    path.resize(written);
    return path;
}

std::string last_error_text() {
    return error_text(static_cast<long>(::GetLastError()));
}

std::string error_text(long system_code) {
    const DWORD code = static_cast<DWORD>(system_code);
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(code) : reason;
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    // The call succeeds only on a console handle, so a stream redirected to a file or a pipe gives
    // false.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int usable_processor_count() {
    DWORD_PTR process = 0, system = 0;
    // Each set bit is one processor this process may run on: a mask of 0x0F gives 4. The mask is 0
    // when the process spans several processor groups, and the system's count is used then.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<unsigned long long>(process));
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

}  // namespace updzolt::base

namespace updzolt::base::internal {

long last_error() {
    return static_cast<long>(::GetLastError());
}

void set_last_error(long value) {
    ::SetLastError(static_cast<DWORD>(value));
}

// Matches the opens above, which don't share deletion: a file must be closed before it is renamed.
bool renames_open_files() {
    return false;
}

// There is no umask to subtract here, and file::set_permissions ignores the value.
uint32_t default_permissions() {
    return 0666;
}

std::string random_hex() {
    std::random_device device;
    std::mt19937_64 mixer((uint64_t{device()} << 32 | device()) ^
                          (static_cast<uint64_t>(::GetCurrentProcessId()) << 20) ^
                          ::GetTickCount64());
    const uint64_t value = mixer();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Sixteen steps from the highest four bits down, so leading zeros are kept and the text always
    // has 16 digits: 0xab gives fourteen zeros and then "ab".
    for (int shift = 60; shift >= 0; shift -= 4) text.push_back(digits[(value >> shift) & 15]);
    return text;
}

}  // namespace updzolt::base::internal
