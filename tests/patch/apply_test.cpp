#include "patch/apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "patch/engine.h"
#include "tests/support/diff_builder.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using testing::bytes;
namespace pr = patch::patch_result;

bytes sample_old() {
    return testing::pattern_bytes(1000, 3);
}

// Every operation once, and a run of copies: NEW is 6 blocks of 16 bytes.
std::vector<testing::block_spec> sample_blocks() {
    // The seek block takes OLD[500..515] and the two copies go on to 547. The mix covers 548 to
    // 563, keeping OLD where the mask is 1 and using its eight literals for the eight zeros. The
    // literal block does not move the position in OLD, so the last copy takes 564 to 579.
    return {testing::seek_block(500),
            testing::copy_block(),
            testing::copy_block(),
            testing::mix_block("1010101010101010", {1, 2, 3, 4, 5, 6, 7, 8}),
            testing::literal_block(testing::to_bytes("literal bytes 16")),
            testing::copy_block()};
}

testing::diff_file sample_diff() {
    auto d = testing::make_diff(sample_blocks(), sample_old(), 16, 96);
    d.text1 = "from";
    d.finish();
    return d;
}

bytes sample_new() {
    return testing::model_new(sample_blocks(), sample_old(), 16, 96);
}

TEST(ApplyInMemory, BuildsAndProvesNew) {
    bytes out;
    int calls = 0;
    const patch::progress_hook every_block{1, [&calls] { ++calls; }};
    EXPECT_EQ(
        patch::apply_patch_in_memory(sample_diff().data(), sample_old(), "", out, every_block),
        pr::ok);
    EXPECT_EQ(out, sample_new());
    EXPECT_GT(calls, 0);
}

// The checks of apply_patch that need no files, in its order; the first that
// fails decides.
TEST(ApplyInMemory, ChecksInOrder) {
    struct test_case {
        const char* name;
        const char* file_password;  // masks the bitmap, sets password_crc
        std::function<void(patch::patch_header&)> change;
        const char* password;  // applied with
        pr::code expected;
    };
    auto none = [](patch::patch_header&) {};
    const test_case cases[] = {
        {"sound", "", none, "", pr::ok},
        {"a password given to a file without one", "", none, "pw", pr::ok},
        {"the file's password", "pw", none, "pw", pr::ok},
        {"magic in lower case", "", [](patch::patch_header& h) { h.magic[0] = 'm'; }, "",
         pr::invalid_diff},
        {"bad magic before bad version", "",
         [](patch::patch_header& h) {
             h.magic[0] = 'X';
             h.format_version[0] = '2';
         },
         "", pr::invalid_diff},
        {"version before sizes", "",
         [](patch::patch_header& h) {
             h.format_version[3] = '1';
             h.block_size = 999;
         },
         "", pr::version_mismatch},
        {"bitmap longer than the file", "",
         [](patch::patch_header& h) { h.bitmap_length = 0xFFFFFFF0u; }, "", pr::invalid_diff},
        {"sizes before the password", "pw", [](patch::patch_header& h) { h.block_size = 257; }, "",
         pr::invalid_diff},
        {"wrong password", "pw", none, "PW", pr::wrong_password},
        {"password before OLD", "pw", [](patch::patch_header& h) { h.old_crc ^= 1; }, "",
         pr::wrong_password},
        {"OLD wrong", "", [](patch::patch_header& h) { h.old_crc ^= 1; }, "", pr::wrong_old},
        {"no bitmap", "", [](patch::patch_header& h) { h.bitmap_length = 0; }, "",
         pr::out_of_memory},
        {"literal stream before the file", "",
         [](patch::patch_header& h) { h.literal_offset = -5; }, "", pr::new_corrupted},
        {"literal stream past the file", "",
         [](patch::patch_header& h) { h.literal_offset = 0x7FFFFFFF; }, "", pr::new_corrupted},
        {"blocks do not build the target", "", [](patch::patch_header& h) { h.new_crc ^= 1; }, "",
         pr::new_corrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = sample_diff();
        d.password = c.file_password;
        d.finish();
        c.change(d.header);
        bytes out;
        EXPECT_EQ(patch::apply_patch_in_memory(d.data(), sample_old(), c.password, out),
                  c.expected);
        if (c.expected == pr::ok) {
            EXPECT_EQ(out, sample_new());
        }
    }
}

// The engine on files and the application in memory give the same result
// and the same NEW for every single-bit flip of a difference file, but for
// the engine's own checks of files: a missing NEW reads as checksum 0, so a
// flip that zeroes the header's new_crc is already_patched there.
class ApplyInMemoryAndOnFiles : public testing::temp_dir_test {};

TEST_F(ApplyInMemoryAndOnFiles, AgreeOnEveryBitFlip) {
    const bytes good = sample_diff().data();
    const bytes old = sample_old();
    const std::string old_path = write("old.bin", old);
    patch::patch_engine engine;
    bytes in_memory;
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        bytes damaged = good;
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        const std::string diff_path = write("diff.mdf", damaged);
        std::filesystem::remove(path("new.bin"));
        const pr::code on_files =
            engine.apply_patch(diff_path.c_str(), old_path.c_str(), path("new.bin").c_str());
        if (on_files == pr::already_patched) continue;
        ASSERT_EQ(patch::apply_patch_in_memory(damaged, old, "", in_memory), on_files)
            << "bit " << bit;
        if (on_files == pr::ok) {
            ASSERT_EQ(in_memory, testing::read_file(path("new.bin"))) << "bit " << bit;
        }
    }
}

}  // namespace
}  // namespace updzolt
