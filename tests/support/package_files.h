// UPDZOLT.EXE packages laid out the way updpack lays them out, their parts
// for tests that lay out a damaged one, and a difference file that claims
// far more blocks than it holds.
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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
    // Nonzero: data is already one zstd frame, stored as it is, that the row
    // says decodes to this many bytes.
    std::uint32_t frame_decodes_to = 0;
    // The encoding a compressed row is marked with.
    package::row_encoding encoding = package::row_encoding::zstd;
    std::uint32_t old_crc = 0;  // recorded for a row compressed against OLD
    // Recorded for a row of NEW against OLD.
    std::uint32_t new_crc = 0, new_time = 0, new_size = 0;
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

// One zstd frame of data compressed with old as its prefix, as a row
// compressed against OLD holds it, in a window of window_log.
inline bytes zstd_frame_against(const bytes& data, const bytes& old, int window_log = 22) {
    bytes out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_refPrefix(context, old.data(), old.size());
    const std::size_t n = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

inline void append(bytes& out, const bytes& data) {
    out.insert(out.end(), data.begin(), data.end());
}

// One zstd frame, written block by block, of start followed by zeros up to
// length bytes: a raw block, then run-length blocks of one byte each, so
// that a frame of a few kilobytes decodes to gigabytes. Its window is 128
// KiB, whatever the length.
inline bytes zero_run_frame(const bytes& start, std::uint64_t length) {
    constexpr std::uint32_t block_max = 128 * 1024;
    bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x38};  // 8-byte content size, window 2^17
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    auto block_header = [&](std::uint32_t type, std::uint32_t size, bool last) {
        const std::uint32_t word = (last ? 1u : 0u) | type << 1 | size << 3;
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    };
    std::uint64_t left = length - start.size();
    block_header(0, static_cast<std::uint32_t>(start.size()), left == 0);
    append(out, start);
    while (left > 0) {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, block_max));
        left -= size;
        block_header(1, size, left == 0);
        out.push_back(0);
    }
    return out;
}

inline void pad_to_block(bytes& out) {
    constexpr std::size_t block = package::package_block_size;
    out.resize((out.size() + block - 1) / block * block, 0);
}

// The block that marks where the package starts: the marker word throughout.
inline bytes marker_block() {
    bytes block;
    for (std::size_t i = 0; i < package::package_block_size / 2; ++i) {
        block.push_back(package::marker_word & 0xFF);
        block.push_back(package::marker_word >> 8);
    }
    return block;
}

inline bytes table_bytes(const package::update_table& table) {
    bytes out(package::update_table_size, 0);
    package::serialize_update_table(
        table, std::span<std::uint8_t, package::update_table_size>(out.data(), out.size()));
    return out;
}

// A row's area: its data scrambled, padded to whole blocks.
inline bytes scrambled_area(bytes area) {
    pad_to_block(area);
    for (std::size_t at = 0; at < area.size(); at += package::package_block_size)
        package::scramble_block(std::span(area).subspan(at).first<package::package_block_size>());
    return area;
}

// The table of four rows the first package shipped with; data offsets and
// lengths as given.
inline package::update_table shipped_table() {
    package::update_table table{};
    table[0] = {"ZOLT 1.1", "ZOLT 1.13", 1414236, 0, 129062};
    table[1] = {"ZOLT 1.11", "ZOLT 1.13", 1426012, 129536, 54165};
    table[2] = {"ZOLT 1.12", "ZOLT 1.13", 1426524, 183808, 35859};
    table[3] = {"ZOLT 1.12b", "ZOLT 1.13", 1427548, 220160, 22623};
    return table;
}

// The image, zeros to a block boundary, the marker block and the table: a
// package whose caller appends the data areas.
inline bytes package_head(bytes image, const package::update_table& table) {
    pad_to_block(image);
    append(image, marker_block());
    append(image, table_bytes(table));
    return image;
}

inline bytes package_head(std::size_t image_size, const package::update_table& table) {
    return package_head(pattern_bytes(image_size, 7), table);
}

// UPDZOLT.EXE as updpack lays it out: the package head, then each row's data
// scrambled at a block boundary, padded to blocks.
inline bytes package_file(bytes image, const std::vector<package_row>& rows) {
    package::update_table table{};
    bytes areas;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        package::update_record& record = table[r];
        record.from_release = rows[r].from_release;
        record.to_release = rows[r].to_release;
        record.old_size = rows[r].old_size;
        record.data_offset = static_cast<std::uint32_t>(areas.size());
        const bool as_given = rows[r].frame_decodes_to != 0;
        const bytes area =
            rows[r].compressed && !as_given ? zstd_frame(rows[r].data) : rows[r].data;
        record.data_length = static_cast<std::uint32_t>(area.size());
        if (rows[r].compressed || as_given) {
            record.encoding = rows[r].encoding;
            record.uncompressed_length = as_given ? rows[r].frame_decodes_to
                                                  : static_cast<std::uint32_t>(rows[r].data.size());
            record.old_crc = rows[r].old_crc;
            record.new_crc = rows[r].new_crc;
            record.new_time = rows[r].new_time;
            record.new_size = rows[r].new_size;
        }
        append(areas, scrambled_area(area));
    }
    bytes file = package_head(std::move(image), table);
    append(file, areas);
    return file;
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
    patch::patch_header h = patch::make_patch_header();
    h.old_crc = old_crc;
    h.new_crc = new_crc;
    h.block_size = 1;
    h.new_size = 0xFFFFFFFF;
    h.bitmap_length = 1;
    h.block_count = 0xFFFFFFFF;
    h.literal_offset = static_cast<std::int32_t>(patch::header_size + 1);
    const auto header = patch::write_patch_header(h);
    bytes file(header.begin(), header.end());
    file.push_back(0);
    return file;
}

}  // namespace updzolt::testing
