// File names on Windows: the program's names are byte strings in the ANSI
// code page, as the C library's fopen() takes them; the system calls here
// take them as UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace updzolt::win32 {

[[nodiscard]] inline std::wstring wide_name(const char* name) {
    if (name == nullptr || *name == '\0') return {};
    const int length = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// Closes a handle on every way out of a scope.
class handle_guard {
  public:
    explicit handle_guard(HANDLE handle) : handle_(handle) {}
    handle_guard(const handle_guard&) = delete;
    handle_guard& operator=(const handle_guard&) = delete;
    ~handle_guard() {
        if (valid()) ::CloseHandle(handle_);
    }
    [[nodiscard]] bool valid() const {
        return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
    }
    [[nodiscard]] HANDLE get() const { return handle_; }
    // Closes now and reports the result.
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

}  // namespace updzolt::win32
