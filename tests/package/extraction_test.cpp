#include "tests/package/extraction_fixture.h"

namespace updzolt::package {
namespace {

using namespace testing;

// A block of zeros turns into the key itself, so the key words can be read from it directly.
// Scrambling again must restore the zeros, since one function serves both directions.
TEST(ScrambleBlock, KeyWordsAdvanceByTheIncrementLowByteFirst) {
    bytes block(512, 0);
    const std::span<std::uint8_t, 512> whole(block.data(), block.size());
    scramble_block(whole);
    // key word 0 = 0xA5C3, word 1 = 0xA5C3 + 0x3B17 = 0xE0DA, word 255 = 0xA5C3 + 255 * 0x3B17.
    EXPECT_EQ(block[0], 0xC3);
    EXPECT_EQ(block[1], 0xA5);
    EXPECT_EQ(block[2], 0xDA);
    EXPECT_EQ(block[3], 0xE0);
    // The sum is 3,899,820 and wraps to 16 bits as 0x81AC, so the block ends with the bytes 0xAC
    // and 0x81.
    const auto last = static_cast<std::uint16_t>(0xA5C3 + 255 * 0x3B17);
    EXPECT_EQ(block[510], last & 0xFF);
    EXPECT_EQ(block[511], last >> 8);
    scramble_block(whole);
    EXPECT_EQ(block, bytes(512, 0));
}

class Extraction : public extraction_test {
  protected:
    // A package whose row 0 holds data; more bytes may follow its area.
    void write_package(const bytes& data, const bytes& after = {}, std::uint32_t data_offset = 0) {
        update_table table{};
        table[0] = {"ZOLT 1.12b", "ZOLT 1.13", 1, data_offset,
                    static_cast<std::uint32_t>(data.size())};
        write_package_file(table, data, after);
    }
};

TEST_F(Extraction, WritesExactlyTheAreaWithItsProgress) {
    // The step is the length divided by 100, rounded down, and the percentage is the bytes done
    // divided by the step, held at 99. For 1,536 bytes the step is 15: 512 / 15 = 34, 1024 / 15 =
    // 68, and 1536 / 15 = 102 becomes 99. For 513 bytes the first block already reaches 99, so the
    // second adds no call. The closing 100 comes separately.
    struct {
        const char* name;
        std::size_t length;
        std::vector<int> bar;
    } const cases[] = {
        {"empty area", 0, {100}},
        {"below 100 bytes: step 0", 50, {99, 100}},
        {"three whole blocks", 1536, {34, 68, 99, 100}},
        {"one byte past a block", 513, {99, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the calls of the case before, as calls[0] must be this run's opening call.
        progress_ = {};
        const bytes data = pattern_bytes(c.length, 11);
        write_package(data);
        EXPECT_TRUE(extract());
        EXPECT_EQ(read_file(path("ZOLT.$$2")), data);
        ASSERT_FALSE(progress_.calls.empty());
        EXPECT_EQ(progress_.calls[0], (progress_call{0, "Creating difference file " +
                                                            path("ZOLT.$$2") + " for update"}));
        EXPECT_EQ(progress_.bar(), c.bar);
    }
}

TEST_F(Extraction, LastBlockCutAtTheEndOfTheArea) {
    const bytes data = pattern_bytes(22623, 5);  // 44 whole blocks and 95 bytes
    // The area is padded by 417 bytes to its 45th block and 2,048 foreign bytes follow, so writing
    // whole blocks or reading on would make the output too long.
    write_package(data, pattern_bytes(2048, 9));
    EXPECT_TRUE(extract());
    EXPECT_EQ(read_file(path("ZOLT.$$2")), data);

    // 45 blocks of step 226: two or three percent per block; 99 at block 44, none at block 45.
    const std::vector<int> bar = progress_.bar();
    ASSERT_EQ(bar.size(), 45u);
    EXPECT_EQ(bar[0], 2);
    // Stops at block 43, which stands at 22016 / 226 = 97. The last two entries, 99 and 100, have
    // their own checks below.
    for (std::size_t i = 1; i + 2 < bar.size(); ++i) {
        const int advance = bar[i] - bar[i - 1];
        EXPECT_TRUE(advance == 2 || advance == 3) << "block " << i + 1;
    }
    EXPECT_EQ(bar[43], 99);
    EXPECT_EQ(bar.back(), 100);
}

TEST_F(Extraction, AreaAtTheEndOfAnUnpaddedFile) {
    // The area is not padded and the file holds a few bytes more: only the area is written.
    update_table table{};
    const bytes data = pattern_bytes(700, 2);
    table[0] = {"ZOLT 1.12b", "ZOLT 1.13", 1, 0, 700};
    bytes file = package_head(10, table);
    package_ = {table, static_cast<std::int32_t>(file.size()), 0, ""};
    bytes area = scrambled_area(data);
    // scrambled_area pads to 1,024 bytes; cutting at 760 leaves a second block of 248 bytes, 188
    // of them data. A short read of the last block must therefore succeed as long as it covers the
    // area.
    area.resize(760);
    append(file, area);
    write_file(path("UPDZOLT.EXE"), file);
    EXPECT_TRUE(extract());
    EXPECT_EQ(read_file(path("ZOLT.$$2")), data);
}

TEST_F(Extraction, PackageEndingBeforeTheAreaFails) {
    // A cut at 1,000 ends inside the second block, one at 1,024 exactly after it, where the next
    // read gets nothing at all. With offset 0xFFFFFE00 a 32-bit sum would wrap to 512 bytes before
    // the base offset, a place that exists in the file, so the position must be refused and not
    // wrapped.
    struct {
        const char* name;
        std::uint32_t data_offset;
        std::size_t keep;  // bytes of the area left in the file
    } const cases[] = {
        {"cut inside the area", 0, 1000},
        {"cut at a block boundary", 0, 1024},
        {"area past the end of the file", 4096, 0},
        {"area beyond 32-bit positions", 0xFFFFFE00u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_package(pattern_bytes(2000, 4), {}, c.data_offset);
        bytes file = read_file(path("UPDZOLT.EXE"));
        file.resize(static_cast<std::size_t>(package_.package_base_offset) + c.keep);
        write_file(path("UPDZOLT.EXE"), file);
        EXPECT_FALSE(extract());
    }
}

TEST_F(Extraction, ReplacesAnEarlierOutputFile) {
    // Longer than the new 600 bytes, so an output file that was not truncated would show.
    write_file(path("ZOLT.$$2"), pattern_bytes(5000, 1));
    const bytes data = pattern_bytes(600, 8);
    write_package(data);
    EXPECT_TRUE(extract());
    EXPECT_EQ(read_file(path("ZOLT.$$2")), data);
}

TEST_F(Extraction, MissingPackageLeavesTheOutputAlone) {
    const bytes earlier = pattern_bytes(100, 1);
    write_file(path("ZOLT.$$2"), earlier);
    package_.selected_record = 0;
    EXPECT_FALSE(extract());
    // The package has to be opened before the output is created, or the earlier file would be lost
    // here.
    EXPECT_EQ(read_file(path("ZOLT.$$2")), earlier);
    EXPECT_EQ(progress_.calls.size(), 1u);  // the box was opened
}

TEST_F(Extraction, OutputThatCannotBeCreatedFails) {
    write_package(pattern_bytes(100, 1));
    const std::string out = path("no-such-dir/ZOLT.$$2");
    EXPECT_FALSE(extract_difference_file(path("UPDZOLT.EXE").c_str(), out.c_str(), package_,
                                         progress_.display()));
}

TEST_F(Extraction, StartOfTheDifferenceFileReadWithoutWritingOne) {
    struct {
        const char* name;
        std::size_t length;
        std::uint32_t data_offset;
        std::size_t keep;  // bytes of the area left in the file
        bool read;
    } const cases[] = {
        {"longer than the start", 3000, 0, 3072, true},
        {"shorter than the start: zeros after it", 40, 0, 512, true},
        {"area after another one", 700, 1024, 2048, true},
        {"package cut inside the start", 3000, 0, 64, false},
        {"area past the end of the file", 700, 4096, 0, false},
        {"area beyond 32-bit positions", 700, 0xFFFFFE00u, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = pattern_bytes(c.length, 6);
        update_table table{};
        table[0] = {"ZOLT 1.12b", "ZOLT 1.13", 1, c.data_offset,
                    static_cast<std::uint32_t>(data.size())};
        bytes file = package_head(700, table);
        package_ = {table, static_cast<std::int32_t>(file.size()), 0, ""};
        // The cap at 4,096 keeps the file small for the offset near 4 GiB; that case needs only
        // the value in the row.
        const std::size_t area_at = file.size() + std::min<std::size_t>(c.data_offset, 4096);
        // Fills the space before the area with 0x77, so a read that ignores the data offset
        // returns wrong bytes.
        file.resize(area_at, 0x77);
        append(file, scrambled_area(data));
        // Cuts the area, or lengthens the file with zeros, to the given number of bytes: 64 is
        // less than the 128 asked for and fails, while 512 holds all of the 40-byte case.
        file.resize(area_at + c.keep);
        write_file(path("UPDZOLT.EXE"), file);

        // Preset to 0xEE, so the zeros expected after short data must have been written by the
        // call.
        bytes start(128, 0xEE);
        EXPECT_EQ(read_difference_start(path("UPDZOLT.EXE").c_str(), package_, start), c.read);
        EXPECT_FALSE(std::filesystem::exists(path("ZOLT.$$2")));
        // After a failure the contents of start are left unchecked.
        if (!c.read) continue;
        bytes expected = prefix(data, std::min<std::size_t>(data.size(), 128));
        expected.resize(128, 0);
        EXPECT_EQ(start, expected);
    }
}

}  // namespace
}  // namespace updzolt::package
