// Rows stored with mix differences: extraction rebuilds the plain difference
// file from the decoded row and OLD, and refuses what it cannot rebuild.
#include <random>

#include "package/mix_differences.h"
#include "tests/package/extraction_fixture.h"

namespace updzolt::package {
namespace {

using namespace testing;
using updzolt::testing::zstd_frame;

// Control bits packed as the bitmap holds them: byte 0 first, bit 0 first.
struct bit_writer {
    bytes out;
    std::uint64_t count = 0;
    void put(unsigned bit) {
        if (count % 8 == 0) out.push_back(0);
        out.back() = static_cast<std::uint8_t>(out.back() | (bit & 1u) << (count % 8));
        ++count;
    }
    void op(unsigned op) {
        put(op >> 1);
        put(op & 1u);
    }
    void offset(std::uint32_t value) {
        for (int k = 0; k < 24; ++k) put(value >> k & 1u);
    }
};

// A difference file without texts, its literal stream right after the bitmap.
bytes difference_file(std::uint16_t block_size, std::uint32_t new_size, std::uint32_t blocks,
                      const bytes& bitmap, const bytes& literals) {
    bytes file(128 + bitmap.size() + literals.size(), 0);
    const std::uint8_t magic[] = {'M', 'D', 'F', 0, '1', '.', '5', '0', 0};
    for (std::size_t i = 0; i < sizeof magic; ++i) file[i] = magic[i];
    auto u16 = [&](std::size_t at, std::uint16_t v) {
        file[at] = static_cast<std::uint8_t>(v);
        file[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    u16(41, block_size);
    u32(43, new_size);
    u32(47, static_cast<std::uint32_t>(bitmap.size()));
    u32(51, blocks);
    u32(55, static_cast<std::uint32_t>(128 + bitmap.size()));
    std::copy(bitmap.begin(), bitmap.end(), file.begin() + 128);
    std::copy(literals.begin(), literals.end(),
              file.begin() + 128 + static_cast<std::ptrdiff_t>(bitmap.size()));
    return file;
}

// OLD "ABCDEFGHIJKL" and four blocks of 4: an op_literal "wxyz", an op_mix
// with mask 1,0,1,0 at OLD 0 taking 'b' and 'd' for OLD's 'B' and 'D', an
// op_seek_copy of OLD 8, and an op_mix of four literals past OLD's end.
const bytes small_old = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
bytes small_bitmap() {
    bit_writer bits;
    bits.op(3);
    bits.op(1);
    for (unsigned m : {1, 0, 1, 0}) bits.put(m);
    bits.op(2);
    bits.offset(8);
    bits.op(1);
    for (int i = 0; i < 4; ++i) bits.put(0);
    return bits.out;
}
const bytes small_plain_literals = {'w', 'x', 'y', 'z', 'b', 'd', 'Q', 'R', 'S', 'T'};
// 'b' - 'B' and 'd' - 'D' are 0x20; OLD past its end counts as 0.
const bytes small_stored_literals = {'w', 'x', 'y', 'z', 0x20, 0x20, 'Q', 'R', 'S', 'T'};

// A file of many random blocks over a random OLD, its plain and stored forms:
// enough blocks that the walk crosses its buffers of bitmap and OLD.
struct random_pair {
    bytes old, plain, stored;
};
random_pair random_files(std::uint32_t blocks, std::uint16_t block_size, std::uint32_t seed) {
    std::mt19937 random(seed);
    random_pair pair;
    pair.old = pattern_bytes(200000, seed);
    bit_writer bits;
    bytes literals;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const unsigned op = random() % 4;
        bits.op(op);
        if (op == 1) {
            for (int i = 0; i < block_size; ++i) {
                const bool kept = random() % 3 != 0;
                bits.put(kept);
                if (!kept) literals.push_back(static_cast<std::uint8_t>(random()));
            }
        } else if (op == 2) {
            bits.offset(random() % 250000);  // some seeks land past OLD's end
        } else if (op == 3) {
            for (int i = 0; i < block_size; ++i)
                literals.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    pair.plain = difference_file(block_size, blocks * block_size, blocks, bits.out, literals);
    pair.stored = pair.plain;
    const auto layout =
        parse_mix_layout(std::span<const std::uint8_t, 128>(pair.plain.data(), 128));
    EXPECT_TRUE(layout.has_value());
    span_bytes file(pair.plain), old(pair.old);
    mix_literal_walker walker(*layout, file, old, mix_literal_walker::direction::store);
    walker.transform(pair.stored.data() + layout->literal_offset,
                     pair.stored.size() - layout->literal_offset);
    return pair;
}

class MixDifferenceRow : public extraction_test {
  protected:
    void write_package(const bytes& stored, std::uint32_t encoding = 2) {
        const bytes frame = zstd_frame(stored);
        update_table table{};
        table[0] = {"ZOLT 1.12b",
                    "ZOLT 1.13",
                    1,
                    0,
                    static_cast<std::uint32_t>(frame.size()),
                    static_cast<row_encoding>(encoding),
                    static_cast<std::uint32_t>(stored.size())};
        write_package_file(table, frame);
    }
    // Extracts with old as the open working copy (none when null); true
    // when the rebuilt file was written whole.
    bool extract(base::file* old) {
        return extract_difference_file(
            path("UPDZOLT.EXE").c_str(), path("ZOLT.$$2").c_str(), package_,
            [](int, const char*) {}, old);
    }
    // The same with the working copy opened from its name first.
    bool extract_with_copy() {
        base::file old = base::open_regular(path("ZOLT.$$1").c_str()).value();
        return old && extract(&old);
    }
};

TEST_F(MixDifferenceRow, ExtractionRebuildsThePlainFile) {
    const bytes bitmap = small_bitmap();
    const bytes plain = difference_file(4, 16, 4, bitmap, small_plain_literals);
    write_file(path("ZOLT.$$1"), small_old);
    write_package(difference_file(4, 16, 4, bitmap, small_stored_literals));
    ASSERT_TRUE(extract_with_copy());
    EXPECT_EQ(read_file(path("ZOLT.$$2")), plain);

    // Large enough to cross every buffer of the walk and of the decoder.
    for (const std::uint16_t block_size : {1, 7, 256}) {
        SCOPED_TRACE(block_size);
        const random_pair pair = random_files(300000 / block_size + 5000, block_size, block_size);
        ASSERT_NE(pair.stored, pair.plain);
        write_file(path("ZOLT.$$1"), pair.old);
        write_package(pair.stored);
        std::filesystem::remove(path("ZOLT.$$2"));
        ASSERT_TRUE(extract_with_copy());
        EXPECT_EQ(read_file(path("ZOLT.$$2")), pair.plain);
    }
}

// OLD is read through the working copy's handle: another file renamed over
// its name after the copy was opened is never read.
TEST_F(MixDifferenceRow, RebuildsFromTheOpenCopyNotItsName) {
    const bytes bitmap = small_bitmap();
    write_file(path("ZOLT.$$1"), small_old);
    base::file copy = base::open_regular(path("ZOLT.$$1").c_str()).value();
    ASSERT_TRUE(copy);
    bytes other = small_old;
    for (auto& b : other) b = static_cast<std::uint8_t>(b + 1);
    write_file(path("other"), other);
    // Where the system refuses to rename over a file held open (Windows),
    // the name keeps leading to the copy, and the result is the same.
    std::error_code refused;
    std::filesystem::rename(path("other"), path("ZOLT.$$1"), refused);
    write_package(difference_file(4, 16, 4, bitmap, small_stored_literals));
    ASSERT_TRUE(extract(&copy));
    EXPECT_EQ(read_file(path("ZOLT.$$2")), difference_file(4, 16, 4, bitmap, small_plain_literals));
}

TEST_F(MixDifferenceRow, WhatCannotBeRebuiltFailsTheExtraction) {
    const bytes good = difference_file(4, 16, 4, small_bitmap(), small_stored_literals);
    auto changed = [&](std::size_t at, std::uint8_t value) {
        bytes f = good;
        f[at] = value;
        return f;
    };
    write_file(path("ZOLT.$$1"), small_old);
    base::file copy = base::open_regular(path("ZOLT.$$1").c_str()).value();
    base::file not_open;
    struct {
        const char* name;
        bytes stored;
        base::file* old;
        bool damaged;  // the data's fault, said so
    } const cases[] = {
        {"no working copy given", good, nullptr, false},
        {"a working copy that is not open", good, &not_open, false},
        {"a password", changed(61, 0x5A), &copy, true},
        {"block size 0", changed(41, 0), &copy, true},
        {"block size 257", changed(42, 1), &copy, true},
        {"literals start inside the bitmap", changed(55, 129), &copy, true},
        {"shorter than a header", prefix(good, 100), &copy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_package(c.stored);
        std::filesystem::remove(path("ZOLT.$$2"));
        base::file written;
        std::string failure;
        EXPECT_FALSE(extract_difference_file(
            path("UPDZOLT.EXE").c_str(), path("ZOLT.$$2").c_str(), package_,
            [](int, const char*) {}, written, c.old, &failure));
        EXPECT_EQ(failure == damaged_data_text, c.damaged) << failure;
    }
    // The same row stored as plain zstd needs no working copy.
    write_package(good, 1);
    std::filesystem::remove(path("ZOLT.$$2"));
    EXPECT_TRUE(extract(nullptr));
}

}  // namespace
}  // namespace updzolt::package
