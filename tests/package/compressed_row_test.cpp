// Rows whose area holds the difference file as one zstd frame: extraction
// writes the same difference file as a plain row does, and refuses damage.
#include <zstd.h>

#include "package/row_reader.h"
#include "tests/package/extraction_fixture.h"

namespace updzolt::package {
namespace {

using namespace testing;

// Compresses data in one call. The checksum flag ends the frame with a checksum of the decoded
// content, which the case with a flipped last byte relies on. The buffer starts at
// ZSTD_compressBound, the most a frame of this input can need, and is then cut to the size that
// was written.
bytes zstd_frame(const bytes& data, int level = 19) {
    bytes out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// Text that compresses well but not to nothing: words picked by a seed.
bytes compressible(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"block ",   "seek ", "copy ", "mix ",
                                        "literal ", "OLD ",  "NEW ",  "\n"};
    bytes out;
    while (out.size() < size) {
        // A linear congruential step modulo 2^32: the same size and seed give the same text on
        // each run.
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 18 pick the word. The lowest three bits of such a generator repeat after 8
        // steps, which would give a short cycle of words that compresses to almost nothing.
        const char* word = words[(seed >> 16) % 8];
        while (*word && out.size() < size) out.push_back(static_cast<std::uint8_t>(*word++));
    }
    return out;
}

class CompressedRow : public extraction_test {
  protected:
    // Row 0 holds area (already encoded) with the given record fields.
    void write_package(const bytes& area, std::uint32_t encoding, std::uint32_t uncompressed,
                       std::uint32_t data_length) {
        update_table table{};
        table[0] = {
            "ZOLT 1.12b", "ZOLT 1.13", 1, 0, data_length, static_cast<row_encoding>(encoding),
            uncompressed};
        write_package_file(table, area);
    }
    void write_compressed(const bytes& data) {
        const bytes frame = zstd_frame(data);
        write_package(frame, 1, static_cast<std::uint32_t>(data.size()),
                      static_cast<std::uint32_t>(frame.size()));
    }
};

TEST_F(CompressedRow, ExtractsTheDecodedFileWithTheBarOverTheStoredBytes) {
    // Size 0 still gives a frame with a header, so the stored area is not empty although the
    // difference file is.
    for (const std::size_t size : {0u, 1u, 300u, 70000u, 1000000u}) {
        SCOPED_TRACE(size);
        progress_ = {};
        const bytes data = compressible(size, static_cast<std::uint32_t>(size));
        write_compressed(data);
        ASSERT_TRUE(extract());
        EXPECT_EQ(read_file(path("ZOLT.$$2")), data);
        const std::vector<int> bar = progress_.bar();
        ASSERT_FALSE(bar.empty());
        // The percentages follow the stored bytes, whose number depends on the compressor, so only
        // their order and the closing 100 are checked.
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
        EXPECT_EQ(bar.back(), 100);
    }
}

TEST_F(CompressedRow, DamageFailsTheExtraction) {
    const bytes data = compressible(200000, 3);
    const bytes frame = zstd_frame(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto length = static_cast<std::uint32_t>(frame.size());
    auto flipped = [&](std::size_t at) {
        bytes f = frame;
        f[at] ^= 0x10;
        return f;
    };
    bytes two_frames = frame;
    append(two_frames, frame);
    bytes trailing = frame;
    trailing.push_back(0);
    struct {
        const char* name;
        bytes area;
        std::uint32_t encoding, uncompressed, data_length;
    } const cases[] = {
        {"byte flipped in the middle", flipped(frame.size() / 2), 1, size, length},
        {"checksum flipped", flipped(frame.size() - 1), 1, size, length},
        {"frame magic flipped", flipped(0), 1, size, length},
        {"area cut short", frame, 1, size, length - 100},
        {"area of a few bytes", frame, 1, size, 5},
        {"empty area", {}, 1, size, 0},
        {"row says one byte more", frame, 1, size + 1, length},
        {"row says one byte less", frame, 1, size - 1, length},
        {"a second frame follows", two_frames, 1, size, length * 2},
        {"a byte follows the frame", trailing, 1, size, length + 1},
        {"unknown encoding", frame, 3, size, length},
        {"plain data marked compressed", data, 1, size, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_package(c.area, c.encoding, c.uncompressed, c.data_length);
        EXPECT_FALSE(extract());
    }
}

TEST_F(CompressedRow, PackageCutInsideTheAreaFails) {
    write_compressed(compressible(100000, 8));
    bytes file = read_file(path("UPDZOLT.EXE"));
    // Keeps one whole block of 512 bytes and 188 bytes of the next, while the row still gives the
    // full frame length.
    file.resize(static_cast<std::size_t>(package_.package_base_offset) + 700);
    write_file(path("UPDZOLT.EXE"), file);
    EXPECT_FALSE(extract());
}

TEST_F(CompressedRow, RowStartIsTheDecodedStartInEitherForm) {
    const bytes data = compressible(50000, 5);
    const bytes head(data.begin(), data.begin() + 100);
    // The same checks run on a plain row, encoding 0 with uncompressed size 0, and on a compressed
    // one, so a caller cannot tell the two forms apart by the result.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        if (compressed)
            write_compressed(data);
        else
            write_package(data, 0, 0, static_cast<std::uint32_t>(data.size()));
        bytes start;
        ASSERT_TRUE(read_row_start(path("UPDZOLT.EXE").c_str(), package_, 0, 100, start));
        EXPECT_EQ(start, head);
        // Asking for more than the 50,000 bytes there are is no failure: start is resized to the
        // data, without padding, and replaces the 100 bytes of the call before.
        ASSERT_TRUE(read_row_start(path("UPDZOLT.EXE").c_str(), package_, 0, 60000, start));
        EXPECT_EQ(start, data);
        EXPECT_FALSE(read_row_start(path("UPDZOLT.EXE").c_str(), package_, 8, 100, start));
        std::array<std::uint8_t, 100> header{};
        // This reader takes no row number and uses the selected record, here row 0.
        ASSERT_TRUE(read_difference_start(path("UPDZOLT.EXE").c_str(), package_, header));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), head.begin()));
    }
    // The row claims 7 decoded bytes and only 100 bytes of the frame, so even reading the start
    // must fail.
    write_package(zstd_frame(data), 1, 7, 100);
    bytes start;
    EXPECT_FALSE(read_row_start(path("UPDZOLT.EXE").c_str(), package_, 0, 100, start));
}

}  // namespace
}  // namespace updzolt::package
