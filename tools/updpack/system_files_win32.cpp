// updpack's file calls on Windows. Names are taken as the C library's fopen()
// takes them (the ANSI code page), hence the ...A calls.
#include <windows.h>

#include <atomic>

#include "tools/updpack/system_files.h"

namespace updzolt::updpack::system_files {

namespace {

// Takes the calling thread's last error, so call it right after the failed call, before another
// one replaces the code.
std::string system_error(const std::string& what, const std::string& path) {
    const DWORD code = ::GetLastError();
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string reason(text, length);
    // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "system error " + std::to_string(code);
    return what + " " + path + ": " + reason;
}

// Asks for the attributes only and shares everything, so a file in use elsewhere can usually still
// be queried. FILE_FLAG_BACKUP_SEMANTICS is what lets directories open too.
HANDLE open_for_attributes(const std::string& path) {
    return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool file_information(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE file = open_for_attributes(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    return known;
}

// FILETIME counts 100 ns ticks from 1601; the constant is the seconds from then to 1970.
// 116444736000000000 ticks give 11644473600 - 11644473600 = 0. The subtraction is signed, so
// earlier times come out negative.
int64_t unix_seconds(const FILETIME& time) {
    const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return int64_t(ticks / 10000000) - 11644473600;
}

bool write_all(HANDLE file, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // as 1, 1 and 0.5.
        const DWORD wanted = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        // Zero bytes written counts as failure, since the loop would otherwise never end.
        if (::WriteFile(file, data.data() + done, wanted, &written, nullptr) == 0 || written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& data,
                           std::string& error) {
    // The process id keeps names of running processes apart, the counter those of calls and
    // threads within one. CREATE_NEW fails on a name already there instead of overwriting it.
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++);
    const HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = system_error("cannot create a temporary file beside", path);
        return false;
    }
    const bool written = write_all(file, data) && ::FlushFileBuffers(file) != 0;
    if (!written) error = system_error("cannot write", temp);
    // The handle shares nothing, so it must be closed before the rename. After a failed write the
    // first error text stays.
    if (::CloseHandle(file) == 0 && written) error = system_error("cannot write", temp);
    // From here error is the status: a text from an earlier step skips the rename and leads to the
    // delete.
    if (error.empty() && ::MoveFileExA(temp.c_str(), path.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        error = system_error("cannot rename the temporary file to", path);
    }
    if (error.empty()) return true;
    ::DeleteFileA(temp.c_str());
    return false;
}

// The volume serial number and both halves of the file index together identify a file; a path that
// cannot be opened equals nothing.
bool same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return file_information(a, ia) && file_information(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool file_times(const std::string& path, int64_t& access, int64_t& modify, std::string& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file_information(path, info)) {
        error = system_error("cannot read the times of", path);
        return false;
    }
    access = unix_seconds(info.ftLastAccessTime);
    modify = unix_seconds(info.ftLastWriteTime);
    return true;
}

// GetConsoleMode fails for a handle that is no console, such as a file or a pipe; the mode itself
// is not used.
bool stderr_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace updzolt::updpack::system_files
