// Read-only mappings of regular files: the bytes of an open file read in
// place, without a copy into memory of our own. Another user may shrink a
// file while we have it mapped, and a disk may fail to give a page; either
// would end the process with a bus error. Here it does not: a page that
// cannot be had reads as zero bytes and the mapping reports itself damaged,
// so that a checksum over what it gave finds the damage, as it finds a short
// read. mapped_file_posix.cpp and mapped_file_win32.cpp hold the two
// systems' halves; where there are no such mappings, none is made and the
// caller reads the file instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/file.h"

namespace updzolt::base {

class mapped_file {
  public:
    mapped_file() = default;
    mapped_file(mapped_file&& other) noexcept { take(other); }
    mapped_file& operator=(mapped_file&& other) noexcept {
        if (this != &other) {
            unmap();
            take(other);
        }
        return *this;
    }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file() { unmap(); }

    explicit operator bool() const { return !bytes_.empty(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    // True once a page of the mapping could not be read and was given as
    // zero bytes.
    [[nodiscard]] bool damaged() const;

  private:
    friend mapped_file map_file(const file& source, uint64_t offset, std::size_t size);
    void take(mapped_file& other) noexcept {
        bytes_ = other.bytes_;
        start_ = other.start_;
        length_ = other.length_;
        guard_ = other.guard_;
        other.bytes_ = {};
        other.start_ = nullptr;
        other.length_ = 0;
        other.guard_ = -1;
    }
    void unmap() noexcept;

    std::span<const uint8_t> bytes_;
    void* start_ = nullptr;  // of the whole pages mapped
    std::size_t length_ = 0;
    int guard_ = -1;  // the record that the bus-error handler keeps of it
};

// Maps size bytes of an open regular file from offset on. Empty when size is
// 0, when the system cannot map the file (or has no such mappings here),
// when too many mappings are alive at once, or when some of the bytes are
// not in the system's memory (from the disk, reads of the file are faster):
// the caller reads the file then. Bytes past the end of the file read as
// zero, and damage the mapping.
[[nodiscard]] mapped_file map_file(const file& source, uint64_t offset, std::size_t size);

}  // namespace updzolt::base
