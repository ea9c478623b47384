#include "patch/file_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "patch/crc32.h"

#include "tests/patch/temp_dir.h"

namespace updzolt {
namespace {

using FileStreams = testing::TempDirTest;

TEST_F(FileStreams, SeekInsideTheBufferDoesNotReadAgain) {
    std::vector<uint8_t> data(3 * patch_files::stream_buffer_size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 256);
    patch_files::file_handle file(write("old", data).c_str(), "rb");
    patch_files::file_old_source old(file.get());
    uint8_t block[256];
    ASSERT_EQ(old.read(block, 256), 256u);
    EXPECT_EQ(old.file_reads(), 1u);
    old.seek(10);  // back, inside what was read
    ASSERT_EQ(old.read(block, 4), 4u);
    EXPECT_EQ(block[0], data[10]);
    old.seek(1000);  // forward, inside
    ASSERT_EQ(old.read(block, 4), 4u);
    EXPECT_EQ(block[3], data[1003]);
    EXPECT_EQ(old.file_reads(), 1u);

    old.seek(100000);  // outside: read again, small at first
    ASSERT_EQ(old.read(block, 256), 256u);
    EXPECT_EQ(block[255], data[100255]);
    EXPECT_EQ(old.file_reads(), 2u);
    old.seek(100000 + patch_files::min_fill_size - 2);  // across the end of what was read
    ASSERT_EQ(old.read(block, 4), 4u);
    EXPECT_EQ(block[3], data[100000 + patch_files::min_fill_size + 1]);
    EXPECT_EQ(old.file_reads(), 3u);

    // Reading on doubles each read up to the buffer size.
    old.seek(0);
    std::vector<uint8_t> all(data.size());
    ASSERT_EQ(old.read(all.data(), all.size()), all.size());
    EXPECT_EQ(all, data);
    old.seek(data.size() - 1);
    EXPECT_EQ(old.read(block, 4), 1u);
    old.seek(data.size() + 100);
    EXPECT_EQ(old.read(block, 4), 0u);
}

TEST_F(FileStreams, OldChecksumIsFileCrcAndLeavesTheFirstChunksCached) {
    constexpr std::size_t chunk = patch_files::old_chunk_size;
    constexpr std::size_t cache = patch_files::old_cache_chunks * chunk;
    const std::size_t sizes[] = {
        0, 1, chunk - 1, chunk, chunk + 1, cache - 1, cache, cache + 1, cache + 3 * chunk + 5};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        std::string p = write("old", data);
        patch_files::file_handle file(p.c_str(), "rb");
        patch_files::file_old_source old(file.get());
        EXPECT_EQ(old.checksum(), file_crc(p.c_str()));

        // The part that fits the cache is read from memory from now on.
        const uint64_t reads = old.file_reads();
        const std::size_t cached = std::min(size, cache);
        std::vector<uint8_t> back(cached);
        old.seek(0);
        ASSERT_EQ(old.read(back.data(), back.size()), cached);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        if (size < cache) {
            EXPECT_EQ(old.read(back.data(), 1), 0u);
        }
        EXPECT_EQ(old.file_reads(), reads);

        // A view joins the cached chunks that follow each other.
        old_view view = old.view(0);
        EXPECT_EQ(view.size, cached);
        EXPECT_EQ(view.start, 0u);
        if (size > cache) {
            std::vector<uint8_t> rest(size - cache);
            ASSERT_EQ(old.read(rest.data(), rest.size()), rest.size());
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + cache));
        }
    }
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
