// The few file-system calls of the engine that differ between platforms,
// kept in one place so that a port replaces only this file's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace updzolt::patch_files {

// True when anything (a file, a directory, a hidden entry) exists at path.
[[nodiscard]] bool exists(const char* path);

// True when both paths exist and name the same file (also through links or
// other spellings of the path).
[[nodiscard]] bool same_file(const char* a, const char* b);

// Sets the last-access and last-modification times, in seconds since
// 1970-01-01 00:00:00 UTC. Returns false when the file system refuses.
bool set_times(const char* path, int64_t access_time, int64_t modify_time);

// Positions an open stream at an absolute offset; false on failure.
[[nodiscard]] bool seek(std::FILE* file, uint64_t offset);

// Reads up to n bytes at an absolute offset of an unbuffered open stream in
// one call, without regard to the stream's position; returns the count read
// (0 at the end and on errors).
[[nodiscard]] std::size_t read_at(std::FILE* file, uint64_t offset, uint8_t* out, std::size_t n);

// The length of an open stream, or 0 when it cannot be told. Moves the
// stream's position.
[[nodiscard]] uint64_t size(std::FILE* file);

// Memory for a large buffer that is filled soon after: where the system
// can, backed by huge pages, so that touching it costs a few page faults
// rather than one per 4 KiB. Throws std::bad_alloc when there is none.
struct large_buffer_free {
    void operator()(uint8_t* data) const;
};
using large_buffer = std::unique_ptr<uint8_t[], large_buffer_free>;
[[nodiscard]] large_buffer allocate_large_buffer(std::size_t size);

}  // namespace updzolt::patch_files
