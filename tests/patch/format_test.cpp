#include "patch/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace updzolt {
namespace {

patch::patch_header sample_header() {
    patch::patch_header h = patch::make_patch_header();
    h.text1_length = 3;
    h.old_crc = 0x11223344u;
    h.text2_length = 0;
    h.access_time = -2;
    h.modify_time = 0x7FFFFFFF;
    h.new_crc = 0xA1B2C3D4u;
    h.text3_length = 5;
    h.block_size = 256;
    h.new_size = 0xFFFFFFFFu;
    h.bitmap_length = 0x01020304u;
    h.block_count = 0x0A0B0C0Du;
    h.literal_offset = -7;
    h.text4_length = 300;
    h.password_crc = 0xCAFEBABEu;
    return h;
}

TEST(PatchHeader, FieldsSitAtTheirOffsetsLittleEndian) {
    auto bytes = patch::write_patch_header(sample_header());
    struct field {
        const char* name;
        std::size_t offset;
        std::vector<uint8_t> expected;
    };
    const field kFields[] = {
        {"magic", 0, {'M', 'D', 'F', 0}},
        {"format_version", 4, {'1', '.', '5', '0', 0}},
        {"text1_length", 10, {3}},
        {"old_crc", 11, {0x44, 0x33, 0x22, 0x11}},
        {"text2_length", 19, {0}},
        {"access_time", 20, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"modify_time", 28, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"new_crc", 32, {0xD4, 0xC3, 0xB2, 0xA1}},
        {"text3_length", 40, {5}},
        {"block_size", 41, {0x00, 0x01}},
        {"new_size", 43, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"bitmap_length", 47, {0x04, 0x03, 0x02, 0x01}},
        {"block_count", 51, {0x0D, 0x0C, 0x0B, 0x0A}},
        {"literal_offset", 55, {0xF9, 0xFF, 0xFF, 0xFF}},
        {"text4_length", 59, {0x2C, 0x01}},
        {"password_crc", 61, {0xBE, 0xBA, 0xFE, 0xCA}},
    };
    for (const auto& f : kFields) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> got(bytes.begin() + f.offset,
                                 bytes.begin() + f.offset + f.expected.size());
        EXPECT_EQ(got, f.expected);
    }
    for (std::size_t reserved : {9, 15, 18, 24, 27, 36, 39, 65, 127})
        EXPECT_EQ(bytes[reserved], 0) << reserved;
}

TEST(PatchHeader, RoundTripsAndIgnoresReservedBytes) {
    auto bytes = patch::write_patch_header(sample_header());
    for (std::size_t reserved : {9, 15, 24, 36, 65, 100, 127}) bytes[reserved] = 0xEE;
    EXPECT_EQ(patch::parse_patch_header(bytes), sample_header());
}

TEST(PatchHeader, ShortBufferReadsAsZeros) {
    auto full = patch::write_patch_header(sample_header());
    // Cut inside old_crc: its two upper bytes and everything after read as 0.
    std::vector<uint8_t> cut(full.begin(), full.begin() + 13);
    patch::patch_header h = patch::parse_patch_header(cut);
    EXPECT_TRUE(patch::has_patch_magic(h));
    EXPECT_EQ(h.text1_length, 3);
    EXPECT_EQ(h.old_crc, 0x3344u);
    EXPECT_EQ(h.new_crc, 0u);
    EXPECT_EQ(h.block_count, 0u);
    EXPECT_EQ(patch::parse_patch_header({}), patch::patch_header{});
}

TEST(PatchHeader, MagicAndVersionMustMatchExactly) {
    struct test_case {
        const char* name;
        std::array<char, 4> magic;
        std::array<char, 5> version;
        bool magic_ok, version_ok;
    };
    const test_case kCases[] = {
        {"valid", {'M', 'D', 'F', 0}, {'1', '.', '5', '0', 0}, true, true},
        {"lower-case magic", {'m', 'd', 'f', 0}, {'1', '.', '5', '0', 0}, false, true},
        {"magic without NUL", {'M', 'D', 'F', 'X'}, {'1', '.', '5', '0', 0}, false, true},
        {"version 1.5", {'M', 'D', 'F', 0}, {'1', '.', '5', 0, 0}, true, false},
        {"version 1.500", {'M', 'D', 'F', 0}, {'1', '.', '5', '0', '0'}, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        patch::patch_header h;
        h.magic = c.magic;
        h.format_version = c.version;
        EXPECT_EQ(patch::has_patch_magic(h), c.magic_ok);
        EXPECT_EQ(patch::has_format_version_150(h), c.version_ok);
    }
}

TEST(PatchHeader, BitmapFollowsTheTexts) {
    patch::patch_header h = patch::make_patch_header();
    EXPECT_EQ(patch::bitmap_offset(h), 128u);
    h.text1_length = 3;
    h.text3_length = 5;
    h.text4_length = 300;
    EXPECT_EQ(patch::bitmap_offset(h), 436u);
    h.text1_length = h.text2_length = h.text3_length = 255;
    h.text4_length = 0xFFFF;
    EXPECT_EQ(patch::bitmap_offset(h), 128u + 3 * 255 + 0xFFFF);
}

}  // namespace
}  // namespace updzolt
