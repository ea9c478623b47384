#include "package/product_version.h"

#include <algorithm>
#include <array>

#include "base/file.h"
#include "package/settings.h"

namespace updzolt::package {

bool parse_release_record(std::span<const std::uint8_t> block, std::string& release_name) {
    if (block.size() <= release_marker_length) return false;
    const std::string marker = release_marker();
    if (!std::equal(marker.begin(), marker.end(), block.begin())) return false;
    if (block[release_marker_length] != 0) return false;
    release_name.clear();
    for (std::size_t i = release_name_offset; i < block.size() && block[i] != 0; ++i) {
        if (release_name.size() == max_installed_release_length) break;
        release_name.push_back(static_cast<char>(block[i]));
    }
    return true;
}

namespace {

// The file's size, clamped to what a signed 32-bit count holds.
std::int32_t file_size(const base::file& file) {
    const std::uint64_t size = file.size();
    return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(size);
}

// The scan ends at the size limit even where the file grows while it is read.
bool scan_for_release_record(base::file& file, std::string& release_name) {
    std::array<std::uint8_t, release_record_block_size> block;
    for (std::int64_t position = release_record_base; position < product_file_size_limit;
         position += static_cast<std::int64_t>(block.size())) {
        block.fill(0);
        const std::size_t n = file.read_at(static_cast<std::uint64_t>(position), block);
        if (n == 0) return false;
        if (parse_release_record(std::span(block).first(n), release_name)) return true;
    }
    return false;
}

}  // namespace

version_result read_product_version(const char* path, product_facts& product,
                                    const run_ending& finish_run) {
    // Anything but a regular file (a FIFO, a device, a directory) is no
    // product file: it is refused before a byte is read, so nothing waits.
    auto opened = base::open_regular(path);
    if (!opened) {
        finish_run(exit_no_product_file, no_product_file_text);
        return version_result::no_product_file;
    }
    base::file& file = *opened;
    product.product_file_size = file_size(file);
    // Larger than a product file can be: refused without reading it.
    if (file.size() > static_cast<std::uint64_t>(product_file_size_limit))
        return version_result::no_record;
    std::string name;
    if (!scan_for_release_record(file, name)) return version_result::no_record;
    product.installed_release = name;
    return version_result::found;
}

}  // namespace updzolt::package
