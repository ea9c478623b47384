// The engine's file-system calls on Windows. Names are taken as the C
// library's fopen() takes them (the ANSI code page), hence the ...A calls.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "patch/file_system.h"

namespace updzolt::patch_files {

namespace {

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr int64_t epoch_difference = 11644473600;
constexpr int64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns

// Shifts the count to start in 1601 and scales it to 100 ns ticks, split into two 32-bit halves.
// Unix time 0 becomes 116444736000000000 ticks.
bool to_file_time(int64_t unix_seconds, FILETIME& time) {
    // Keeps the sum from going negative and the product within 64 signed bits: the largest
    // accepted time is 910692730085 seconds. The bounds are tested before the arithmetic, which
    // could itself overflow.
    if (unix_seconds < -epoch_difference ||
        unix_seconds > INT64_MAX / ticks_per_second - epoch_difference) {
        return false;
    }
    const auto ticks = static_cast<uint64_t>((unix_seconds + epoch_difference) * ticks_per_second);
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

// Sharing of every kind lets this open succeed beside handles that are already in use, and the
// backup flag is what allows a directory to be opened.
HANDLE open_for_attributes(const char* path, DWORD access) {
    return ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool exists(const char* path) {
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool same_file(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const char* paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        const HANDLE file = open_for_attributes(paths[i], FILE_READ_ATTRIBUTES);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool known = ::GetFileInformationByHandle(file, &info[i]) != 0;
        ::CloseHandle(file);
        if (!known) return false;
    }
    // The file index is unique only within a volume, so the serial number is compared along with
    // both halves of the index.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool set_times(const char* path, int64_t access_time, int64_t modify_time) {
    FILETIME access{}, modify{};
    // Both times are converted before the file is opened, so one out of range leaves both
    // unchanged.
    if (!to_file_time(access_time, access) || !to_file_time(modify_time, modify)) return false;
    const HANDLE file = open_for_attributes(path, FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool set = ::SetFileTime(file, nullptr, &access, &modify) != 0;
    // CloseHandle() stands first so that the handle is closed even when setting the times failed.
    return ::CloseHandle(file) != 0 && set;
}

bool seek(std::FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::_fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

std::size_t read_at(std::FILE* file, uint64_t offset, uint8_t* out, std::size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    const intptr_t os_handle = ::_get_osfhandle(::_fileno(file));
    if (os_handle == -1) return 0;
    const auto handle = reinterpret_cast<HANDLE>(os_handle);
    // A read at an offset moves the file pointer on Windows; the stream
    // reads from that pointer, so it is put back.
    LARGE_INTEGER position{};
    if (::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) return 0;
    std::size_t done = 0;
    while (done < n) {
        const uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile() takes a 32-bit count, so large reads go in pieces of at most 1 GiB: 2.5 GiB
        // takes two full pieces and one of half a GiB.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
        DWORD got = 0;
        if (::ReadFile(handle, out + done, wanted, &got, &where) == 0 || got == 0) break;
        done += got;
    }
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return done;
}

uint64_t size(std::FILE* file) {
    if (::_fseeki64(file, 0, SEEK_END) != 0) return 0;
    const int64_t end = ::_ftelli64(file);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void large_buffer_free::operator()(uint8_t* data) const {
    delete[] data;
}

// The bytes are left uninitialised, and new[] itself throws std::bad_alloc; the deleter's delete[]
// is its counterpart.
large_buffer allocate_large_buffer(std::size_t size) {
    return large_buffer(new uint8_t[size]);
}

}  // namespace updzolt::patch_files
