#include "patch/file_streams.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/patch/temp_dir.h"

namespace updzolt {
namespace {

using FileStreams = testing::TempDirTest;

TEST_F(FileStreams, SeekInsideTheBufferDoesNotReadAgain) {
    std::vector<uint8_t> data(3 * patch_files::stream_buffer_size);
    std::iota(data.begin(), data.end(), uint8_t{0});
    patch_files::file_handle file(write("old", data).c_str(), "rb");
    patch_files::file_old_source old(file.get());
    uint8_t block[256];
    ASSERT_EQ(old.read(block, 256), 256u);
    old.seek(10);
    ASSERT_EQ(old.read(block, 4), 4u);
    EXPECT_EQ(block[0], 10);
    old.seek(patch_files::stream_buffer_size - 2);  // the last two buffered bytes and beyond
    ASSERT_EQ(old.read(block, 4), 4u);
    EXPECT_EQ(block[3], data[patch_files::stream_buffer_size + 1]);
    EXPECT_EQ(old.file_reads(), 2u);
    old.seek(5);  // left the buffer behind
    ASSERT_EQ(old.read(block, 1), 1u);
    EXPECT_EQ(block[0], 5);
    EXPECT_EQ(old.file_reads(), 3u);
    old.seek(data.size() - 1);
    EXPECT_EQ(old.read(block, 4), 1u);
    old.seek(data.size() + 100);
    EXPECT_EQ(old.read(block, 4), 0u);
}

TEST_F(FileStreams, LiteralStreamFromItsOffset) {
    patch_files::file_handle file(write("diff", {1, 2, 3, 4, 5}).c_str(), "rb");
    uint8_t out[8];
    patch_files::file_literal_source literals(file.get(), 3);
    EXPECT_EQ(literals.read(out, 8), 2u);
    EXPECT_EQ(out[0], 4);
    patch_files::file_literal_source negative(file.get(), -1);
    EXPECT_EQ(negative.read(out, 8), 0u);
}

TEST_F(FileStreams, SinkWritesEverythingInOrder) {
    std::vector<uint8_t> data(2 * patch_files::stream_buffer_size + 77);
    std::iota(data.begin(), data.end(), uint8_t{3});
    {
        patch_files::file_handle file(path("new").c_str(), "wb");
        patch_files::file_new_sink sink(file.get());
        for (std::size_t at = 0; at < data.size(); at += 200)
            sink.write(data.data() + at, std::min<std::size_t>(200, data.size() - at));
        EXPECT_TRUE(sink.flush());
    }
    EXPECT_EQ(read(path("new")), data);
}

}  // namespace
}  // namespace updzolt
