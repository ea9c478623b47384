/*
 * Works out whether the three working files fit on the file system together.
 * working_files_shortage takes the free room of the current directory, working_files_of gathers
 * the sizes from the identified product and the selected row, and find_space_shortage compares
 * them after rounding to blocks.
 */
#include "app/internal/disk_space.h"

#include <array>

#include "patch/format.h"

namespace updzolt {
namespace {

std::uint64_t whole_blocks(std::uint64_t size, std::uint64_t block_size) {
    // Also keeps a block size of 0 from reaching the division.
    if (block_size <= 1) return size;
    // Divides before adding, so sizes near the 64-bit limit do not wrap in the rounding. With
    // blocks of 4096, 5000 becomes 8192, while 4096 and 0 stay as they are.
    return (size / block_size + (size % block_size != 0 ? 1 : 0)) * block_size;
}

}  // namespace

std::uint64_t space_needed(const working_files_sizes& sizes, std::uint64_t block_size) {
    // Each file is rounded by itself, since files do not share blocks here: three files of 1 byte
    // need 12288 bytes with blocks of 4096, not 4096.
    return whole_blocks(sizes.working_copy, block_size) +
           whole_blocks(sizes.difference_file, block_size) +
           whole_blocks(sizes.new_file, block_size);
}

std::optional<space_shortage> find_space_shortage(const working_files_sizes& sizes,
                                                  const disk_space& room) {
    const std::uint64_t needed = space_needed(sizes, room.block_size);
    if (needed <= room.available) return std::nullopt;
    return space_shortage{needed, room.available};
}

working_files_sizes working_files_of(const char* package_path,
                                     const package::product_facts& product,
                                     const package::package_facts& package) {
    working_files_sizes sizes;
    // A negative size cast to unsigned would look like an enormous need, so it is left at 0.
    if (product.product_file_size > 0)
        sizes.working_copy = static_cast<std::uint64_t>(product.product_file_size);
    // Without a valid row there is nothing to index, and only the working copy is counted.
    if (package.selected_record < 0 ||
        package.selected_record >= static_cast<int>(package.table.size()))
        return sizes;
    sizes.difference_file =
        package.table[static_cast<std::size_t>(package.selected_record)].decoded_length();
    std::array<std::uint8_t, header_size> start{};
    if (package::read_difference_start(package_path, package, start)) {
        const patch_header header = parse_patch_header(start);
        // Without these tests, arbitrary bytes could be taken for a size and cause a false
        // shortage.
        if (has_patch_magic(header) && has_format_version_150(header))
            sizes.new_file = header.new_size;
    }
    return sizes;
}

std::optional<space_shortage> working_files_shortage(const char* package_path,
                                                     const package::product_facts& product,
                                                     const package::package_facts& package) {
    const std::optional<disk_space> room = free_disk_space(".");
    if (!room) return std::nullopt;
    return find_space_shortage(working_files_of(package_path, product, package), *room);
}

}  // namespace updzolt
