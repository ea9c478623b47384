// File system queries that differ between platforms.
#pragma once

#include <cstdint>
#include <optional>

namespace updzolt {

// True when the file system has an entry of that name: a file of any kind
// (hidden, read-only, ...) or a directory. A name whose status cannot be
// obtained counts as absent.
[[nodiscard]] bool entry_exists(const char* name);

// Room on the file system of a directory, as this process may use it.
struct disk_space {
    std::uint64_t available = 0;   // bytes free for this user (not counting reserved ones)
    std::uint64_t block_size = 1;  // unit of allocation: a file takes whole blocks
};

// The room on the file system that holds `directory`; nothing when the
// system cannot tell.
[[nodiscard]] std::optional<disk_space> free_disk_space(const char* directory);

}  // namespace updzolt
