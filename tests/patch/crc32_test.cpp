#include "patch/crc32.h"
#include "patch/files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

uint32_t stepwise(const std::vector<uint8_t>& data) {
    uint32_t value = 0;
    for (uint8_t b : data) value = patch::crc32_step(b, value);
    return value;
}

TEST(Crc32, TableHasStandardEntries) {
    EXPECT_EQ(patch::crc32_table[0], 0u);
    EXPECT_EQ(patch::crc32_table[1], 0x77073096u);
    EXPECT_EQ(patch::crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32, TextCheckValues) {
    struct test_case {
        const char* name;
        const char* text;
        uint32_t crc;
    };
    const test_case kCases[] = {
        {"empty", "", 0},
        {"abc", "abc", 0x352441C2u},
        {"check value", "123456789", 0xCBF43926u},
        {"bytes above 0x7f count as bytes", "\x80\xff\xfe", 0xD755E0FBu},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patch::string_crc(c.text), c.crc);
    }
}

// crc32_update must agree with the byte step for every length and alignment,
// across the thresholds of its faster methods (64 and 256 bytes, 16-byte
// steps) and beyond the 128-byte stride of the widest one.
TEST(Crc32, UpdateMatchesStepAtEveryLengthAndOffset) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 700; ++n) lengths.push_back(n);
    for (std::size_t n : {1023, 1024, 1025, 4096, 4111, 4900}) lengths.push_back(n);
    for (std::size_t start = 0; start < 17; start += 3) {
        for (std::size_t length : lengths) {
            std::vector<uint8_t> part(data.begin() + start, data.begin() + start + length);
            uint32_t expected = stepwise(part);
            ASSERT_EQ(patch::crc32_update(0, {data.data() + start, length}), expected)
                << "start " << start << " length " << length;
            ASSERT_EQ(patch::internal::table_update(0, {data.data() + start, length}), expected)
                << "tables only, start " << start << " length " << length;
        }
    }
}

TEST(Crc32, RunningValueCarriesOn) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>("123456789");
    uint32_t value = patch::crc32_update(0, {text, 4});
    EXPECT_EQ(patch::crc32_update(value, {text + 4, 5}), 0xCBF43926u);
}

TEST(Crc32, PasswordHashMixesPosition) {
    EXPECT_EQ(patch::password_hash(""), 0u);
    EXPECT_EQ(patch::password_hash("x"), patch::string_crc("x"));
    uint32_t expected = patch::crc32_step('a', 0);
    expected = patch::crc32_step('b', expected) ^ 1;
    expected = patch::crc32_step('c', expected) ^ 2;
    EXPECT_EQ(patch::password_hash("abc"), expected);
    EXPECT_NE(patch::password_hash("abc"), patch::string_crc("abc"));
}

class FileCrc : public testing::temp_dir_test {};

TEST_F(FileCrc, WholeFileBinary) {
    EXPECT_EQ(patch::file_crc(write("abc", {'a', 'b', 'c'}).c_str()), 0x352441C2u);
    EXPECT_EQ(patch::file_crc(write("empty", {}).c_str()), 0u);
    EXPECT_EQ(patch::file_crc((dir_ / "missing").string().c_str()), 0u);
    std::vector<uint8_t> binary = {0x00, 0x0D, 0x0A, 0x1A, 0x0A, 0x0D, 0x00};
    EXPECT_EQ(patch::file_crc(write("binary", binary).c_str()), stepwise(binary));
}

TEST_F(FileCrc, LargerThanReadBuffer) {
    std::vector<uint8_t> data(200 * 1024 + 13);
    std::mt19937 rng(3);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(patch::file_crc(write("large", data).c_str()), stepwise(data));
}

}  // namespace
}  // namespace updzolt
