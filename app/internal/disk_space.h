// Room for the working files: before the first step the run makes sure that
// the directory's file system can hold the working copy, the difference file
// and the new file together, so that a full disk is told as such rather than
// as the failure of whichever step runs out of room.
#pragma once

#include <cstdint>
#include <optional>

#include "base/file.h"
#include "package/package.h"

namespace updzolt::app::internal {

using base::disk_space;
using base::free_disk_space;

// Sizes of the three working files of an update.
struct working_files_sizes {
    std::uint64_t working_copy = 0;     // ZOLT.$$1: the product file
    std::uint64_t difference_file = 0;  // ZOLT.$$2: the selected row's data
    std::uint64_t new_file = 0;         // ZOLT.$$3: NEW's size from the difference file's header
};

struct space_shortage {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// Bytes the files take on a file system that gives out whole blocks: each
// file's data in whole blocks, the blocks that index them, and a block more
// for the directory. With blocks of a byte (not known), the sizes alone.
[[nodiscard]] std::uint64_t space_needed(const working_files_sizes& sizes,
                                         std::uint64_t block_size);

// The shortage when the files do not fit the room, else nothing.
[[nodiscard]] std::optional<space_shortage> find_space_shortage(const working_files_sizes& sizes,
                                                                const disk_space& room);

// The working files of the selected row. NEW's size is read from the header
// at the start of the row's data; when that is not a difference file's header
// (the validation step will say so) it counts as 0. A row whose data does
// not lie in the package, or whose start cannot be decoded (a compressed
// row whose frame header gives another length than the row) is damaged:
// its files count as 0, and the extraction reports it.
[[nodiscard]] working_files_sizes working_files_of(const char* package_path,
                                                   const package::product_facts& product,
                                                   const package::package_facts& package);

// The shortage of room in the current directory for the selected row's
// working files; nothing when they fit or when the system cannot tell the
// free space (then only the steps themselves can find out).
[[nodiscard]] std::optional<space_shortage> working_files_shortage(
    const char* package_path, const package::product_facts& product,
    const package::package_facts& package);

}  // namespace updzolt::app::internal
