// The Windows half of output_file.h.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <string>

#include "base/internal/wide_name.h"
#include "base/output_file.h"

namespace updzolt::base {

using internal::wide_name;

result<file, open_error> open_regular_no_follow(const char* path, bool for_update) {
    auto fail = [](open_error::kind_type why) {
        return open_error{why, static_cast<long>(::GetLastError())};
    };
    const std::wstring wide = wide_name(path);
    if (wide.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return fail(open_error::absent);
    }
    const DWORD access = GENERIC_READ | (for_update ? GENERIC_WRITE : 0);
    // The reparse point itself is opened, never what it leads to.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return fail(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                        ? open_error::absent
                        : open_error::other);
    }
    file opened(reinterpret_cast<std::intptr_t>(handle));
    BY_HANDLE_FILE_INFORMATION raw{};
    if (::GetFileInformationByHandle(handle, &raw) == 0) return fail(open_error::other);
    if ((raw.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(open_error::link);
    if ((raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK)
        return fail(open_error::not_regular);
    return opened;
}

bool owned_by_this_process(const file_info&) {
    return true;
}

void ignore_broken_pipe() {}

result<void> write_standard_output(std::span<const uint8_t> data) {
    std::fflush(stdout);
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
        return error{std::strerror(errno)};
    return success;
}

result<std::vector<uint8_t>> read_standard_input() {
    (void)::_setmode(::_fileno(stdin), _O_BINARY);
    std::vector<uint8_t> data;
    uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        data.insert(data.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(stdin) != 0) return error{std::strerror(errno)};
    return data;
}

}  // namespace updzolt::base
