#include "patch/internal/file_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>

#include "patch/files.h"

#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using FileStreams = testing::temp_dir_test;

TEST_F(FileStreams, SeekInsideTheBufferDoesNotReadAgain) {
    std::vector<uint8_t> data(3 * patch::internal::stream_buffer_size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 256);
    base::file file = base::open_regular(write("old", data).c_str()).value();
    patch::internal::file_old_source old(file);
    uint8_t block[256];
    ASSERT_EQ(old.read({block, 256}), 256u);
    EXPECT_EQ(old.file_reads(), 1u);
    old.seek(10);  // back, inside what was read
    ASSERT_EQ(old.read({block, 4}), 4u);
    EXPECT_EQ(block[0], data[10]);
    old.seek(1000);  // forward, inside
    ASSERT_EQ(old.read({block, 4}), 4u);
    EXPECT_EQ(block[3], data[1003]);
    EXPECT_EQ(old.file_reads(), 1u);

    old.seek(100000);  // outside: read again, small at first
    ASSERT_EQ(old.read({block, 256}), 256u);
    EXPECT_EQ(block[255], data[100255]);
    EXPECT_EQ(old.file_reads(), 2u);
    old.seek(100000 + patch::internal::min_fill_size - 2);  // across the end of what was read
    ASSERT_EQ(old.read({block, 4}), 4u);
    EXPECT_EQ(block[3], data[100000 + patch::internal::min_fill_size + 1]);
    EXPECT_EQ(old.file_reads(), 3u);

    // Reading on doubles each read up to the buffer size.
    old.seek(0);
    std::vector<uint8_t> all(data.size());
    ASSERT_EQ(old.read({all.data(), all.size()}), all.size());
    EXPECT_EQ(all, data);
    old.seek(data.size() - 1);
    EXPECT_EQ(old.read({block, 4}), 1u);
    old.seek(data.size() + 100);
    EXPECT_EQ(old.read({block, 4}), 0u);
}

// The checksum pass leaves OLD's first part in memory: its seek window, or
// the first chunks of the cache when there is no window (size 0); mapped
// or, for blocks that seek often, read into huge pages where the window
// is large enough and the system offers them.
TEST_F(FileStreams, OldChecksumIsFileCrcAndLeavesTheFirstPartInMemory) {
    constexpr std::size_t chunk = patch::internal::old_chunk_size;
    constexpr std::size_t cache = patch::internal::old_cache_chunks * chunk;
    constexpr std::size_t huge = patch::internal::huge_window_size;
    const std::size_t sizes[] = {0,
                                 1,
                                 chunk - 1,
                                 chunk,
                                 chunk + 1,
                                 cache - 1,
                                 cache,
                                 cache + 1,
                                 cache + 3 * chunk + 5,
                                 huge + 3 * chunk + 5};
    const std::size_t windows[] = {0, 3 * chunk + 5, cache + 1, huge,
                                   patch::internal::seek_window_size};
    for (const bool many_seeks : {false, true}) {
        for (std::size_t window : windows) {
            for (std::size_t size : sizes) {
                SCOPED_TRACE("window " + std::to_string(window) + ", size " + std::to_string(size) +
                             (many_seeks ? ", many seeks" : ""));
                std::vector<uint8_t> data(size);
                for (std::size_t i = 0; i < size; ++i)
                    data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
                std::string p = write("old", data);
                base::file file = base::open_regular(p.c_str()).value();
                patch::internal::file_old_source old(file, window, many_seeks);
                EXPECT_EQ(old.checksum(), patch::file_crc(p.c_str()));
                const std::size_t in_memory =
                    window == 0 ? std::min(size, cache) : std::min(size, window);
                EXPECT_EQ(old.window_length(), window == 0 ? 0 : in_memory);

                // That part is read from memory from now on, whatever the seeks.
                const uint64_t reads = old.file_reads();
                std::vector<uint8_t> back(in_memory);
                for (std::size_t at : {in_memory / 2, std::size_t{0}}) {
                    old.seek(at);
                    ASSERT_EQ(old.read({back.data(), in_memory - at}), in_memory - at);
                    EXPECT_TRUE(std::equal(
                        back.begin(), back.begin() + static_cast<std::ptrdiff_t>(in_memory - at),
                        data.begin() + static_cast<std::ptrdiff_t>(at)));
                }
                if (window == 0 ? size < cache : size <= window) {
                    EXPECT_EQ(old.read({back.data(), 1}), 0u);
                }
                EXPECT_EQ(old.file_reads(), reads);

                // A view shows all of it at once (the cache's from its first chunk).
                patch::old_view view = old.view(window == 0 ? 0 : in_memory / 2);
                EXPECT_EQ(view.bytes.size(), in_memory);
                EXPECT_EQ(view.start, 0u);
                if (size > in_memory) {
                    std::vector<uint8_t> rest(size - in_memory);
                    ASSERT_EQ(old.read({rest.data(), rest.size()}), rest.size());
                    EXPECT_TRUE(std::equal(rest.begin(), rest.end(),
                                           data.begin() + static_cast<std::ptrdiff_t>(in_memory)));
                    // Beyond the window, views come from a mapping or the
                    // chunk cache.
                    patch::old_view beyond = old.view(size - 1);
                    EXPECT_LE(beyond.start, size - 1);
                    EXPECT_GT(beyond.start + beyond.bytes.size(), size - 1);
                    EXPECT_EQ(beyond.bytes[size - 1 - beyond.start], data[size - 1]);
                }
            }
        }
    }
}

// Where the window is a mapping of OLD, someone else may cut OLD short
// after its checksum: what is gone reads as zeros (NEW's checksum then
// fails), and the process lives on.
TEST_F(FileStreams, OldCutShortUnderItsWindowReadsAsZeros) {
    std::vector<uint8_t> data(300 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(1 + i % 253);
    const std::string p = write("old", data);
    base::file file = base::open_regular(p.c_str()).value();
    patch::internal::file_old_source old(file);
    ASSERT_EQ(old.checksum(), patch::file_crc(p.c_str()));
    if (old.file_reads() != 0) GTEST_SKIP() << "OLD is read into memory here, not mapped";

    const std::size_t kept = data.size() / 3;
    std::filesystem::resize_file(p, kept);
    std::vector<uint8_t> back(data.size());
    old.seek(0);
    ASSERT_EQ(old.read({back.data(), back.size()}), back.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_EQ(back[i], i < kept ? data[i] : 0) << "at " << i;
    const patch::old_view view = old.view(data.size() - 1);
    ASSERT_EQ(view.bytes.size(), data.size());
    EXPECT_EQ(view.bytes[data.size() - 1], 0);
}

// OLD beyond its window and the literal stream are read through mappings
// that move on: reads, views and peeks across their borders give the file.
TEST_F(FileStreams, ReadsAcrossMovingMappingsGiveTheFile) {
    std::vector<uint8_t> data(2 * patch::internal::moving_map_size + 12345);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 4093);
    const std::string p = write("f", data);
    base::file file = base::open_regular(p.c_str()).value();

    patch::internal::file_old_source old(file, 100);
    ASSERT_EQ(old.checksum(), patch::file_crc(p.c_str()));
    std::vector<uint8_t> back(data.size());
    old.seek(0);
    for (std::size_t at = 0; at < data.size(); at += 4099)
        ASSERT_EQ(old.read({back.data() + at, std::min<std::size_t>(4099, data.size() - at)}),
                  std::min<std::size_t>(4099, data.size() - at));
    EXPECT_EQ(back, data);
    // Where OLD cannot be mapped, the chunk cache reads it.
    const bool mapped = old.file_reads() == 0;
    for (uint64_t at :
         {uint64_t{100}, uint64_t{patch::internal::moving_map_size - 1},
          uint64_t{patch::internal::moving_map_size + 100 - patch::internal::min_fill_size},
          uint64_t{data.size() - 1}}) {
        SCOPED_TRACE(at);
        const patch::old_view view = old.view(at);
        ASSERT_LE(view.start, at);
        ASSERT_LT(at - view.start, view.bytes.size());
        if (mapped) {
            EXPECT_GE(view.start + view.bytes.size(),
                      std::min<uint64_t>(at + patch::internal::min_fill_size, data.size()));
        }
        EXPECT_EQ(view.bytes[at - view.start], data[at]);
    }
    EXPECT_EQ(old.view(data.size()).bytes.size(), 0u);

    patch::internal::file_literal_source literals(file, 7);
    std::vector<uint8_t> stream;
    while (true) {
        // Half of what peek shows is consumed, then a few bytes are read.
        const std::span<const uint8_t> shown = literals.peek();
        stream.insert(stream.end(), shown.begin(), shown.begin() + shown.size() / 2);
        literals.consume(shown.size() / 2);
        uint8_t few[5000];
        const std::size_t got = literals.read(few);
        stream.insert(stream.end(), few, few + got);
        if (got < sizeof few) break;
    }
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), data.begin() + 7, data.end()));
    EXPECT_EQ(stream.size(), data.size() - 7);
}

TEST_F(FileStreams, LiteralStreamFromItsOffset) {
    base::file file = base::open_regular(write("diff", {1, 2, 3, 4, 5}).c_str()).value();
    uint8_t out[8];
    patch::internal::file_literal_source literals(file, 3);
    EXPECT_EQ(literals.read({out, 8}), 2u);
    EXPECT_EQ(out[0], 4);
    patch::internal::file_literal_source negative(file, -1);
    EXPECT_EQ(negative.read({out, 8}), 0u);
}

// Bytes put in the room and bytes written come out in order, across the
// writes of whole buffers; the room is never less than new_min_room.
TEST_F(FileStreams, SinkWritesEverythingInOrder) {
    std::vector<uint8_t> data(3 * patch::internal::new_write_size + 77);
    std::iota(data.begin(), data.end(), uint8_t{3});
    {
        base::file file = base::create_exclusive(path("new").c_str());
        patch::internal::file_new_sink sink(file);
        std::size_t at = 0;
        for (std::size_t step = 0; at < data.size(); ++step) {
            const std::size_t n =
                std::min<std::size_t>(step % 3 == 0 ? 4099 : 200, data.size() - at);
            if (step % 2 == 0) {
                sink.write({data.data() + at, n});
            } else {
                const std::span<uint8_t> room = sink.room();
                ASSERT_GE(room.size(), patch::internal::new_min_room);
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
                sink.commit(n);
            }
            at += n;
        }
        EXPECT_TRUE(sink.flush());
    }
    EXPECT_EQ(read(path("new")), data);
}

}  // namespace
}  // namespace updzolt
