// Every single-bit flip of a small difference file: the engine rejects the
// file or rebuilds exactly NEW, never reports a different file as success.
#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "patch/format.h"
#include "tests/support/encoder_test_support.h"

namespace updzolt::encoder {
namespace {

using testing::bytes;

void flip_every_bit(const bytes& old_data, const bytes& new_data, const encode_options& options) {
    const encode_result r = encode_difference(old_data, new_data, options);
    ASSERT_TRUE(r.ok()) << r.failure().message;
    testing::temp_dir dir;
    int rebuilt = 0;
    for (std::size_t bit = 0; bit < r->file.size() * 8; ++bit) {
        bytes damaged = r->file;
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        const testing::applied a =
            testing::apply_with_engine(dir, damaged, old_data, options.password);
        if (a.result != patch::patch_result::ok) continue;
        ++rebuilt;
        ASSERT_TRUE(a.rebuilt == new_data) << "bit " << bit << " gave a different NEW as success";
    }
    // Flips in the reserved bytes, the texts and the times change nothing.
    EXPECT_GT(rebuilt, 0);
}

TEST(EncoderBitFlips, RejectedOrExact) {
    std::mt19937 rng(21);
    const bytes old_data = testing::code_like_bytes(rng, 300);
    const bytes new_data = testing::edited_copy(old_data, rng, 6);
    encode_options options;
    options.block_size = 8;  // every operation occurs in a file this small
    options.text2 = "ab";
    flip_every_bit(old_data, new_data, options);
}

TEST(EncoderBitFlips, RejectedOrExactWithAPassword) {
    std::mt19937 rng(22);
    const bytes old_data = testing::random_bytes(rng, 200);
    const bytes new_data = testing::edited_copy(old_data, rng, 4);
    encode_options options;
    options.block_size = 5;
    options.password = "pw";
    flip_every_bit(old_data, new_data, options);
}

}  // namespace
}  // namespace updzolt::encoder
