#include "patch/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/diff_builder.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using testing::bytes;
namespace ir = patch::info_result;

// finish() comes after the texts and header fields are set. A test that changes a text calls it
// again, while those that change just header fields do not.
testing::diff_file sample() {
    testing::diff_file d;
    d.text1 = "ZOLT 1.12b";
    d.text2 = "";
    d.text3 = "third";
    d.text4 = "release notes\nline two";
    d.bitmap = {0, 0};
    d.header.old_crc = 0xDEADBEEFu;
    d.header.block_size = 256;
    d.header.block_count = 12345;
    d.finish();
    return d;
}

// A record filled with a marker, so that untouched fields can be told apart.
patch::patch_info marked() {
    patch::patch_info info;
    for (auto* field : {info.text1.data(), info.text2.data(), info.text3.data()})
        std::memset(field, 'x', 256);
    info.text4.fill('x');
    info.format_version.fill('x');
    return info;
}

// A single written byte, even a NUL, makes this false.
bool untouched(const auto& field) {
    for (char c : field)
        if (c != 'x') return false;
    return true;
}

class ReadPatchInfo : public testing::temp_dir_test {
  public:
    ir::code read_info(const bytes& data, patch::patch_info& info) {
        write("diff.mdf", data);
        return patch::read_patch_info(path("diff.mdf").c_str(), info);
    }
};

TEST_F(ReadPatchInfo, CopiesTextsAndNumbers) {
    patch::patch_info info = marked();
    ASSERT_EQ(read_info(sample().data(), info), ir::valid);
    EXPECT_STREQ(info.format_version.data(), "1.50");
    EXPECT_STREQ(info.text1.data(), "ZOLT 1.12b");
    EXPECT_STREQ(info.text2.data(), "");
    EXPECT_STREQ(info.text3.data(), "third");
    EXPECT_STREQ(info.text4.data(), "release notes\nline two");
    EXPECT_EQ(info.old_crc, 0xDEADBEEFu);
    EXPECT_EQ(info.block_size, 256);
    EXPECT_EQ(info.block_count, 12345u);
    EXPECT_EQ(info.has_password, 0);
}

TEST_F(ReadPatchInfo, Results) {
    struct test_case {
        const char* name;
        std::function<void(testing::diff_file&)> change;
        ir::code expected;
        bool texts_written, numbers_written;
    };
    const test_case kCases[] = {
        {"valid", [](testing::diff_file&) {}, ir::valid, true, true},
        {"magic in lower case passes",
         [](testing::diff_file& d) {
             d.header.magic = {'m', 'd', 'F', 0};
         },
         ir::valid, true, true},
        {"magic without NUL", [](testing::diff_file& d) { d.header.magic[3] = 'X'; }, ir::not_mdf,
         false, false},
        {"other magic",
         [](testing::diff_file& d) {
             d.header.magic = {'M', 'D', 'G', 0};
         },
         ir::not_mdf, false, false},
        {"version 1.5",
         [](testing::diff_file& d) {
             d.header.format_version = {'1', '.', '5', 0, 0};
         },
         ir::other_version, false, true},
        {"version 1.500",
         [](testing::diff_file& d) {
             d.header.format_version = {'1', '.', '5', '0', '0'};
         },
         ir::other_version, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto d = sample();
        c.change(d);
        patch::patch_info info = marked();
        EXPECT_EQ(read_info(d.data(), info), c.expected);
        EXPECT_EQ(untouched(info.text1) && untouched(info.text2) && untouched(info.text3) &&
                      untouched(info.text4),
                  !c.texts_written);
        EXPECT_EQ(info.block_count == 12345u, c.numbers_written);
    }
    patch::patch_info info = marked();
    EXPECT_EQ(patch::read_patch_info(path("missing.mdf").c_str(), info), ir::cannot_open);
    EXPECT_TRUE(untouched(info.format_version) && untouched(info.text4));
}

TEST_F(ReadPatchInfo, LongerVersionIsCutAtFour) {
    auto d = sample();
    d.header.format_version = {'1', '.', '5', '0', '0'};
    patch::patch_info info = marked();
    EXPECT_EQ(read_info(d.data(), info), ir::other_version);
    EXPECT_STREQ(info.format_version.data(), "1.50");
    d.header.format_version = {'2', 0, 0, 0, 0};
    EXPECT_EQ(read_info(d.data(), info), ir::other_version);
    EXPECT_STREQ(info.format_version.data(), "2");
}

TEST_F(ReadPatchInfo, LongTextFourIsCutAndNothingIsWrittenPastIt) {
    auto d = sample();
    d.text4 = std::string(5000, 'n');
    d.finish();
    patch::patch_info info = marked();
    ASSERT_EQ(read_info(d.data(), info), ir::valid);
    EXPECT_EQ(std::strlen(info.text4.data()), 2047u);
    EXPECT_EQ(info.block_count, 12345u);  // the field after text4
}

TEST_F(ReadPatchInfo, PasswordFlag) {
    for (uint32_t crc : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(crc);
        auto d = sample();
        d.header.password_crc = crc;
        patch::patch_info info;
        ASSERT_EQ(read_info(d.data(), info), ir::valid);
        EXPECT_EQ(info.has_password, crc != 0 ? 1 : 0);
    }
}

TEST_F(ReadPatchInfo, FileCutShort) {
    bytes full = sample().data();
    // Inside text 1: the texts hold what is there.
    patch::patch_info info;
    ASSERT_EQ(read_info(bytes(full.begin(), full.begin() + 128 + 4), info), ir::valid);
    EXPECT_STREQ(info.text1.data(), "ZOLT");
    EXPECT_STREQ(info.text4.data(), "");
    // Inside the header: the rest of it reads as zeros.
    ASSERT_EQ(read_info(bytes(full.begin(), full.begin() + 12), info), ir::valid);
    EXPECT_EQ(info.old_crc, 0xEFu);
    EXPECT_EQ(info.block_count, 0u);
    EXPECT_EQ(read_info({}, info), ir::not_mdf);
}

}  // namespace
}  // namespace updzolt
