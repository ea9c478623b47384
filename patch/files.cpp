#include "patch/files.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "base/mapped_file.h"
#include "patch/crc32.h"

namespace updzolt::patch {

namespace {

// Read buffer of file_crc: large enough that the system calls cost little.
constexpr std::size_t file_buffer_size = 64 * 1024;
// file_crc maps the file this much at a time, so that its memory stays
// bounded whatever the file's size.
constexpr std::size_t file_map_size = 4 * 1024 * 1024;

// The CRC-32 of the file from offset on, taken in place in mappings of it
// while they can be had and are whole; offset ends where it stopped.
uint32_t mapped_crc(base::file& file, uint32_t value, uint64_t& offset) {
    const uint64_t size = file.size();
    while (offset < size) {
        const auto piece =
            static_cast<std::size_t>(std::min<uint64_t>(file_map_size, size - offset));
        base::mapped_file map = base::map_file(file, offset, piece);
        if (!map) break;
        const uint32_t next = crc32_update(value, {map.bytes().data(), piece});
        // Pages that could not be read (the file shrank, a read error) are
        // left to the reads, which end there as at the end of the file.
        if (map.damaged()) break;
        value = next;
        offset += piece;
    }
    return value;
}

}  // namespace

uint32_t file_crc(const char* path) {
    auto opened = base::open_regular(path);
    return opened ? file_crc(*opened) : 0;
}

uint32_t file_crc(base::file& file) {
    uint64_t offset = 0;
    return file_crc_from(file, 0, offset);
}

uint32_t file_crc_from(base::file& file, uint32_t value, uint64_t& offset) {
    value = mapped_crc(file, value, offset);
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(file_buffer_size);
    std::size_t got;
    while ((got = file.read_at(offset, {buffer.get(), file_buffer_size})) > 0) {
        value = crc32_update(value, {buffer.get(), got});
        offset += got;
    }
    return value;
}

info_result::code read_patch_info(const char* path, patch_info& info) {
    base::file file = base::open_regular(path).value_or(base::file());
    return read_patch_info(file, info);
}

info_result::code read_patch_info(base::file& file, patch_info& info) {
    if (!file) return info_result::cannot_open;
    std::array<uint8_t, info_prefix_size> start;
    const std::size_t got = file.read_at(0, start);
    return parse_patch_info(std::span<const uint8_t>(start.data(), got), info);
}

}  // namespace updzolt::patch
