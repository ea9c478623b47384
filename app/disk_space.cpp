#include "app/internal/disk_space.h"

#include <algorithm>
#include <array>

#include "package/row_reader.h"
#include "patch/format.h"

namespace updzolt::app::internal {
namespace {

// Blocks a file of size takes: its data in whole blocks, and the blocks
// that index them (one per block_size / 4 data blocks, as block pointers or
// extent records take, and at least one for a file that has data).
std::uint64_t file_blocks(std::uint64_t size, std::uint64_t block_size) {
    const std::uint64_t data = size / block_size + (size % block_size != 0 ? 1 : 0);
    const std::uint64_t per_index_block = block_size / 4 > 1 ? block_size / 4 : 1;
    const std::uint64_t index = data / per_index_block + (data % per_index_block != 0 ? 1 : 0);
    return data + index;
}

}  // namespace

std::uint64_t space_needed(const working_files_sizes& sizes, std::uint64_t block_size) {
    if (block_size <= 1) return sizes.working_copy + sizes.difference_file + sizes.new_file;
    // The three new names may take the directory one block further.
    const std::uint64_t blocks = file_blocks(sizes.working_copy, block_size) +
                                 file_blocks(sizes.difference_file, block_size) +
                                 file_blocks(sizes.new_file, block_size) + 1;
    return blocks * block_size;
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
    if (product.product_file_size > 0)
        sizes.working_copy = static_cast<std::uint64_t>(product.product_file_size);
    if (package.selected_record < 0 ||
        package.selected_record >= static_cast<int>(package.table.size()))
        return sizes;
    // The row's lengths count only once its start reads: a compressed row's
    // decoded length is believed only when its frame header says the same.
    // A row that does not read is damaged, which the extraction reports.
    const package::update_record& row =
        package.table[static_cast<std::size_t>(package.selected_record)];
    const std::optional<base::file_info> file = base::path_info(package_path);
    const std::uint64_t area_end =
        static_cast<std::uint64_t>(std::max(package.package_base_offset, 0)) + row.data_offset +
        row.data_length;
    if (!file || area_end > file->size) return sizes;
    // A row compressed against OLD decodes only once the working copy
    // exists: its difference file counts by the length its frame states,
    // the new file not at all (the patch step reports a full disk itself).
    if (package::decodes_against_old(row.encoding)) {
        if (package::row_frame_states_length(package_path, package, package.selected_record))
            sizes.difference_file = row.decoded_length();
        return sizes;
    }
    std::array<std::uint8_t, patch::header_size> start{};
    if (!package::read_difference_start(package_path, package, start)) return sizes;
    sizes.difference_file = row.decoded_length();
    const patch::patch_header header = patch::parse_patch_header(start);
    if (patch::has_patch_magic(header) && patch::has_format_version_150(header))
        sizes.new_file = header.new_size;
    return sizes;
}

std::optional<space_shortage> working_files_shortage(const char* package_path,
                                                     const package::product_facts& product,
                                                     const package::package_facts& package) {
    const std::optional<disk_space> room = free_disk_space(".");
    if (!room) return std::nullopt;
    return find_space_shortage(working_files_of(package_path, product, package), *room);
}

}  // namespace updzolt::app::internal
