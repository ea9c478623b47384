// UPDZOLT.EXE packages laid out the way updpack lays them out, and a
// difference file that claims far more blocks than it holds.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/extraction.h"
#include "package/settings.h"
#include "package/update_table.h"
#include "patch/format.h"
#include "tests/support/test_files.h"

namespace updzolt::testing {

struct package_row {
    std::string from_release;
    std::string to_release;
    std::uint32_t old_size = 0;
    bytes data;               // the difference file in clear
    bool compressed = false;  // stored as one zstd frame, as build --compress stores it
};

// One zstd frame of data with its length and checksum.
inline bytes zstd_frame(const bytes& data) {
    bytes out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    const std::size_t n = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// UPDZOLT.EXE: the image, zeros to a block boundary, the marker block, the
// table, and each row's data scrambled at a block boundary, padded to blocks.
inline bytes package_file(bytes image, const std::vector<package_row>& rows) {
    constexpr std::size_t block = package::package_block_size;
    image.resize((image.size() + block - 1) / block * block, 0);
    for (std::size_t i = 0; i < block / 2; ++i) {
        image.push_back(package::marker_word & 0xFF);
        image.push_back(package::marker_word >> 8);
    }
    bytes table(package::update_table_size, 0);
    bytes areas;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        package::update_record record;
        record.from_release = rows[r].from_release;
        record.to_release = rows[r].to_release;
        record.old_size = rows[r].old_size;
        record.data_offset = static_cast<std::uint32_t>(areas.size());
        bytes area = rows[r].compressed ? zstd_frame(rows[r].data) : rows[r].data;
        record.data_length = static_cast<std::uint32_t>(area.size());
        if (rows[r].compressed) {
            record.encoding = static_cast<std::uint32_t>(package::row_encoding::zstd);
            record.uncompressed_length = static_cast<std::uint32_t>(rows[r].data.size());
        }
        package::serialize_update_record(record, table.data() + r * package::update_row_size);
        area.resize((area.size() + block - 1) / block * block, 0);
        for (std::size_t at = 0; at < area.size(); at += block)
            package::scramble_block(area.data() + at);
        areas.insert(areas.end(), area.begin(), area.end());
    }
    image.insert(image.end(), table.begin(), table.end());
    image.insert(image.end(), areas.begin(), areas.end());
    return image;
}

// Writes the identification that an updater build carries into image at
// offset at, announcing the given release.
inline void add_updater_identification(bytes& image, std::size_t at,
                                       const std::string& announces = "ZOLT 1.13") {
    std::string text = package::updater_tag();
    text.push_back('\0');
    for (const std::string& field :
         {"announces=" + announces, std::string("version=9.9"), std::string("revision=test")}) {
        text += field;
        text.push_back('\0');
    }
    text.push_back('\0');
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// An updater image for updpack build: filler with the identification.
inline bytes fake_updater(std::size_t size, const std::string& announces = "ZOLT 1.13",
                          std::uint32_t seed = 99) {
    bytes image = pattern_bytes(size, seed);
    add_updater_identification(image, size / 3, announces);
    return image;
}

// A difference file of a few bytes whose header claims four billion blocks
// of one byte and a new file of 4 GB: past its one bitmap byte every control
// bit reads as 0, a copy from OLD. A reader that walks every block would
// take minutes.
inline bytes endless_difference(std::uint32_t old_crc, std::uint32_t new_crc) {
    patch_header h = make_patch_header();
    h.old_crc = old_crc;
    h.new_crc = new_crc;
    h.block_size = 1;
    h.new_size = 0xFFFFFFFF;
    h.bitmap_length = 1;
    h.block_count = 0xFFFFFFFF;
    h.literal_offset = static_cast<std::int32_t>(header_size + 1);
    const auto header = write_patch_header(h);
    bytes file(header.begin(), header.end());
    file.push_back(0);
    return file;
}

}  // namespace updzolt::testing
