// Files for runs of the updater: product releases with their release record,
// difference files between them and UPDZOLT.EXE packages holding them, laid
// out in a temporary directory of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "package/extraction.h"
#include "package/mix_differences.h"
#include "package/settings.h"
#include "package/update_table.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "tests/support/package_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace updzolt::testing {

// Two blocks past the start of the release records.
inline constexpr std::size_t release_size = package::release_record_base + 1024;

inline void put_release_record(bytes& file, const std::string& name, std::size_t offset) {
    std::vector<std::uint8_t> record(package::release_record_block_size, 0);
    const std::string marker = package::release_marker();
    std::copy(marker.begin(), marker.end(), record.begin());
    record[package::release_layout_offset] = package::release_record_layout;
    std::copy(name.begin(), name.end(),
              record.begin() + static_cast<std::ptrdiff_t>(package::release_name_offset));
    std::copy(record.begin(), record.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A product file of the release `name` (empty: no release record).
inline bytes release_file(const std::string& name, std::uint32_t seed,
                          std::size_t size = release_size) {
    bytes file = pattern_bytes(size, seed);
    if (!name.empty()) put_release_record(file, name, package::release_record_base);
    return file;
}

// The next release made from an old one the way a build changes it: code
// inserted and removed, bytes patched, and its own release record.
inline bytes next_release(const bytes& old_file, const std::string& name) {
    bytes file(old_file.begin(), old_file.begin() + 4096);
    const bytes inserted = pattern_bytes(3000, 99);
    file.insert(file.end(), inserted.begin(), inserted.end());
    file.insert(file.end(), old_file.begin() + 8192, old_file.end());
    for (std::size_t i = 20000; i < 20100; ++i) file[i] ^= 0x55;
    file.resize(release_size + 512);
    put_release_record(file, name, package::release_record_base);
    return file;
}

inline bytes difference(const bytes& old_file, const bytes& new_file) {
    const auto result = encoder::encode_difference(old_file, new_file, {});
    EXPECT_TRUE(result.ok()) << result.failure().message;
    return result->file;
}

// The releases of the usual fixture: ZOLT 1.12b installed, ZOLT 1.13 the target.
struct releases {
    bytes old_file = release_file("ZOLT 1.12b", 7);
    bytes new_file = next_release(old_file, "ZOLT 1.13");
    bytes diff = difference(old_file, new_file);

    package_row row() const {
        return {"ZOLT 1.12b", "ZOLT 1.13", static_cast<std::uint32_t>(old_file.size()), diff};
    }
    // The row stored with mix differences from old_file, its stored file
    // changed by damage first.
    package_row mix_difference_row(const std::function<void(bytes&)>& damage = {}) const {
        package_row mixed = row();
        const auto layout =
            package::parse_mix_layout(std::span<const std::uint8_t, package::mix_header_size>(
                diff.data(), package::mix_header_size));
        EXPECT_TRUE(layout.has_value());
        bytes stored = diff;
        package::span_bytes file(diff), old(old_file);
        package::mix_literal_walker walker(*layout, file, old,
                                           package::mix_literal_walker::direction::store);
        walker.transform(stored.data() + layout->literal_offset,
                         stored.size() - layout->literal_offset);
        EXPECT_NE(stored, diff);  // the pair has mixes
        if (damage) damage(stored);
        mixed.data = zstd_frame(stored);
        mixed.frame_decodes_to = static_cast<std::uint32_t>(stored.size());
        mixed.encoding = package::row_encoding::zstd_mix_differences;
        return mixed;
    }
    // The difference file of the pair whose blocks of 256 bytes are all
    // op_literal: its literal stream is NEW, which a frame compressed
    // against OLD finds there.
    // With names, its texts 1 and 2 are the row's release names, as build
    // writes them.
    bytes literal_diff(bool names = false) const {
        const package_row r = row();
        patch::patch_header h = patch::parse_patch_header(diff);
        h.text1_length = static_cast<std::uint8_t>(names ? r.from_release.size() : 0);
        h.text2_length = static_cast<std::uint8_t>(names ? r.to_release.size() : 0);
        h.text3_length = 0;
        h.text4_length = 0;
        h.block_size = 256;
        h.block_count = static_cast<std::uint32_t>((new_file.size() + 255) / 256);
        h.bitmap_length = (h.block_count * 2 + 7) / 8;
        h.literal_offset = static_cast<std::int32_t>(patch::bitmap_offset(h) + h.bitmap_length);
        // 11: op_literal for every block.
        bytes file(patch::bitmap_offset(h) + h.bitmap_length, 0xFF);
        const auto header = patch::write_patch_header(h);
        auto at = std::copy(header.begin(), header.end(), file.begin());
        if (names) {
            at = std::copy(r.from_release.begin(), r.from_release.end(), at);
            std::copy(r.to_release.begin(), r.to_release.end(), at);
        }
        file.insert(file.end(), new_file.begin(), new_file.end());
        return file;
    }
    // The row of NEW alone compressed against old_file, whose fields stand
    // for literal_diff(true).
    package_row new_against_old_row() const {
        package_row row = this->row();
        const bytes file = literal_diff(true);
        const patch::patch_header h = patch::parse_patch_header(file);
        row.data = zstd_frame_against(new_file, old_file);
        row.frame_decodes_to = static_cast<std::uint32_t>(file.size());
        row.encoding = package::row_encoding::zstd_new_against_old;
        row.old_crc = h.old_crc;
        row.new_crc = h.new_crc;
        row.new_time = static_cast<std::uint32_t>(h.modify_time);
        row.new_size = h.new_size;
        return row;
    }
    // The row of literal_diff() compressed against old_file, as one frame.
    package_row against_old_row() const {
        package_row row = this->row();
        const bytes file = literal_diff();
        row.data = zstd_frame_against(file, old_file);
        row.frame_decodes_to = static_cast<std::uint32_t>(file.size());
        row.encoding = package::row_encoding::zstd_against_old;
        row.old_crc = patch::crc32_update(0, old_file);
        return row;
    }
    // A package that can update old_file; image is the updater's program image.
    bytes package(const bytes& image = bytes(1000, 0x90)) const {
        return package_file(image, {row()});
    }
};

// The usual releases, made once per test program.
inline const releases& shared_releases() {
    static const releases made;
    return made;
}

}  // namespace updzolt::testing
