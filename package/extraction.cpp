#include "package/extraction.h"

#include <algorithm>
#include <cstdio>

#include "package/file_handle.h"
#include "package/settings.h"

namespace updzolt::package {

void scramble_block(std::uint8_t* block) {
    std::uint16_t key = key_seed;
    for (std::size_t i = 0; i < package_block_size; i += 2) {
        block[i] ^= static_cast<std::uint8_t>(key);
        block[i + 1] ^= static_cast<std::uint8_t>(key >> 8);
        key = static_cast<std::uint16_t>(key + key_increment);
    }
}

std::string extraction_title(const char* out_path) {
    return std::string("Creating difference file ") + out_path + " for update";
}

namespace {

constexpr std::int64_t max_position = 0x7FFFFFFF;

// Advances the bar as far as the position has gone past the threshold, up to
// 99 percent; several percent in one block when the step is small.
struct progress_meter {
    std::int64_t step;
    std::int64_t threshold;
    int count = 0;

    void advance(std::int64_t position, const progress_display& show_progress) {
        if (position <= threshold || count >= 99) return;
        while (position > threshold && count < 99) {
            threshold += step;
            ++count;
        }
        show_progress(count, nullptr);
    }
};

// Copies [start, end) of the package to out, unscrambling block by block.
// Returns false when the package ends before end.
bool copy_area(std::FILE* package_file, std::FILE* out, std::int64_t start, std::int64_t end,
               const progress_display& show_progress) {
    progress_meter meter{(end - start) / 100, start + (end - start) / 100};
    std::uint8_t block[package_block_size];
    std::int64_t position = start;
    while (position < end) {
        const std::size_t n = std::fread(block, 1, sizeof block, package_file);
        if (n == 0) return false;
        scramble_block(block);
        const std::int64_t wanted = end - position;
        const std::size_t keep =
            static_cast<std::int64_t>(n) > wanted ? static_cast<std::size_t>(wanted) : n;
        std::fwrite(block, 1, keep, out);
        position += static_cast<std::int64_t>(n);
        if (position < end && n < sizeof block) return false;
        meter.advance(position, show_progress);
    }
    return true;
}

}  // namespace

namespace {

// Start and end of the selected row's area in the package, or false when
// there is no selected row or the area passes the 32-bit positions.
bool selected_area(const package_facts& package, std::int64_t& start, std::int64_t& end) {
    if (package.selected_record < 0 ||
        package.selected_record >= static_cast<int>(package.table.size()))
        return false;
    const update_record& record = package.table[static_cast<std::size_t>(package.selected_record)];
    start = std::int64_t{package.package_base_offset} + record.data_offset;
    end = start + record.data_length;
    return start >= 0 && end <= max_position;
}

}  // namespace

bool read_difference_start(const char* package_path, const package_facts& package,
                           std::span<std::uint8_t> out) {
    std::int64_t start = 0, end = 0;
    if (out.size() > package_block_size || !selected_area(package, start, end)) return false;
    file_handle package_file = open_file(package_path, "rb");
    if (!package_file) return false;
    if (std::fseek(package_file.get(), static_cast<long>(start), SEEK_SET) != 0) return false;
    std::uint8_t block[package_block_size] = {};
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(end - start, static_cast<std::int64_t>(out.size())));
    if (std::fread(block, 1, sizeof block, package_file.get()) < wanted) return false;
    scramble_block(block);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(block, block + wanted, out.begin());
    return true;
}

int extract_difference_file(const char* package_path, const char* out_path,
                            const package_facts& package, const progress_display& show_progress) {
    show_progress(0, extraction_title(out_path).c_str());
    file_handle package_file = open_file(package_path, "rb");
    if (!package_file) return 0;
    remove_working_file(out_path);
    file_handle out = open_file(out_path, "wb");
    if (!out) return 0;
    std::int64_t start = 0, end = 0;
    if (!selected_area(package, start, end)) return 0;
    if (std::fseek(package_file.get(), static_cast<long>(start), SEEK_SET) != 0) return 0;
    if (!copy_area(package_file.get(), out.get(), start, end, show_progress)) return 0;

    package_file.reset();
    if (std::fclose(out.release()) != 0) return 0;
    show_progress(100, nullptr);
    return 1;
}

}  // namespace updzolt::package
