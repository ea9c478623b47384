#include "patch/block_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include "tests/support/diff_builder.h"

namespace updzolt {
namespace {

using testing::bytes;

bytes counting_old(std::size_t n) {
    bytes old(n);
    std::iota(old.begin(), old.end(), uint8_t{0});
    return old;
}

struct loop_run {
    patch::block_loop_result result;
    bytes out;
};

loop_run run(const patch::patch_header& h, const bytes& bitmap, const bytes& old,
             const bytes& literals, const patch::progress_hook& progress = {}) {
    loop_run r;
    patch::span_old_source o(old);
    patch::span_literal_source l(literals);
    patch::vector_new_sink sink(r.out);
    r.result = patch::run_block_loop(h, bitmap, o, l, sink, progress);
    return r;
}

loop_run run_blocks(const std::vector<testing::block_spec>& blocks, const bytes& old,
                    uint16_t block_size, uint32_t new_size) {
    auto d = testing::make_diff(blocks, old, block_size, new_size);
    return run(d.header, d.bitmap, old, d.literals);
}

TEST(BlockLoop, BitOrderOfTheSeekExample) {
    // Bits 1,0: op_seek_copy; 24 offset bits in which only bit 2 of byte 1 is
    // set: offset 256. The second block's operation bits are bits 2 and 3 of
    // byte 3: 1,1 = op_literal.
    bytes bitmap = {0x01, 0x04, 0x00, 0x0C};
    patch::patch_header h = patch::make_patch_header();
    h.block_size = 2;
    h.new_size = 4;
    h.block_count = 2;
    auto r = run(h, bitmap, counting_old(300), {0xAA, 0xBB});
    EXPECT_EQ(r.out, (bytes{0x00, 0x01, 0xAA, 0xBB}));  // OLD[256], OLD[257]
    EXPECT_EQ(r.result.status, patch::block_loop_status::completed);
}

TEST(BlockLoop, BlockLengthsAreCutToNewSize) {
    // block_size 4, new_size 10, 4 blocks: 4, 4, 2 and 0 bytes; the empty
    // fourth block still takes its bits (here a seek, which moves nothing).
    auto r = run_blocks({testing::copy_block(), testing::literal_block({9, 9, 9, 9}),
                         testing::copy_block(), testing::seek_block(1)},
                        counting_old(20), 4, 10);
    EXPECT_EQ(r.out, (bytes{0, 1, 2, 3, 9, 9, 9, 9, 4, 5}));
    EXPECT_EQ(r.result.blocks_built, 4u);
}

TEST(BlockLoop, MixKeepsOldWhereTheMaskIsOne) {
    // After a seek block, p = 4: mask 1,0,1,0 takes OLD p and p+2 and two
    // literals; the next block goes on at p+4 and the literal after them.
    auto r = run_blocks({testing::seek_block(0), testing::mix_block("1010", {0xA1, 0xA2}),
                         testing::mix_block("0111", {0xA3})},
                        counting_old(20), 4, 12);
    EXPECT_EQ(r.out, (bytes{0, 1, 2, 3, 4, 0xA1, 6, 0xA2, 0xA3, 9, 10, 11}));
}

TEST(BlockLoop, LiteralLeavesTheOldPositionAlone) {
    auto r =
        run_blocks({testing::copy_block(), testing::literal_block({7, 7}), testing::copy_block()},
                   counting_old(10), 2, 6);
    EXPECT_EQ(r.out, (bytes{0, 1, 7, 7, 2, 3}));
}

TEST(BlockLoop, ShortReadsAreZeroFilledAtFullLength) {
    // OLD has 3 bytes, the literal stream 1: the blocks are still written whole.
    auto r =
        run_blocks({testing::copy_block(), testing::literal_block({5})}, counting_old(3), 4, 8);
    EXPECT_EQ(r.out, (bytes{0, 1, 2, 0, 5, 0, 0, 0}));
    EXPECT_EQ(r.result.status, patch::block_loop_status::completed);
}

TEST(BlockLoop, ProgressRunsBeforeEveryIntervalthBlock) {
    struct test_case {
        const char* name;
        uint32_t blocks, interval, calls;
    };
    const test_case kCases[] = {
        {"250 blocks at 3", 250, 3, 84},
        {"250 blocks at 100", 250, 100, 3},
        {"interval 0 means never", 250, 0, 0},
        {"interval beyond the count", 250, 0xFFFFFFFFu, 1},
        {"no blocks", 0, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        patch::patch_header h = patch::make_patch_header();
        h.block_size = 1;
        h.new_size = c.blocks;
        h.block_count = c.blocks;
        bytes bitmap(c.blocks / 4 + 1, 0);  // all op_copy
        uint32_t calls = 0;
        auto r = run(h, bitmap, counting_old(c.blocks), {}, {c.interval, [&] { ++calls; }});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(r.out.size(), c.blocks);
    }
}

TEST(BlockLoop, HostileCountsStayBounded) {
    // 4e9 blocks over a 10-byte bitmap: the bits run out after 40 blocks of
    // op_copy, the loop then copies OLD on while zero bits can describe it and
    // stops where OLD ends.
    patch::patch_header h = patch::make_patch_header();
    h.block_size = 256;
    h.new_size = 0xFFFFFFFFu;
    h.block_count = 4000000000u;
    auto r = run(h, bytes(10, 0), counting_old(100000), {});
    EXPECT_EQ(r.result.status, patch::block_loop_status::bitmap_exhausted);
    EXPECT_LE(r.out.size(), 100000u + 256);

    // With new_size reached the empty blocks end the loop at once.
    h.new_size = 100;
    r = run(h, bytes(10, 0xFF), counting_old(100000), {});  // op_literal blocks
    EXPECT_EQ(r.result.status, patch::block_loop_status::bitmap_exhausted);
    EXPECT_EQ(r.out.size(), 100u);
    EXPECT_LE(r.result.blocks_built, 41u);
}

TEST(BlockLoop, RefusesOversizedBlocks) {
    patch::patch_header h = patch::make_patch_header();
    h.block_size = 257;
    h.new_size = 1000;
    h.block_count = 3;
    auto r = run(h, bytes(4, 0), counting_old(1000), {});
    EXPECT_EQ(r.result.status, patch::block_loop_status::bad_block_size);
    EXPECT_TRUE(r.out.empty());
}

// What random_blocks() makes.
struct random_block_shape {
    std::size_t count;
    uint16_t block_size;
    uint32_t new_size;
    std::size_t seek_range;           // seek offsets are below this
    std::function<bool()> take_copy;  // true: the block is an op_copy
    uint32_t one_kept_byte_in;        // a mix keeps a byte unless rng() % this is 0
    std::size_t seek_from = 0;        // and at least this
    int only_op = -1;                 // 0 to 3: every block has that operation
};

// Seeded blocks of every operation; a block cut by new_size takes mask bits
// and literals only for the bytes it has.
std::vector<testing::block_spec> random_blocks(std::mt19937& rng, const random_block_shape& shape) {
    std::vector<testing::block_spec> blocks;
    uint32_t built = 0;
    for (std::size_t i = 0; i < shape.count; ++i) {
        uint32_t length = std::min<uint32_t>(shape.block_size, shape.new_size - built);
        built += length;
        auto op =
            shape.take_copy() ? patch::block_op::op_copy : static_cast<patch::block_op>(rng() % 4);
        if (shape.only_op >= 0) op = static_cast<patch::block_op>(shape.only_op);
        testing::block_spec b{op, "", 0, {}};
        if (op == patch::block_op::op_seek_copy)
            b.offset = static_cast<uint32_t>(shape.seek_from +
                                             rng() % (shape.seek_range - shape.seek_from));
        if (op == patch::block_op::op_mix) {
            for (uint32_t k = 0; k < length; ++k) {
                b.mask.push_back(rng() % shape.one_kept_byte_in ? '1' : '0');
            }
        }
        b.literals.resize(op == patch::block_op::op_literal ? length
                          : op == patch::block_op::op_mix
                              ? std::count(b.mask.begin(), b.mask.end(), '0')
                              : 0);
        for (auto& x : b.literals) x = static_cast<uint8_t>(rng());
        blocks.push_back(b);
    }
    return blocks;
}

// Seeded random block lists against the plain model of the fixture.
TEST(BlockLoop, RandomBlocksMatchTheModel) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        bytes old(rng() % 3000);
        for (auto& b : old) b = static_cast<uint8_t>(rng());
        uint16_t block_size = static_cast<uint16_t>(rng() % 257);
        std::size_t count = rng() % 120;
        uint32_t new_size = static_cast<uint32_t>(rng() % (block_size * count + 1));
        // Half copies, so that runs of them occur.
        auto blocks = random_blocks(
            rng, {count, block_size, new_size, old.size() + 10, [&] { return rng() % 2 != 0; }, 2});
        auto d = testing::make_diff(blocks, old, block_size, new_size);
        // Each progress call sees NEW built up to the block it precedes.
        uint32_t interval = rng() % 6;
        uint32_t calls = 0;
        loop_run r;
        patch::span_old_source o(old);
        patch::span_literal_source l(d.literals);
        patch::vector_new_sink sink(r.out);
        r.result = patch::run_block_loop(
            d.header, d.bitmap, o, l, sink,
            {interval, [&] {
                 uint64_t before = uint64_t{calls++} * interval * block_size;
                 EXPECT_EQ(r.out.size(), std::min<uint64_t>(before, new_size));
             }});
        EXPECT_EQ(r.out, testing::model_new(blocks, old, block_size, new_size));
        EXPECT_EQ(calls, interval == 0 ? 0 : (count + interval - 1) / interval);
    }
}

// Sources and sink that give direct access only through small windows,
// and wrappers that give none: the loop must build the same NEW, with the
// same result, whichever way it gets at the bytes.
class reads_only_old final : public patch::old_source {
  public:
    explicit reads_only_old(std::span<const uint8_t> data) : inner_(data) {}
    std::size_t read(std::span<uint8_t> out) override { return inner_.read(out); }
    void seek(uint64_t offset) override { inner_.seek(offset); }

  private:
    patch::span_old_source inner_;
};

class reads_only_literals final : public patch::literal_source {
  public:
    explicit reads_only_literals(std::span<const uint8_t> data) : inner_(data) {}
    std::size_t read(std::span<uint8_t> out) override { return inner_.read(out); }

  private:
    patch::span_literal_source inner_;
};

class writes_only_sink final : public patch::new_sink {
  public:
    explicit writes_only_sink(bytes& out) : out_(out) {}
    void write(std::span<const uint8_t> data) override {
        out_.insert(out_.end(), data.begin(), data.end());
    }

  private:
    bytes& out_;
};

// Views of OLD in aligned windows of `window` bytes, so blocks straddle them.
class windowed_old : public patch::old_source {
  public:
    windowed_old(std::span<const uint8_t> data, std::size_t window)
        : data_(data), window_(window) {}
    std::size_t read(std::span<uint8_t> out) override {
        std::size_t count =
            position_ < data_.size() ? std::min<uint64_t>(out.size(), data_.size() - position_) : 0;
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
        position_ += count;
        return count;
    }
    void seek(uint64_t offset) override { position_ = offset; }
    patch::old_view view(uint64_t position) override {
        if (position >= data_.size()) return {};
        uint64_t start = position - position % window_;
        std::size_t size = std::min<uint64_t>(window_, data_.size() - start);
        return {data_.subspan(start, size), start};
    }

  private:
    std::span<const uint8_t> data_;
    std::size_t window_;
    uint64_t position_ = 0;
};

// Shows at most `window` literals at a time.
class windowed_literals final : public patch::literal_source {
  public:
    windowed_literals(std::span<const uint8_t> data, std::size_t window)
        : inner_(data), data_(data), window_(window) {}
    std::size_t read(std::span<uint8_t> out) override {
        std::size_t got = inner_.read(out);
        position_ += got;
        return got;
    }
    std::span<const uint8_t> peek() override {
        return data_.subspan(position_, std::min(window_, data_.size() - position_));
    }
    void consume(std::size_t n) override {
        inner_.consume(n);
        position_ += n;
    }

  private:
    patch::span_literal_source inner_;
    std::span<const uint8_t> data_;
    std::size_t window_;
    std::size_t position_ = 0;
};

// Hands out rooms of changing sizes (0 included) and appends what is
// committed.
class rooms_sink final : public patch::new_sink {
  public:
    explicit rooms_sink(bytes& out) : out_(out) {}
    void write(std::span<const uint8_t> data) override {
        out_.insert(out_.end(), data.begin(), data.end());
    }
    std::span<uint8_t> room() override {
        static constexpr std::size_t sizes[] = {0, 3, 300, 17, 256, 1, 5000};
        room_.assign(sizes[calls_++ % std::size(sizes)], 0xEE);
        return room_;
    }
    void commit(std::size_t n) override {
        EXPECT_LE(n, room_.size());
        out_.insert(out_.end(), room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(n));
        room_.clear();
    }

  private:
    bytes& out_;
    bytes room_;
    std::size_t calls_ = 0;
};

TEST(BlockLoop, DirectAccessBuildsWhatReadsBuild) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        bytes old(rng() % 2000);
        for (auto& b : old) b = static_cast<uint8_t>(rng());
        uint16_t block_size = static_cast<uint16_t>(rng() % 2 ? rng() % 17 : rng() % 257);
        std::size_t count = rng() % 150;
        uint32_t new_size = static_cast<uint32_t>(rng() % (block_size * count + 1));
        auto blocks = random_blocks(rng, {count, block_size, new_size, old.size() + 300,
                                          [&] { return rng() % 3 == 0; }, 3});
        auto d = testing::make_diff(blocks, old, block_size, new_size);
        // Damage: literals, OLD or the bitmap cut short.
        bytes literals = d.literals, bitmap = d.bitmap, damaged_old = old;
        switch (rng() % 4) {
            case 1:
                literals.resize(rng() % (literals.size() + 1));
                break;
            case 2:
                damaged_old.resize(rng() % (old.size() + 1));
                break;
            case 3:
                bitmap.resize(rng() % (bitmap.size() + 1));
                break;
        }
        d.header.block_count += rng() % 3 == 0 ? rng() % 50 : 0;  // more blocks than bits
        const uint32_t interval = rng() % 5;

        auto run_with = [&](patch::old_source& o, patch::literal_source& l, patch::new_sink& sink,
                            bytes& out) {
            std::vector<std::size_t> sizes_at_calls;
            patch::block_loop_result result =
                patch::run_block_loop(d.header, bitmap, o, l, sink,
                                      {interval, [&] { sizes_at_calls.push_back(out.size()); }});
            return std::make_pair(result, sizes_at_calls);
        };
        bytes plain_out, direct_out, windowed_out;
        reads_only_old plain_old(damaged_old);
        reads_only_literals plain_literals(literals);
        writes_only_sink plain_sink(plain_out);
        auto plain = run_with(plain_old, plain_literals, plain_sink, plain_out);

        patch::span_old_source direct_old(damaged_old);
        patch::span_literal_source direct_literals(literals);
        rooms_sink direct_sink(direct_out);
        auto direct = run_with(direct_old, direct_literals, direct_sink, direct_out);

        windowed_old small_old(damaged_old, 1 + rng() % 40);
        windowed_literals small_literals(literals, 1 + rng() % 20);
        rooms_sink small_sink(windowed_out);
        auto windowed = run_with(small_old, small_literals, small_sink, windowed_out);

        for (const auto* other : {&direct, &windowed}) {
            EXPECT_EQ(other->first.status, plain.first.status);
            EXPECT_EQ(other->first.blocks_built, plain.first.blocks_built);
            EXPECT_EQ(other->first.bytes_written, plain.first.bytes_written);
            EXPECT_EQ(other->second, plain.second);  // NEW so far at each progress call
        }
        EXPECT_EQ(direct_out, plain_out);
        EXPECT_EQ(windowed_out, plain_out);
    }
}

// OLD, literals and room each handed out in memory of exactly its size,
// fresh for every call, so that a byte read or written past what was
// shown is one past an allocation, which the sanitizer builds catch.
class fenced_old final : public windowed_old {
  public:
    using windowed_old::windowed_old;
    patch::old_view view(uint64_t position) override {
        const patch::old_view window = windowed_old::view(position);
        if (window.bytes.empty()) return {};
        shown_ = std::make_unique<uint8_t[]>(window.bytes.size());
        std::copy_n(window.bytes.data(), window.bytes.size(), shown_.get());
        return {{shown_.get(), window.bytes.size()}, window.start};
    }

  private:
    std::unique_ptr<uint8_t[]> shown_;
};

class fenced_literals final : public patch::literal_source {
  public:
    fenced_literals(std::span<const uint8_t> data, std::size_t window)
        : data_(data), window_(window) {}
    std::size_t read(std::span<uint8_t> out) override {
        std::size_t count = std::min(out.size(), data_.size() - position_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
        position_ += count;
        return count;
    }
    std::span<const uint8_t> peek() override {
        std::size_t size = std::min(window_, data_.size() - position_);
        shown_ = std::make_unique<uint8_t[]>(size);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), size, shown_.get());
        return {shown_.get(), size};
    }
    void consume(std::size_t n) override {
        ASSERT_LE(n, data_.size() - position_);
        position_ += n;
    }

  private:
    std::span<const uint8_t> data_;
    std::size_t window_;
    std::size_t position_ = 0;
    std::unique_ptr<uint8_t[]> shown_;
};

class fenced_sink final : public patch::new_sink {
  public:
    fenced_sink(bytes& out, std::size_t room) : out_(out), room_size_(room) {}
    void write(std::span<const uint8_t> data) override {
        out_.insert(out_.end(), data.begin(), data.end());
    }
    std::span<uint8_t> room() override {
        room_ = std::make_unique_for_overwrite<uint8_t[]>(room_size_);
        return {room_.get(), room_size_};
    }
    void commit(std::size_t n) override {
        ASSERT_LE(n, room_size_);
        out_.insert(out_.end(), room_.get(), room_.get() + n);
        room_.reset();
    }

  private:
    bytes& out_;
    std::size_t room_size_;
    std::unique_ptr<uint8_t[]> room_;
};

// Long block lists through memory windows of every size, against the same
// lists read and written byte by byte through calls only: blocks of 1 to
// 256 bytes, seeks all over OLD or crowded at its end (where a block runs
// past it), and damage of every kind.
TEST(BlockLoop, BlocksInMemoryMatchBlocksThroughCalls) {
    enum class damage { none, literals_cut, old_cut, bitmap_cut };
    struct window_sizes {
        std::size_t old, literals, room;  // each: a random size up to this
    };
    struct loop_case {
        const char* name;
        uint16_t min_block, max_block;
        std::size_t count;
        bool seeks_at_old_end;
        damage harm;
        window_sizes windows;
        int only_op = -1;
        uint32_t copies_in_ten = 5;  // besides the copies among the other operations
    };
    constexpr window_sizes large = {1 << 20, 1 << 16, 1 << 16};
    constexpr window_sizes small = {600, 100, 2000};
    const loop_case cases[] = {
        {"small blocks", 1, 32, 1000, false, damage::none, large},
        {"seeks at OLD's end", 1, 32, 1000, true, damage::none, large},
        {"large blocks", 33, 256, 250, false, damage::none, large},
        {"large blocks at OLD's end", 33, 256, 250, true, damage::none, large},
        {"literals cut short", 1, 256, 500, false, damage::literals_cut, large},
        {"OLD cut short", 1, 256, 500, true, damage::old_cut, large},
        {"bitmap cut short", 1, 256, 500, false, damage::bitmap_cut, large},
        {"small windows", 1, 64, 500, true, damage::none, small},
        {"small windows, damaged", 1, 256, 500, false, damage::literals_cut, small},
        // One operation throughout, so that one window alone ends each run
        // of blocks built in memory: the room, the literal window, OLD's
        // view (many blocks: a run is planned from the bits left).
        {"copies into small rooms", 1, 48, 3000, false, damage::none, {1 << 20, 1, 2000}, 0},
        {"literals from small windows",
         1,
         48,
         3000,
         false,
         damage::none,
         {1 << 20, 2000, 1 << 16},
         3},
        {"mixes from small windows", 1, 48, 1000, false, damage::none, {1 << 20, 2000, 1 << 16}, 1},
        {"copies across OLD's views", 1, 48, 3000, false, damage::none, {2000, 1, 1 << 16}, 0},
        // OLD's views too short for the blocks in memory: the general path
        // builds them, from where OLD's read position really is.
        {"OLD's views shorter than a block",
         1,
         48,
         1000,
         false,
         damage::none,
         {24, 1 << 16, 1 << 16}},
        {"seeks at the end of OLD's views",
         1,
         48,
         1000,
         true,
         damage::none,
         {1 << 20, 1, 1 << 16},
         2},
        // Long runs of copies after every kind of block, up to the ends of
        // OLD, of its views, of the rooms and of the stretches between
        // progress calls.
        {"runs of copies", 1, 32, 3000, true, damage::none, large, -1, 9},
        {"runs of copies in small windows",
         1,
         32,
         3000,
         true,
         damage::none,
         {300, 100, 400},
         -1,
         9},
        {"runs of copies, OLD cut short", 1, 32, 3000, true, damage::old_cut, large, -1, 9},
    };
    for (const loop_case& c : cases) {
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            bytes old(1 + rng() % 6000);
            for (auto& b : old) b = static_cast<uint8_t>(rng());
            const auto block_size =
                static_cast<uint16_t>(c.min_block + rng() % (c.max_block - c.min_block + 1));
            const uint32_t new_size =
                static_cast<uint32_t>(block_size * c.count - rng() % (2 * block_size));
            const std::size_t seek_from =
                c.seeks_at_old_end ? old.size() - std::min<std::size_t>(old.size(), block_size + 40)
                                   : 0;
            auto blocks = random_blocks(
                rng, {c.count, block_size, new_size, old.size() + 8,
                      [&] { return rng() % 10 < c.copies_in_ten; }, 3, seek_from, c.only_op});
            auto d = testing::make_diff(blocks, old, block_size, new_size);
            bytes literals = d.literals, bitmap = d.bitmap, damaged_old = old;
            switch (c.harm) {
                case damage::none:
                    break;
                case damage::literals_cut:
                    literals.resize(rng() % (literals.size() + 1));
                    break;
                case damage::old_cut:
                    damaged_old.resize(rng() % (old.size() + 1));
                    break;
                case damage::bitmap_cut:
                    bitmap.resize(rng() % (bitmap.size() + 1));
                    d.header.block_count += rng() % 100;  // more blocks than bits
                    break;
            }
            const uint32_t intervals[] = {0, 0, 50, 500};
            const uint32_t interval = intervals[rng() % 4];

            auto run_with = [&](patch::old_source& o, patch::literal_source& l,
                                patch::new_sink& sink, bytes& out) {
                std::vector<std::size_t> sizes_at_calls;
                patch::block_loop_result result = patch::run_block_loop(
                    d.header, bitmap, o, l, sink,
                    {interval, [&] { sizes_at_calls.push_back(out.size()); }});
                return std::make_pair(result, sizes_at_calls);
            };
            bytes plain_out, memory_out;
            reads_only_old plain_old(damaged_old);
            reads_only_literals plain_literals(literals);
            writes_only_sink plain_sink(plain_out);
            auto plain = run_with(plain_old, plain_literals, plain_sink, plain_out);

            fenced_old memory_old(damaged_old, 1 + rng() % c.windows.old);
            fenced_literals memory_literals(literals, 1 + rng() % c.windows.literals);
            fenced_sink memory_sink(memory_out, 1 + rng() % c.windows.room);
            auto memory = run_with(memory_old, memory_literals, memory_sink, memory_out);

            EXPECT_EQ(memory.first.status, plain.first.status);
            EXPECT_EQ(memory.first.blocks_built, plain.first.blocks_built);
            EXPECT_EQ(memory.first.bytes_written, plain.first.bytes_written);
            EXPECT_EQ(memory.second, plain.second);
            EXPECT_EQ(memory_out, plain_out);
            if (c.harm == damage::none) {
                EXPECT_EQ(plain_out, testing::model_new(blocks, old, block_size, new_size));
            }
        }
    }
}

TEST(BlockLoop, MaskingIsItsOwnInverse) {
    bytes bitmap = {0x00, 0x5A, 0xFF};
    uint8_t key = patch::bitmap_key("secret");
    EXPECT_EQ(key, static_cast<uint8_t>(patch::password_hash("secret")));
    patch::unmask_bitmap(bitmap, key);
    patch::unmask_bitmap(bitmap, key);
    EXPECT_EQ(bitmap, (bytes{0x00, 0x5A, 0xFF}));
    EXPECT_EQ(patch::bitmap_key(""), 0);
}

}  // namespace
}  // namespace updzolt
