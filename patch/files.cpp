#include "patch/files.h"

#include <array>
#include <memory>
#include <span>

#include "patch/crc32.h"

namespace updzolt {

namespace {

// Read buffer of file_crc: large enough that the system calls cost little.
constexpr std::size_t file_buffer_size = 64 * 1024;

}  // namespace

uint32_t file_crc(const char* path) {
    base::file file = base::open_regular(path);
    return file ? file_crc(file) : 0;
}

uint32_t file_crc(base::file& file) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(file_buffer_size);
    uint32_t value = 0;
    uint64_t offset = 0;
    std::size_t got;
    while ((got = file.read_at(offset, buffer.get(), file_buffer_size)) > 0) {
        value = crc32_update(value, buffer.get(), got);
        offset += got;
    }
    return value;
}

info_result::code read_patch_info(const char* path, patch_info& info) {
    base::file file = base::open_regular(path);
    if (!file) return info_result::cannot_open;
    std::array<uint8_t, info_prefix_size> start;
    const std::size_t got = file.read(start.data(), start.size());
    file.close();
    return parse_patch_info(std::span<const uint8_t>(start.data(), got), info);
}

}  // namespace updzolt
