// The file operations of the update run with the Windows means: the old
// executable is kept by a hard link (a flushed copy where the volume has no
// hard links), and the new one is moved over it in one step, so that the
// target exists at every instant.
#include "platform/file_ops.h"
#include "platform/win32_names.h"

namespace updzolt::platform {
namespace {

using win32::handle_guard;
using win32::wide_name;

bool is_absent_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_plain_file(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What tells one file from another: the volume and the file index.
struct file_identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

bool identity_of(const std::wstring& name, file_identity& identity) {
    handle_guard file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || ::GetFileInformationByHandle(file.get(), &info) == 0) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// Writes what the system still holds of the file to the disk.
bool flush_file(const std::wstring& name) {
    handle_guard file(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() && ::FlushFileBuffers(file.get()) != 0 && file.close();
}

// Errors of CreateHardLinkW that mean "this volume has no hard links here".
bool links_unsupported(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A flushed copy; the destination must not exist yet.
bool copy_file(const std::wstring& source, const std::wstring& destination) {
    if (::CopyFileW(source.c_str(), destination.c_str(), TRUE) == 0) return false;
    if (flush_file(destination)) return true;
    ::DeleteFileW(destination.c_str());
    return false;
}

// The name as the file system resolves it: full, long, and so comparable.
std::wstring resolved_name(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    }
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

bool keep_as_backup(const std::wstring& target, const std::wstring& backup) {
    if (::DeleteFileW(backup.c_str()) == 0 && !is_absent_error(::GetLastError())) return false;
    if (::CreateHardLinkW(backup.c_str(), target.c_str(), nullptr) != 0) return true;
    if (!links_unsupported(::GetLastError())) return false;
    return copy_file(target, backup);
}

}  // namespace

bool delete_file(const char* name) {
    const std::wstring wide = wide_name(name);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return is_absent_error(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return ::DeleteFileW(wide.c_str()) != 0 || is_absent_error(::GetLastError());
}

bool replace_keeping_backup(const char* target, const char* new_file, const char* backup) {
    const std::wstring target_name = wide_name(target);
    const std::wstring new_name = wide_name(new_file);
    const std::wstring backup_name = wide_name(backup);
    if (target_name.empty() || new_name.empty() || backup_name.empty()) return false;
    // Deleting a stale backup of the target's own name would delete the target.
    if (same_name(backup_name, target_name)) return false;
    file_identity new_identity;
    if (!is_plain_file(target_name) || !is_plain_file(new_name)) return false;
    if (!identity_of(new_name, new_identity)) return false;

    if (!flush_file(new_name)) return false;
    if (!keep_as_backup(target_name, backup_name)) return false;
    // Fails, and leaves the target as it is, while the target runs or another
    // program holds it open without letting others delete it.
    if (::MoveFileExW(new_name.c_str(), target_name.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return false;
    }
    file_identity now;
    return identity_of(target_name, now) && now == new_identity;
}

}  // namespace updzolt::platform
