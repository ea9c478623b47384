// Round trips through the encoder and the patch engine: every difference
// file the encoder writes must rebuild NEW exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "encoder/encoder.h"
#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "tests/support/encoder_test_support.h"

namespace updzolt::encoder {
namespace {

using testing::bytes;

// One block size of every class the format distinguishes in practice, and
// the automatic choice (0).
constexpr int kBlockSizes[] = {1, 2, 5, 8, 13, 16, 31, 64, 100, 255, 256, 0};

void expect_round_trip(const testing::temp_dir& dir, const bytes& old_data, const bytes& new_data,
                       const encode_options& options) {
    const encode_result r = encode_difference(old_data, new_data, options);
    ASSERT_TRUE(r.ok()) << r.failure().message;
    if (options.block_size != 0) {
        EXPECT_EQ(r->block_size, options.block_size);
    }
    const patch::patch_header h = patch::parse_patch_header(r->file);
    EXPECT_EQ(h.new_size, new_data.size());
    EXPECT_EQ(h.block_size, r->block_size);
    EXPECT_EQ(h.block_count, (new_data.size() + r->block_size - 1) / r->block_size);
    const testing::applied a = testing::apply_with_engine(dir, r->file, old_data, options.password);
    if (new_data.empty()) {
        // The CRC-32 of an empty file is 0, and so is that of a missing one:
        // the engine finds NEW "already patched" before it builds anything.
        EXPECT_EQ(a.result, patch::patch_result::already_patched);
        EXPECT_EQ(h.new_crc, 0u);
        return;
    }
    ASSERT_EQ(a.result, patch::patch_result::ok);
    EXPECT_TRUE(a.rebuilt == new_data) << "rebuilt NEW differs";
}

TEST(EncoderRoundTrip, EdgePairs) {
    std::mt19937 rng(7);
    const bytes some = testing::random_bytes(rng, 3000);
    const bytes other = testing::random_bytes(rng, 2000);
    const bytes zeros(5000, 0);
    struct pair_case {
        const char* name;
        bytes old_data, new_data;
    };
    const pair_case kCases[] = {
        {"both empty", {}, {}},
        {"empty OLD", {}, some},
        {"empty NEW", some, {}},
        {"equal", some, some},
        {"unrelated", some, other},
        {"one byte each", {1}, {2}},
        {"NEW a prefix of OLD", some, bytes(some.begin(), some.begin() + 1234)},
        {"NEW is OLD twice", some,
         [&] {
             bytes b = some;
             b.insert(b.end(), some.begin(), some.end());
             return b;
         }()},
        {"runs of zeros", zeros, bytes(7777, 0)},
    };
    testing::temp_dir dir;
    for (const auto& c : kCases) {
        for (int size : kBlockSizes) {
            SCOPED_TRACE(std::string(c.name) + ", block size " + std::to_string(size));
            encode_options options;
            options.block_size = size;
            expect_round_trip(dir, c.old_data, c.new_data, options);
        }
    }
}

TEST(EncoderRoundTrip, SeededEditedPairs) {
    testing::temp_dir dir;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        const std::size_t size = 500 + rng() % 20000;
        const bytes old_data =
            seed % 2 ? testing::code_like_bytes(rng, size) : testing::random_bytes(rng, size);
        const bytes new_data =
            testing::edited_copy(old_data, rng, 1 + static_cast<int>(rng() % 30));
        for (int size_class : kBlockSizes) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", block size " +
                         std::to_string(size_class));
            encode_options options;
            options.block_size = size_class;
            expect_round_trip(dir, old_data, new_data, options);
            if (HasFatalFailure()) return;
        }
    }
}

// Small pairs at every block size, applied in memory by the engine's block
// loop: block sizes larger than the files, last blocks of every length.
TEST(EncoderRoundTrip, SmallPairsAtEveryBlockSize) {
    for (int size = 1; size <= 256; ++size) {
        std::mt19937 rng(static_cast<uint32_t>(size) * 7919u);
        const bytes old_data = testing::code_like_bytes(rng, rng() % 600);
        const bytes new_data = testing::edited_copy(old_data, rng, 1 + static_cast<int>(rng() % 5));
        SCOPED_TRACE("block size " + std::to_string(size) + ", seed " +
                     std::to_string(size * 7919));
        encode_options options;
        options.block_size = size;
        const encode_result r = encode_difference(old_data, new_data, options);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        const patch::patch_header h = patch::parse_patch_header(r->file);
        bytes bitmap(r->file.begin() + patch::header_size,
                     r->file.begin() + patch::header_size + h.bitmap_length);
        patch::span_old_source old_reader(old_data);
        patch::span_literal_source literals(
            std::span<const uint8_t>(r->file).subspan(static_cast<std::size_t>(h.literal_offset)));
        bytes rebuilt;
        patch::vector_new_sink sink(rebuilt);
        const patch::block_loop_result loop =
            patch::run_block_loop(h, bitmap, old_reader, literals, sink);
        EXPECT_EQ(loop.status, patch::block_loop_status::completed);
        ASSERT_TRUE(rebuilt == new_data);
    }
}

TEST(EncoderRoundTrip, PasswordMasksTheBitmapAndIsRequired) {
    std::mt19937 rng(11);
    const bytes old_data = testing::code_like_bytes(rng, 4000);
    const bytes new_data = testing::edited_copy(old_data, rng, 10);
    encode_options options;
    options.block_size = 16;
    const encode_result plain = encode_difference(old_data, new_data, options);
    options.password = "open sesame";
    const encode_result locked = encode_difference(old_data, new_data, options);
    ASSERT_TRUE(plain.ok() && locked.ok());
    const patch::patch_header h = patch::parse_patch_header(locked->file);
    EXPECT_EQ(h.password_crc, patch::string_crc("open sesame"));
    EXPECT_EQ(patch::parse_patch_header(plain->file).password_crc, 0u);
    // Same plan, so the bitmaps differ exactly by the key.
    ASSERT_EQ(plain->file.size(), locked->file.size());
    const uint8_t key = patch::bitmap_key("open sesame");
    ASSERT_NE(key, 0);
    for (std::size_t k = 0; k < h.bitmap_length; ++k)
        ASSERT_EQ(locked->file[patch::header_size + k], plain->file[patch::header_size + k] ^ key)
            << k;

    testing::temp_dir dir;
    expect_round_trip(dir, old_data, new_data, options);
    EXPECT_EQ(testing::apply_with_engine(dir, locked->file, old_data, "wrong").result,
              patch::patch_result::wrong_password);
    EXPECT_EQ(testing::apply_with_engine(dir, locked->file, old_data).result,
              patch::patch_result::wrong_password);
}

TEST(EncoderRoundTrip, HeaderCarriesTextsAndTimes) {
    std::mt19937 rng(3);
    const bytes old_data = testing::random_bytes(rng, 1000);
    const bytes new_data = testing::edited_copy(old_data, rng, 5);
    encode_options options;
    options.text1 = "abc";
    options.text3 = "hello";
    options.text4 = std::string(300, 'x');
    options.access_time = 1000000000;
    options.modify_time = -5;
    const encode_result r = encode_difference(old_data, new_data, options);
    ASSERT_TRUE(r.ok()) << r.failure().message;
    const patch::patch_header h = patch::parse_patch_header(r->file);
    EXPECT_EQ(h.text1_length, 3);
    EXPECT_EQ(h.text2_length, 0);
    EXPECT_EQ(h.text3_length, 5);
    EXPECT_EQ(h.text4_length, 300);
    EXPECT_EQ(patch::bitmap_offset(h), 128u + 3 + 0 + 5 + 300);
    EXPECT_EQ(std::string(r->file.begin() + 128, r->file.begin() + 136), "abchello");
    EXPECT_EQ(h.access_time, 1000000000);
    EXPECT_EQ(h.modify_time, -5);
    EXPECT_EQ(static_cast<uint64_t>(h.literal_offset), patch::bitmap_offset(h) + h.bitmap_length);
    testing::temp_dir dir;
    expect_round_trip(dir, old_data, new_data, options);
}

TEST(EncoderRoundTrip, RefusesWhatTheFileCannotHold) {
    struct refusal {
        const char* name;
        encode_options options;
        const char* says;
    };
    auto with = [](auto change) {
        encode_options o;
        change(o);
        return o;
    };
    const refusal kCases[] = {
        {"text 1 of 256 bytes", with([](auto& o) { o.text1.assign(256, 'a'); }), "255"},
        {"text 3 of 256 bytes", with([](auto& o) { o.text3.assign(256, 'a'); }), "255"},
        {"text 4 of 2048 bytes", with([](auto& o) { o.text4.assign(2048, 'a'); }), "2047"},
        {"password of 128 characters", with([](auto& o) { o.password.assign(128, 'p'); }), "127"},
        {"password with a NUL", with([](auto& o) { o.password = std::string("a\0b", 3); }), "NUL"},
        {"block size 257", with([](auto& o) { o.block_size = 257; }), "256"},
        {"block size -1", with([](auto& o) { o.block_size = -1; }), "256"},
    };
    const bytes data(100, 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const encode_result r = encode_difference(data, data, c.options);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.failure().message.find(c.says), std::string::npos) << r.failure().message;
    }
    encode_options longest;
    longest.text1.assign(255, 'a');
    longest.text4.assign(2047, 'b');
    longest.password.assign(127, 'p');
    EXPECT_TRUE(encode_difference(data, data, longest).ok());
}

TEST(EncoderRoundTrip, OutputDoesNotDependOnThreads) {
    std::mt19937 rng(5);
    // Large enough for several search chunks and block size trials at once.
    const bytes old_data = testing::code_like_bytes(rng, 700000);
    const bytes new_data = testing::edited_copy(old_data, rng, 200);
    encode_options one, many;
    one.threads = 1;
    many.threads = 6;
    const encode_result a = encode_difference(old_data, new_data, one);
    const encode_result b = encode_difference(old_data, new_data, many);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->block_size, b->block_size);
    EXPECT_TRUE(a->file == b->file);
}

TEST(EncoderRoundTrip, ChosenBlockSizeBeatsFixedOnes) {
    std::mt19937 rng(9);
    const bytes old_data = testing::code_like_bytes(rng, 60000);
    const bytes new_data = testing::edited_copy(old_data, rng, 60);
    const encode_result chosen = encode_difference(old_data, new_data, {});
    ASSERT_TRUE(chosen.ok());
    for (int size : {4, 8, 16, 32, 64, 128, 256}) {
        SCOPED_TRACE(size);
        encode_options fixed;
        fixed.block_size = size;
        const encode_result r = encode_difference(old_data, new_data, fixed);
        ASSERT_TRUE(r.ok());
        EXPECT_LE(chosen->file.size(), r->file.size() + 1);  // +1: rounding of the bitmap
    }
}

// A choice of the block size by a measure of the whole file, as for a
// compressed row: sizes made up per block size, read back from the header.
struct made_up_measures {
    std::map<int, uint64_t> estimate, measure;  // by block size; others are large
    std::mutex mutex;
    std::set<int> estimated, measured;
    std::atomic<int> running{0}, most_running{0};

    static int block_size_of(std::span<const uint8_t> file) {
        return patch::parse_patch_header(file).block_size;
    }
    uint64_t size_by(const std::map<int, uint64_t>& sizes, std::set<int>& seen,
                     std::span<const uint8_t> file) {
        const int size = block_size_of(file);
        {
            std::lock_guard lock(mutex);
            seen.insert(size);
        }
        const auto at = sizes.find(size);
        return at != sizes.end() ? at->second : 10000000 + static_cast<uint64_t>(size);
    }
    void set(encode_options& o, bool with_estimate, uint64_t measure_memory = 0) {
        o.measure.size = [this](std::span<const uint8_t> file) {
            const int now = ++running;
            for (int most = most_running;
                 now > most && !most_running.compare_exchange_weak(most, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint64_t size = size_by(measure, measured, file);
            --running;
            return size;
        };
        o.measure.memory = [measure_memory](uint64_t) { return measure_memory; };
        if (with_estimate)
            o.estimate.size = [this](std::span<const uint8_t> file) {
                return size_by(estimate, estimated, file);
            };
    }
};

TEST(EncoderRoundTrip, ChoiceByMeasure) {
    std::mt19937 rng(3);
    const bytes old_data = testing::code_like_bytes(rng, 40000);
    const bytes new_data = testing::edited_copy(old_data, rng, 40);
    const testing::temp_dir dir;

    // Measured alone: every size tried is measured and the smallest wins,
    // here one of the second round (12 to 20), around the first round's best.
    {
        made_up_measures m;
        m.measure = {{16, 5000}, {23, 5100}, {18, 4900}};
        encode_options o;
        m.set(o, false);
        const encode_result r = encode_difference(old_data, new_data, o);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        EXPECT_EQ(r->block_size, 18);
        EXPECT_TRUE(m.measured.count(8) && m.measured.count(256) && m.measured.count(18));
        expect_round_trip(dir, old_data, new_data, o);
    }
    // When the first round's smallest size wins, the second round goes
    // down to blocks of 2.
    {
        made_up_measures m;
        m.measure = {{8, 5000}, {11, 5100}, {2, 4900}};
        encode_options o;
        m.set(o, false);
        const encode_result r = encode_difference(old_data, new_data, o);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        EXPECT_EQ(r->block_size, 2);
        EXPECT_TRUE(m.measured.count(3) && !m.measured.count(1));
        expect_round_trip(dir, old_data, new_data, o);
    }
    // With an estimate: the sizes are ranked by it, and the measure decides
    // only between the three best when their estimates lie within 2%;
    // a size far behind by the estimate is never measured.
    {
        made_up_measures m;
        m.estimate = {{16, 100000}, {17, 100500}, {13, 101000}, {12, 101500}, {64, 150000}};
        m.measure = {{16, 5000}, {17, 5200}, {13, 4950}, {12, 10}, {64, 1}};
        encode_options o;
        m.set(o, true);
        const encode_result r = encode_difference(old_data, new_data, o);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        EXPECT_EQ(r->block_size, 13);
        EXPECT_EQ(m.measured, (std::set<int>{13, 16, 17}));
        EXPECT_TRUE(m.estimated.count(8) && m.estimated.count(256) && m.estimated.count(12));
    }
    // One size clearly ahead by the estimate is taken without a measure.
    {
        made_up_measures m;
        m.estimate = {{16, 100000}, {17, 102100}};
        encode_options o;
        m.set(o, true);
        const encode_result r = encode_difference(old_data, new_data, o);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        EXPECT_EQ(r->block_size, 16);
        EXPECT_TRUE(m.measured.empty());
    }
    // Trials that each take more memory than the encoder allows them run one
    // at a time; the file does not depend on the number of threads. Two
    // that would fit in NEW + 256 MiB, but not beside OLD and NEW, do too.
    const struct {
        const char* what;
        uint64_t claim;
    } alone[] = {
        {"more than the bound", uint64_t{1} << 40},
        {"half the bound less a quarter of OLD",
         (memory_bound_beside_new - old_data.size() / 2) / 2},
    };
    for (const auto& c : alone) {
        SCOPED_TRACE(c.what);
        std::vector<bytes> files;
        for (const int threads : {1, 6}) {
            made_up_measures m;
            m.measure = {{16, 5000}, {23, 5100}, {18, 4900}};
            encode_options o;
            o.threads = threads;
            m.set(o, false, c.claim);
            const encode_result r = encode_difference(old_data, new_data, o);
            ASSERT_TRUE(r.ok()) << r.failure().message;
            EXPECT_EQ(m.most_running, 1);
            files.push_back(r->file);
        }
        EXPECT_TRUE(files[0] == files[1]);
    }
}

// The block size chosen is planned again with each of the other prices, and
// the measure takes the smallest plan of all, whatever the thread count:
// measured by their bitmaps, the plan priced for cheap literals wins; by
// their length the raw plan does, as without other prices.
TEST(EncoderRoundTrip, OtherPricesCompeteByTheMeasure) {
    std::mt19937 rng(8);
    const bytes old_data = testing::code_like_bytes(rng, 30000);
    const bytes new_data = testing::edited_copy(old_data, rng, 60);
    const testing::temp_dir dir;
    block_prices cheap_literals;
    cheap_literals.literal = price_unit / 4;
    using measure_function = std::function<uint64_t(std::span<const uint8_t>)>;
    const measure_function bitmap_length = [](std::span<const uint8_t> file) {
        return uint64_t{patch::parse_patch_header(file).bitmap_length};
    };
    const measure_function file_length = [](std::span<const uint8_t> file) {
        return uint64_t{file.size()};
    };
    for (const bool by_bitmap : {true, false}) {
        SCOPED_TRACE(by_bitmap ? "by bitmap" : "by length");
        encode_options o;
        o.measure.size = by_bitmap ? bitmap_length : file_length;
        o.estimate.size = o.measure.size;
        const encode_result alone = encode_difference(old_data, new_data, o);
        ASSERT_TRUE(alone.ok()) << alone.failure().message;
        o.other_prices = {cheap_literals};
        std::vector<bytes> files;
        for (const int threads : {1, 4}) {
            o.threads = threads;
            const encode_result r = encode_difference(old_data, new_data, o);
            ASSERT_TRUE(r.ok()) << r.failure().message;
            files.push_back(r->file);
        }
        EXPECT_TRUE(files[0] == files[1]);
        if (by_bitmap)
            EXPECT_LT(bitmap_length(files[0]), bitmap_length(alone->file));
        else
            EXPECT_TRUE(files[0] == alone->file);
        expect_round_trip(dir, old_data, new_data, o);
    }
}

TEST(EncoderRoundTrip, ProgressRisesToTheEnd) {
    std::mt19937 rng(1);
    const bytes old_data = testing::random_bytes(rng, 5000);
    const bytes new_data = testing::edited_copy(old_data, rng, 5);
    std::vector<double> seen;
    encode_options options;
    options.progress = [&](double f, std::string_view) { seen.push_back(f); };
    ASSERT_TRUE(encode_difference(old_data, new_data, options).ok());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

// OLD and NEW beyond 16 MiB: op_seek_copy reaches OLD only up to 16,777,215,
// op_copy and op_mix go on past it; OLD is indexed for searches only up to
// there, sparsely beyond. The file must not depend on the threads there either.
TEST(EncoderRoundTrip, FilesLargerThanTheSeekRange) {
    std::mt19937 rng(17);
    const std::size_t size = (16u << 20) + (640u << 10);
    bytes old_data = testing::random_bytes(rng, size);
    // OLD repeats itself at a distance of 50 across the seek limit.
    for (std::size_t at = 16777202; at < 16777266; ++at) old_data[at] = old_data[at - 50];
    bytes new_data = old_data;
    for (std::size_t at : {std::size_t{100}, std::size_t{16800000}, std::size_t{17000000}})
        new_data[at] ^= 0x55;
    // A deletion past the seek range: NEW's tail lies in OLD where no seek
    // can go, so it must be rebuilt from literals.
    new_data.erase(new_data.begin() + 17100000, new_data.begin() + 17100100);
    // A deletion just past the range whose diagonal has a block that agrees
    // with OLD before it (the last block a seek can enter): entered there
    // and held with mixes, the 322 KB after it copy.
    new_data.erase(new_data.begin() + 16777904, new_data.begin() + 16777954);
    // And a piece of OLD from beyond the range repeated early in NEW: NEW
    // runs ahead of OLD from there on, which literal blocks make up for.
    new_data.insert(new_data.begin() + 5000, old_data.begin() + 17050000,
                    old_data.begin() + 17054096);
    // One encode is enough to prove the round trip where the sanitizers
    // slow everything down; elsewhere one thread and several are compared.
#ifdef UPDZ_SANITIZED_BUILD
    const int kThreads[] = {4};
#else
    const int kThreads[] = {1, 4};
#endif
    bytes first;
    for (int threads : kThreads) {
        SCOPED_TRACE(threads);
        encode_options options;
        options.block_size = 64;
        options.threads = threads;
        const encode_result r = encode_difference(old_data, new_data, options);
        ASSERT_TRUE(r.ok()) << r.failure().message;
        // The tail after the last deletion (332 KB) and the 4 KB piece are
        // literals, the control bits take 68 KB; the rest copies (had the
        // 322 KB after the first deletion been literals, over 700 KB).
        EXPECT_LT(r->file.size(), 420u << 10);
        if (first.empty()) {
            first = r->file;
            testing::temp_dir dir;
            const testing::applied a = testing::apply_with_engine(dir, r->file, old_data);
            ASSERT_EQ(a.result, patch::patch_result::ok);
            EXPECT_TRUE(a.rebuilt == new_data);
        } else {
            EXPECT_TRUE(r->file == first) << "the file depends on the thread count";
        }
    }
}

}  // namespace
}  // namespace updzolt::encoder
