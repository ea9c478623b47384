// The encoder's parts on small fixtures: suffix index, match finder, block
// planner and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "encoder/internal/far_index.h"
#include "encoder/internal/match_finder.h"
#include "encoder/planner.h"
#include "encoder/suffix_index.h"
#include "encoder/writer.h"
#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "tests/support/encoder_test_support.h"

namespace updzolt::encoder {
namespace {

using testing::bytes;

bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// NEW rebuilt from a written file by the engine's block loop, in memory.
bytes rebuild(const bytes& file, const bytes& old_data, const std::string& password = {}) {
    const patch::patch_header h = patch::parse_patch_header(file);
    const std::size_t at = static_cast<std::size_t>(patch::bitmap_offset(h));
    bytes bitmap(file.begin() + at, file.begin() + at + h.bitmap_length);
    patch::unmask_bitmap(bitmap, patch::bitmap_key(password.c_str()));
    patch::span_old_source old_reader(old_data);
    patch::span_literal_source literals(
        std::span<const uint8_t>(file).subspan(static_cast<std::size_t>(h.literal_offset)));
    bytes out;
    patch::vector_new_sink sink(out);
    (void)patch::run_block_loop(h, bitmap, old_reader, literals, sink);
    return out;
}

TEST(SuffixIndex, FindsTheLongestMatchAndPrefersTheNearestPlace) {
    const bytes old_data = text_bytes("abracadabra, abracadabra!");
    const suffix_index index(old_data);
    struct lookup {
        const char* name;
        std::string text;
        uint32_t preferred;
        uint32_t length;
        uint32_t position;
    };
    const lookup kCases[] = {
        {"twice, near the first", "abracadabra", 0, 11, 0},
        {"twice, near the second", "abracadabra", 20, 11, 13},
        {"prefix of a longer text", "cadabra?", 0, 7, 4},
        {"text longer than OLD", "abracadabra, abracadabra!!!", 0, 25, 0},
        {"last byte of OLD", "!x", 0, 1, 24},
        {"not in OLD", "zzz", 0, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const match_pair m = index.longest_match(text_bytes(c.text), c.preferred, 4);
        EXPECT_EQ(m.longest.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(m.longest.position, c.position);
        }
    }
    // "abracad" is longest at 0 and 13; "abra" (4 bytes, enough) also at 7 and 20.
    const match_pair m = index.longest_match(text_bytes("abracadX"), 20, 4);
    EXPECT_EQ(m.longest.position, 13u);
    EXPECT_EQ(m.longest.length, 7u);
    EXPECT_EQ(m.nearest.position, 20u);
    EXPECT_EQ(m.nearest.length, 4u);
}

TEST(SuffixIndex, EmptyOldMatchesNothing) {
    const bytes none;
    const suffix_index index(none);
    EXPECT_EQ(index.longest_match(text_bytes("abc"), 0, 1).longest.length, 0u);
}

TEST(SuffixIndex, FilterPassesEveryTextOfOldAndStopsMostOthers) {
    std::mt19937 rng(4);
    const bytes old_data = testing::random_bytes(rng, 20000);
    const suffix_index index(old_data);
    for (std::size_t at = 0; at + 16 <= old_data.size(); at += 7)
        ASSERT_TRUE(index.may_contain(std::span(old_data).subspan(at, 16))) << at;
    EXPECT_TRUE(index.may_contain(text_bytes("short")));  // under 8 bytes: not filtered
    int passed = 0;
    for (int k = 0; k < 1000; ++k) passed += index.may_contain(testing::random_bytes(rng, 16));
    EXPECT_LT(passed, 50);
    EXPECT_FALSE(suffix_index(bytes{}).may_contain(text_bytes("anything at all")));
    const bytes some_letters = text_bytes("the quick brown fox");
    const suffix_index letters(some_letters);
    for (int c = 0; c < 256; ++c) {
        const bool held =
            std::find(some_letters.begin(), some_letters.end(), c) != some_letters.end();
        EXPECT_EQ(letters.holds_byte(static_cast<uint8_t>(c)), held) << c;
    }
}

// Texts of 4 to 7 bytes pass the filter unchecked until a short filter of
// their length is added; then every such text of OLD still passes (the last
// ones of OLD too, read without the 8-byte loads) and most others stop.
TEST(SuffixIndex, ShortFilterPassesEveryShortTextOfOld) {
    std::mt19937 rng(5);
    const bytes old_data = testing::random_bytes(rng, 20003);
    suffix_index index(old_data);
    const bytes absent = text_bytes("\x01\x02\x03\x04\x05\x06");
    ASSERT_TRUE(std::search(old_data.begin(), old_data.end(), absent.begin(), absent.end()) ==
                old_data.end());
    auto absent_of = [&](std::size_t length) { return std::span(absent).first(length); };
    EXPECT_TRUE(index.may_contain(absent_of(5)));
    const int some[] = {5, 7, 9};
    index.add_short_filter(some, 2);
    EXPECT_TRUE(index.may_contain(absent_of(4)));  // lengths not asked for: not filtered
    EXPECT_TRUE(index.may_contain(absent_of(6)));
    EXPECT_FALSE(index.may_contain(absent_of(5)));
    const int all[] = {4, 5, 6, 7};
    index.add_short_filter(all, 3);
    for (std::size_t length = 4; length < 8; ++length) {
        SCOPED_TRACE(length);
        for (std::size_t at = 0; at + length <= old_data.size(); at += 5)
            ASSERT_TRUE(index.may_contain(std::span(old_data).subspan(at, length))) << at;
        for (std::size_t at = old_data.size() - 12; at + length <= old_data.size(); ++at)
            ASSERT_TRUE(index.may_contain(std::span(old_data).subspan(at, length))) << at;
        int passed = 0;
        for (int k = 0; k < 1000; ++k)
            passed += index.may_contain(testing::random_bytes(rng, length));
        EXPECT_LT(passed, 350);  // two bits a string: about a quarter of the bits are set
    }
    EXPECT_TRUE(index.may_contain(text_bytes("abc")));  // under 4 bytes: not filtered
    index.drop_short_filter();
    EXPECT_TRUE(index.may_contain(absent_of(5)));
}

// The sparse index past the seek window finds what starts at one of its
// places, and nothing before `from`.
TEST(FarIndex, FindsTextsAtItsPlacesPastTheStart) {
    std::mt19937 rng(6);
    bytes old_data = testing::random_bytes(rng, 4096);
    std::fill(old_data.begin() + 3000, old_data.begin() + 3500, 0);  // a run of one value
    const uint32_t from = 1000;
    const encoder::internal::far_index far(old_data, from);
    const uint32_t place = from + 20 * encoder::internal::far_index::spacing;
    struct find_case {
        const char* name;
        bytes text;
        uint32_t position, length;  // length 0: nothing found
    };
    const find_case kCases[] = {
        {"at a place, to the end of the text",
         bytes(old_data.begin() + place, old_data.begin() + place + 40), place, 40},
        {"at a place, then differing",
         [&] {
             bytes t(old_data.begin() + place, old_data.begin() + place + 40);
             t[30] ^= 1;
             return t;
         }(),
         place, 30},
        {"before from", bytes(old_data.begin() + 64, old_data.begin() + 104), 0, 0},
        {"between places", bytes(old_data.begin() + place + 1, old_data.begin() + place + 41), 0,
         0},
        {"shorter than a key", bytes(old_data.begin() + place, old_data.begin() + place + 15), 0,
         0},
        {"not in OLD", testing::random_bytes(rng, 40), 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const old_match m = far.find(c.text);
        EXPECT_EQ(m.length, c.length);
        if (c.length != 0) {
            EXPECT_EQ(m.position, c.position);
        }
    }
    const old_match zeros = far.find(bytes(64, 0));
    EXPECT_GE(zeros.position, 3000u);
    EXPECT_EQ(zeros.length, 64u);
    EXPECT_TRUE(
        encoder::internal::far_index(old_data, 4090).empty());  // too little left for one key
}

TEST(MatchFinder, FollowsAShiftedCopyPastScatteredChanges) {
    std::mt19937 rng(2);
    const bytes old_data = testing::random_bytes(rng, 8192);
    bytes new_data = testing::random_bytes(rng, 100);  // NEW is OLD 100 bytes later
    new_data.insert(new_data.end(), old_data.begin(), old_data.end());
    for (std::size_t k = 150; k < new_data.size(); k += 37) new_data[k] ^= 0xFF;
    const suffix_index index(old_data);
    const std::vector<encoder::internal::alignment> found =
        encoder::internal::find_alignments(old_data, new_data, index, 2);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](auto& a, auto& b) { return a.new_begin < b.new_begin; }));
    uint64_t covered = 0;
    for (const encoder::internal::alignment& a : found) {
        if (a.diagonal == -100) covered += a.new_end - a.new_begin;
        ASSERT_LE(a.new_end, new_data.size());
        ASSERT_GE(static_cast<int64_t>(a.new_begin) + a.diagonal, 0);
    }
    EXPECT_GE(covered, old_data.size() * 95 / 100);
}

// Short pieces of OLD between long runs of bytes that OLD lacks, the kind of
// NEW where most searches fail: every piece is found whole on its diagonal.
TEST(MatchFinder, FindsPiecesOfOldAmongNewBytes) {
    std::mt19937 rng(9);
    const bytes old_data = testing::random_bytes(rng, 20000);
    bytes new_data;
    struct piece {
        uint32_t begin, end;
        int64_t diagonal;
    };
    std::vector<piece> pieces;
    auto add_junk = [&] {
        const bytes junk = testing::random_bytes(rng, 100 + rng() % 200);
        new_data.insert(new_data.end(), junk.begin(), junk.end());
    };
    for (int k = 0; k < 60; ++k) {
        add_junk();
        const uint32_t length = 16 + rng() % 9;
        const uint32_t from = rng() % (old_data.size() - length);
        const uint32_t at = static_cast<uint32_t>(new_data.size());
        new_data.insert(new_data.end(), old_data.begin() + from, old_data.begin() + from + length);
        pieces.push_back({at, at + length, static_cast<int64_t>(from) - at});
    }
    add_junk();
    const suffix_index index(old_data);
    const std::vector<encoder::internal::alignment> found =
        encoder::internal::find_alignments(old_data, new_data, index, 1);
    for (const piece& p : pieces) {
        SCOPED_TRACE(p.begin);
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(), [&](const encoder::internal::alignment& a) {
                return a.diagonal == p.diagonal && a.new_begin <= p.begin && a.new_end >= p.end;
            }));
    }
}

TEST(CountDifferences, CountsEveryDifferingByte) {
    const bytes a = text_bytes("abcdefghijklmnopqrstu");
    bytes b = a;
    EXPECT_EQ(count_differences(a.data(), b.data(), static_cast<uint32_t>(a.size())), 0u);
    for (std::size_t k : {0, 7, 8, 9, 15, 16, 20}) b[k] ^= 0x80;
    EXPECT_EQ(count_differences(a.data(), b.data(), static_cast<uint32_t>(a.size())), 7u);
    EXPECT_EQ(count_differences(a.data(), b.data(), 8), 2u);
    EXPECT_EQ(count_differences(a.data(), b.data(), 0), 0u);
}

block_plan plan_for(const bytes& old_data, const bytes& new_data, int block_size,
                    const planner_options& options = {}) {
    const suffix_index index(old_data);
    const std::vector<encoder::internal::alignment> found =
        encoder::internal::find_alignments(old_data, new_data, index, 1);
    return plan_blocks(old_data, new_data, found, block_size, options);
}

TEST(Planner, CopiesAlignedEqualBlocksAndMixesAChangedOne) {
    std::mt19937 rng(4);
    const bytes old_data = testing::random_bytes(rng, 256);
    bytes new_data = old_data;
    new_data[3 * 16 + 5] ^= 1;
    const block_plan plan = plan_for(old_data, new_data, 16);
    ASSERT_EQ(plan.ops.size(), 16u);
    for (std::size_t b = 0; b < plan.ops.size(); ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(plan.ops[b], b == 3 ? patch::block_op::op_mix : patch::block_op::op_copy);
    }
    EXPECT_TRUE(plan.seek_offsets.empty());
    EXPECT_EQ(plan.cost.bitmap_bits, 16u * 2 + 16);
    EXPECT_EQ(plan.cost.literal_bytes, 1u);
}

TEST(Planner, ResynchronisesAfterAnInsertionWithOneSeek) {
    std::mt19937 rng(6);
    const bytes old_data = testing::random_bytes(rng, 4096);
    bytes new_data(old_data.begin(), old_data.begin() + 1000);
    const bytes inserted = testing::random_bytes(rng, 37);
    new_data.insert(new_data.end(), inserted.begin(), inserted.end());
    new_data.insert(new_data.end(), old_data.begin() + 1000, old_data.end());
    const block_plan plan = plan_for(old_data, new_data, 16);
    ASSERT_EQ(plan.seek_offsets.size(), 1u);
    const auto seek = std::find(plan.ops.begin(), plan.ops.end(), patch::block_op::op_seek_copy);
    const std::size_t seek_block = static_cast<std::size_t>(seek - plan.ops.begin());
    // The seek lands on OLD 37 bytes before the block's place in NEW, and
    // from there on OLD and NEW go on in step.
    EXPECT_EQ(plan.seek_offsets[0], seek_block * 16 - 37);
    EXPECT_LE(seek_block * 16, 1000u + 37 + 16);
    EXPECT_TRUE(std::all_of(seek + 1, plan.ops.end(),
                            [](patch::block_op op) { return op == patch::block_op::op_copy; }));
    EXPECT_TRUE(std::all_of(plan.ops.begin(), plan.ops.begin() + 1000 / 16,
                            [](patch::block_op op) { return op == patch::block_op::op_copy; }));
}

TEST(Planner, InsertionOfWholeBlocksNeedsNoSeek) {
    std::mt19937 rng(12);
    const bytes old_data = testing::random_bytes(rng, 4096);
    // 32 new bytes at a block boundary: after two literal blocks OLD's read
    // position, which literals leave alone, is right again.
    bytes new_data(old_data.begin(), old_data.begin() + 1008);
    const bytes inserted = testing::random_bytes(rng, 32);
    new_data.insert(new_data.end(), inserted.begin(), inserted.end());
    new_data.insert(new_data.end(), old_data.begin() + 1008, old_data.end());
    const block_plan plan = plan_for(old_data, new_data, 16);
    EXPECT_TRUE(plan.seek_offsets.empty());
    for (std::size_t b = 0; b < plan.ops.size(); ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(plan.ops[b],
                  b == 63 || b == 64 ? patch::block_op::op_literal : patch::block_op::op_copy);
    }
}

TEST(Planner, SeeksNoFurtherThanTheOffsetLimit) {
    std::mt19937 rng(8);
    const bytes old_data = testing::random_bytes(rng, 8192);
    // NEW holds a piece of OLD from 6000 on, and one from 1000 on.
    bytes new_data(old_data.begin() + 6000, old_data.begin() + 6400);
    new_data.insert(new_data.end(), old_data.begin() + 1000, old_data.begin() + 1400);
    planner_options limited;
    limited.seek_limit = 4095;
    const block_plan free_plan = plan_for(old_data, new_data, 16);
    const block_plan limited_plan = plan_for(old_data, new_data, 16, limited);
    EXPECT_EQ(free_plan.seek_offsets.front(), 6000u);
    for (uint32_t offset : limited_plan.seek_offsets) EXPECT_LE(offset, 4095u);
    EXPECT_EQ(limited_plan.ops.front(), patch::block_op::op_literal);
    EXPECT_GT(limited_plan.cost.total_bits(), free_plan.cost.total_bits());
    // Both plans still describe NEW.
    for (const block_plan* plan : {&free_plan, &limited_plan}) {
        const write_result w = write_difference_file(old_data, new_data, *plan, {});
        ASSERT_TRUE(w.ok()) << w.failure().message;
        EXPECT_TRUE(rebuild(*w, old_data) == new_data);
    }
}

// Blocks that no alignment serves are looked up in OLD, and the same text
// met again finds the same place: NEW made of a few pieces of OLD (of a
// block each, unaligned) and a block of bytes OLD lacks, in a repeating
// order, gets seeks to the pieces and literals for the new bytes.
TEST(Planner, EntersRepeatedBlocksWhereOldHoldsThem) {
    std::mt19937 rng(13);
    const bytes old_data = testing::random_bytes(rng, 4096);
    const suffix_index index(old_data);
    for (const int size : {5, 8, 12}) {
        SCOPED_TRACE(size);
        const uint32_t places[] = {17, 930, 1501, 2222, 3071, 4000};
        const bytes junk = testing::random_bytes(rng, static_cast<std::size_t>(size));
        bytes new_data;
        std::vector<int64_t> sources;  // per block: the place in OLD, or -1
        for (int b = 0; b < 150; ++b) {
            const int pick = (b * 5 + b / 7) % 7;
            if (pick == 6) {
                new_data.insert(new_data.end(), junk.begin(), junk.end());
                sources.push_back(-1);
            } else {
                const auto from = old_data.begin() + places[pick];
                new_data.insert(new_data.end(), from, from + size);
                sources.push_back(places[pick]);
            }
        }
        const block_plan plan = plan_blocks(old_data, new_data, {}, size, {}, &index);
        ASSERT_EQ(plan.ops.size(), sources.size());
        // A piece is never stored as literals (a mix of a diagonal where most
        // of its bytes agree may do), new bytes never come from OLD, and a
        // seek lands on the piece's place.
        std::size_t next_seek = 0, seeks = 0;
        for (std::size_t b = 0; b < sources.size(); ++b) {
            SCOPED_TRACE(b);
            if (sources[b] < 0) {
                EXPECT_TRUE(plan.ops[b] == patch::block_op::op_literal ||
                            plan.ops[b] == patch::block_op::op_mix);
            } else {
                EXPECT_NE(plan.ops[b], patch::block_op::op_literal);
            }
            if (plan.ops[b] == patch::block_op::op_seek_copy) {
                ASSERT_LT(next_seek, plan.seek_offsets.size());
                EXPECT_EQ(plan.seek_offsets[next_seek++], sources[b]);
                ++seeks;
            }
        }
        EXPECT_GT(seeks, sources.size() / 2);
        const write_result w = write_difference_file(old_data, new_data, plan, {});
        ASSERT_TRUE(w.ok()) << w.failure().message;
        EXPECT_TRUE(rebuild(*w, old_data) == new_data);
    }
}

// The cost of a plan counted from its operations, as the file will hold it.
plan_cost cost_of(const block_plan& plan, const bytes& old_data, const bytes& new_data) {
    plan_cost c;
    uint64_t old_pos = 0;
    std::size_t next_seek = 0;
    for (std::size_t b = 0; b < plan.ops.size(); ++b) {
        const std::size_t begin = b * plan.block_size;
        const std::size_t length = std::min<std::size_t>(plan.block_size, new_data.size() - begin);
        c.bitmap_bits += 2;
        switch (plan.ops[b]) {
            case patch::block_op::op_literal:
                c.literal_bytes += length;
                continue;
            case patch::block_op::op_seek_copy:
                c.bitmap_bits += patch::seek_offset_bits;
                old_pos = plan.seek_offsets.at(next_seek++);
                break;
            case patch::block_op::op_mix:
                c.bitmap_bits += length;
                for (std::size_t k = 0; k < length; ++k)
                    c.literal_bytes += old_data.at(old_pos + k) != new_data[begin + k];
                break;
            case patch::block_op::op_copy:
                break;
        }
        old_pos += length;
    }
    return c;
}

// The prices decide between operations of the same blocks, while the plan's
// cost stays the raw size of its file. NEW: OLD with half the bytes of
// blocks 10 and 11 raised by 3 and 0x40 in turn (as a moved address
// changes), half of those of blocks 20 and 21 changed by amounts that never
// repeat, and 37 bytes inserted at 3000.
TEST(Planner, PricesChooseBetweenMixesLiteralsAndSeeks) {
    std::mt19937 rng(31);
    const bytes old_data = testing::random_bytes(rng, 4096);
    bytes new_data = old_data;
    for (std::size_t k = 0; k < 32; k += 2) {
        new_data[10 * 16 + k] = static_cast<uint8_t>(old_data[10 * 16 + k] + (k % 4 ? 0x40 : 3));
        new_data[20 * 16 + k] = static_cast<uint8_t>(old_data[20 * 16 + k] + 1 + k * 7);
    }
    const bytes inserted = testing::random_bytes(rng, 37);
    new_data.insert(new_data.begin() + 3000, inserted.begin(), inserted.end());
    constexpr uint32_t bit = price_unit;
    block_prices raw;
    block_prices cheap_literals;
    cheap_literals.literal = bit / 2;
    block_prices dear_seeks;
    dear_seeks.seek_offset = 100000 * bit;
    block_prices repeats_cheap;
    repeats_cheap.mix_byte = 16 * bit;
    repeats_cheap.mix_repeat = bit;
    struct case_ {
        const char* name;
        block_prices prices;
        patch::block_op repeated, unrepeated;  // blocks 10 and 11, 20 and 21
        bool seeks;
    };
    const case_ cases[] = {
        {"raw", raw, patch::block_op::op_mix, patch::block_op::op_mix, true},
        {"cheap literals", cheap_literals, patch::block_op::op_literal, patch::block_op::op_literal,
         true},
        {"dear seeks", dear_seeks, patch::block_op::op_mix, patch::block_op::op_mix, false},
        {"repeated differences cheap", repeats_cheap, patch::block_op::op_mix,
         patch::block_op::op_literal, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        planner_options options;
        options.prices = c.prices;
        const block_plan plan = plan_for(old_data, new_data, 16, options);
        for (std::size_t b : {10, 11}) EXPECT_EQ(plan.ops[b], c.repeated) << b;
        for (std::size_t b : {20, 21}) EXPECT_EQ(plan.ops[b], c.unrepeated) << b;
        EXPECT_EQ(!plan.seek_offsets.empty(), c.seeks);
        const plan_cost counted = cost_of(plan, old_data, new_data);
        EXPECT_EQ(counted.bitmap_bits, plan.cost.bitmap_bits);
        EXPECT_EQ(counted.literal_bytes, plan.cost.literal_bytes);
        const write_result w = write_difference_file(old_data, new_data, plan, {});
        ASSERT_TRUE(w.ok()) << w.failure().message;
        EXPECT_TRUE(rebuild(*w, old_data) == new_data);
    }
}

// A deletion where OLD lies past the seek limit: NEW's tail follows OLD 48
// bytes further on, a diagonal no seek reaches there. Entered by a seek
// before the limit (at a block that agrees with OLD there) and held with
// mixes up to the deletion, it copies the tail; without it the tail is
// literals.
TEST(Planner, HoldsADiagonalOfADeletionPastTheSeekLimit) {
    std::mt19937 rng(21);
    bytes old_data = testing::random_bytes(rng, 12000);
    std::copy(old_data.begin() + 4032, old_data.begin() + 4048, old_data.begin() + 4080);
    bytes new_data(old_data.begin(), old_data.begin() + 5000);
    new_data.insert(new_data.end(), old_data.begin() + 5048, old_data.end());
    planner_options limited;
    limited.seek_limit = 4095;
    planner_options not_held = limited;
    not_held.held = 0;
    const block_plan held_plan = plan_for(old_data, new_data, 16, limited);
    const block_plan plain_plan = plan_for(old_data, new_data, 16, not_held);
    ASSERT_EQ(held_plan.seek_offsets.size(), 1u);
    EXPECT_EQ(held_plan.seek_offsets[0], 4080u);
    EXPECT_EQ(held_plan.ops[4032 / 16], patch::block_op::op_seek_copy);
    // From the first whole block after the deletion on, every block copies.
    EXPECT_TRUE(std::all_of(held_plan.ops.begin() + 5008 / 16, held_plan.ops.end(),
                            [](patch::block_op op) { return op == patch::block_op::op_copy; }));
    EXPECT_EQ(plain_plan.ops.back(), patch::block_op::op_literal);
    // The mixes up to the deletion cost far less than the tail's literals.
    EXPECT_LT(held_plan.cost.total_bits() * 3, plain_plan.cost.total_bits());
    for (const block_plan* plan : {&held_plan, &plain_plan}) {
        const write_result w = write_difference_file(old_data, new_data, *plan, {});
        ASSERT_TRUE(w.ok()) << w.failure().message;
        EXPECT_TRUE(rebuild(*w, old_data) == new_data);
        EXPECT_EQ(cost_of(*plan, old_data, new_data).total_bits(), plan->cost.total_bits());
    }
}

// A plan of more blocks than one segment of the search is rebuilt segment by
// segment from the checkpoints of its search: the same plan on any number
// of threads, costing what the search found, describing NEW.
TEST(Planner, APlanOfManySegmentsIsRebuiltWhole) {
    std::mt19937 rng(14);
    const bytes old_data = testing::code_like_bytes(rng, 150000);
    bytes new_data = old_data;
    // New bytes across the end of the first segment (65,536 blocks of one
    // byte): after them a seek goes back onto the diagonal held since block 0.
    const bytes changed = testing::random_bytes(rng, 1000);
    std::copy(changed.begin(), changed.end(), new_data.begin() + 65000);
    // Moved back: a piece of OLD from early on, late in NEW.
    new_data.insert(new_data.begin() + 140000, old_data.begin() + 3000, old_data.begin() + 9000);
    const suffix_index index(old_data);
    const std::vector<encoder::internal::alignment> found =
        encoder::internal::find_alignments(old_data, new_data, index, 1);
    // Without an index for entries the slots change only with the alignments,
    // so diagonal 0 keeps its slot from block 0 until the seek back onto it.
    const block_plan one = plan_blocks(old_data, new_data, found, 1, {}, nullptr, 1);
    ASSERT_GT(one.ops.size(), 2u * 65536);
    EXPECT_FALSE(one.seek_offsets.empty());
    const plan_cost counted = cost_of(one, old_data, new_data);
    EXPECT_EQ(counted.bitmap_bits, one.cost.bitmap_bits);
    EXPECT_EQ(counted.literal_bytes, one.cost.literal_bytes);
    EXPECT_EQ(plan_cost_for(old_data, new_data, found, 1).total_bits(), one.cost.total_bits());
    const block_plan four = plan_blocks(old_data, new_data, found, 1, {}, nullptr, 4);
    EXPECT_TRUE(four.ops == one.ops);
    EXPECT_TRUE(four.seek_offsets == one.seek_offsets);
    const write_result w = write_difference_file(old_data, new_data, one, {});
    ASSERT_TRUE(w.ok()) << w.failure().message;
    EXPECT_TRUE(rebuild(*w, old_data) == new_data);
}

TEST(Writer, LaysOutBitsAndLiteralsInBlockOrder) {
    const bytes old_data = text_bytes("ABCDEFGH");
    const bytes new_data = text_bytes("ABCDEXGHzzFGH");
    block_plan plan;
    plan.block_size = 4;
    // ABCD: copy; EXGH: mix against EFGH; zzFG: literal; H: seek to 7.
    plan.ops = {patch::block_op::op_copy, patch::block_op::op_mix, patch::block_op::op_literal,
                patch::block_op::op_seek_copy};
    plan.seek_offsets = {7};
    const write_result w = write_difference_file(old_data, new_data, plan, {});
    ASSERT_TRUE(w.ok()) << w.failure().message;
    // Bits: 0 0 | 0 1 1 0 1 1 | 1 1 | 1 0 then offset 7 (1 1 1 0 ... 0, 24 bits).
    const bytes expected_bitmap = {0b11011000, 0b01110111, 0b00000000, 0b00000000, 0b00000000};
    const patch::patch_header h = patch::parse_patch_header(*w);
    EXPECT_EQ(h.block_size, 4);
    EXPECT_EQ(h.block_count, 4u);
    EXPECT_EQ(h.new_size, 13u);
    EXPECT_EQ(h.old_crc, patch::string_crc("ABCDEFGH"));
    EXPECT_EQ(h.new_crc, patch::string_crc("ABCDEXGHzzFGH"));
    EXPECT_EQ(h.password_crc, 0u);
    ASSERT_EQ(h.bitmap_length, expected_bitmap.size());
    EXPECT_EQ(bytes(w->begin() + 128, w->begin() + 133), expected_bitmap);
    EXPECT_EQ(h.literal_offset, 133);
    EXPECT_EQ(bytes(w->begin() + 133, w->end()), text_bytes("XzzFG"));
    EXPECT_TRUE(rebuild(*w, old_data) == new_data);
}

TEST(Writer, RefusesAPlanThatReadsOutsideOld) {
    const bytes old_data = text_bytes("ABCD");
    const bytes new_data = text_bytes("ABCDABCD");
    block_plan plan;
    plan.block_size = 4;
    plan.ops = {patch::block_op::op_copy, patch::block_op::op_copy};  // the second reads past OLD
    EXPECT_FALSE(write_difference_file(old_data, new_data, plan, {}).ok());
    plan.ops = {patch::block_op::op_copy, patch::block_op::op_seek_copy};
    plan.seek_offsets = {0};
    EXPECT_TRUE(write_difference_file(old_data, new_data, plan, {}).ok());
    plan.ops = {patch::block_op::op_copy};  // one block short
    EXPECT_FALSE(write_difference_file(old_data, new_data, plan, {}).ok());
}

TEST(Writer, EmptyNewStillHasABitmapByte) {
    const bytes none;
    block_plan plan;
    plan.block_size = 16;
    const write_result w = write_difference_file(none, none, plan, {});
    ASSERT_TRUE(w.ok());
    const patch::patch_header h = patch::parse_patch_header(*w);
    EXPECT_EQ(h.block_count, 0u);
    EXPECT_EQ(h.bitmap_length, 1u);  // the engine refuses a bitmap of 0 bytes
    EXPECT_EQ(w->size(), 129u);
}

}  // namespace
}  // namespace updzolt::encoder
