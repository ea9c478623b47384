#include "patch/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <numeric>
#include <random>

#include "tests/support/diff_builder.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using testing::bytes;
namespace pr = patch::patch_result;

// The fixed seed makes each call return the same 1000 bytes, so checksums and expected contents
// made by separate calls still agree.
bytes sample_old() {
    bytes old(1000);
    std::mt19937 rng(11);
    for (auto& b : old) b = static_cast<uint8_t>(rng());
    return old;
}

// Every operation once: NEW is 4 blocks of 16 bytes.
std::vector<testing::block_spec> sample_blocks() {
    // From OLD the blocks take bytes 500 to 515, then 516 to 531, then every other byte of 532 to
    // 547, where the mask has '1'. The bitmap needs 26 + 2 + 18 + 2 = 48 bits, which is 6 bytes.
    return {testing::seek_block(500), testing::copy_block(),
            testing::mix_block("1010101010101010", {1, 2, 3, 4, 5, 6, 7, 8}),
            testing::literal_block(testing::to_bytes("literal bytes 16"))};
}

testing::diff_file sample_diff() {
    auto d = testing::make_diff(sample_blocks(), sample_old(), 16, 64);
    d.text1 = "from";
    d.text4 = "notes";
    d.header.access_time = 1000000000;
    d.header.modify_time = 1200000000;
    // make_diff() has already called finish(), but the two texts put 4 + 5 bytes before the
    // bitmap, so the text lengths and literal_offset must be worked out again. The checksums of
    // OLD and NEW stay as they were.
    d.finish();
    return d;
}

bytes sample_new() {
    return testing::model_new(sample_blocks(), sample_old(), 16, 64);
}

class ApplyPatch : public testing::temp_dir_test {
  public:
    // Writes diff and OLD, applies, returns the result.
    pr::code apply(const testing::diff_file& d, const bytes& old = sample_old()) {
        std::filesystem::remove(path("new.bin"));
        write("diff.mdf", d.data());
        write("old.bin", old);
        return engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                   path("new.bin").c_str());
    }
    patch::patch_engine engine_;
};

TEST_F(ApplyPatch, BuildsAndProvesNew) {
    EXPECT_EQ(apply(sample_diff()), pr::ok);
    EXPECT_EQ(read(path("new.bin")), sample_new());
    EXPECT_STREQ(engine_.last_patch_message(), "OK!");
}

TEST_F(ApplyPatch, NewGetsTheHeaderTimes) {
    ASSERT_EQ(apply(sample_diff()), pr::ok);
    struct stat st {};
    // This comes before any read of new.bin, because a read may move the access time, above all
    // where it is older than the modify time as here.
    ASSERT_EQ(::stat(path("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1200000000);
}

// Each case damages the sample in one or more ways; the first check in the
// engine's order decides the result.
TEST_F(ApplyPatch, ChecksInOrder) {
    struct test_case {
        const char* name;
        std::function<void(testing::diff_file&)> change_diff;
        std::function<void(ApplyPatch&)> change_files;  // after diff and OLD are written
        pr::code expected;
        bool new_created;
    };
    auto none = [](testing::diff_file&) {};
    auto keep = [](ApplyPatch&) {};
    auto set_magic = [](std::array<char, 4> m) {
        return [m](testing::diff_file& d) { d.header.magic = m; };
    };
    auto set_version = [](std::array<char, 5> v) {
        return [v](testing::diff_file& d) { d.header.format_version = v; };
    };
    const test_case kCases[] = {
        {"diff missing", none, [](ApplyPatch& t) { std::filesystem::remove(t.path("diff.mdf")); },
         pr::cannot_open_diff, false},
        {"magic in lower case", set_magic({'m', 'd', 'f', 0}), keep, pr::invalid_diff, false},
        {"magic without its NUL", set_magic({'M', 'D', 'F', ' '}), keep, pr::invalid_diff, false},
        {"version 1.5", set_version({'1', '.', '5', 0, 0}), keep, pr::version_mismatch, false},
        {"version 1.500", set_version({'1', '.', '5', '0', '0'}), keep, pr::version_mismatch,
         false},
        {"bad magic before bad version",
         [](testing::diff_file& d) {
             d.header.magic[0] = 'X';
             d.header.format_version[0] = '2';
         },
         keep, pr::invalid_diff, false},
        {"block size above 256", [](testing::diff_file& d) { d.header.block_size = 257; }, keep,
         pr::invalid_diff, false},
        {"bitmap longer than the file",
         [](testing::diff_file& d) { d.header.bitmap_length = 0xFFFFFFF0u; }, keep,
         pr::invalid_diff, false},
        {"texts longer than the file", [](testing::diff_file& d) { d.header.text4_length = 60000; },
         keep, pr::invalid_diff, false},
        {"version before sizes",
         [](testing::diff_file& d) {
             d.header.format_version[3] = '1';
             d.header.block_size = 999;
         },
         keep, pr::version_mismatch, false},
        {"wrong password",
         [](testing::diff_file& d) { d.header.password_crc = patch::string_crc("pw"); }, keep,
         pr::wrong_password, false},
        {"password before NEW already patched",
         [](testing::diff_file& d) { d.header.password_crc = patch::string_crc("pw"); },
         [](ApplyPatch& t) { t.write("new.bin", sample_new()); }, pr::wrong_password, true},
        {"NEW already patched, OLD missing", none,
         [](ApplyPatch& t) {
             t.write("new.bin", sample_new());
             std::filesystem::remove(t.path("old.bin"));
         },
         pr::already_patched, true},
        {"missing NEW counts as checksum 0", [](testing::diff_file& d) { d.header.new_crc = 0; },
         keep, pr::already_patched, false},
        {"OLD missing", none, [](ApplyPatch& t) { std::filesystem::remove(t.path("old.bin")); },
         pr::cannot_open_old, false},
        {"OLD wrong", [](testing::diff_file& d) { d.header.old_crc ^= 1; }, keep, pr::wrong_old,
         false},
        {"NEW already there but not the target", none,
         [](ApplyPatch& t) {
             t.write("new.bin", {1, 2, 3});
         },
         pr::ok, true},
        {"blocks do not build the target", [](testing::diff_file& d) { d.literals[3] ^= 0x40; },
         keep, pr::new_corrupted, true},
        {"literal stream cut short", [](testing::diff_file& d) { d.literals.resize(10); }, keep,
         pr::new_corrupted, true},
        {"no bitmap", [](testing::diff_file& d) { d.header.bitmap_length = 0; }, keep,
         pr::out_of_memory, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("new.bin"));
        auto d = sample_diff();
        c.change_diff(d);
        write("diff.mdf", d.data());
        write("old.bin", sample_old());
        c.change_files(*this);
        pr::code result = engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                              path("new.bin").c_str());
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(engine_.last_result(), c.expected);
        EXPECT_EQ(exists("new.bin"), c.new_created);
    }
}

TEST_F(ApplyPatch, NoBitmapLeavesAnEmptyNew) {
    auto d = sample_diff();
    // Only the header says 0; the 6 bitmap bytes are still in the file. NEW is created before the
    // missing bitmap ends the run, which is why an empty file stays behind.
    d.header.bitmap_length = 0;
    EXPECT_EQ(apply(d), pr::out_of_memory);
    EXPECT_TRUE(exists("new.bin"));
    EXPECT_TRUE(read(path("new.bin")).empty());
}

TEST_F(ApplyPatch, NoBlocksWriteNothing) {
    auto d = sample_diff();
    d.header.block_count = 0;
    EXPECT_EQ(apply(d), pr::new_corrupted);
    EXPECT_TRUE(read(path("new.bin")).empty());
    // With new_crc 0 (an empty file) and a NEW that is not yet empty, it passes.
    d.header.new_crc = 0;
    write("diff.mdf", d.data());
    // Without this byte NEW would be empty, its checksum 0 would equal new_crc, and the answer
    // would be already_patched. old.bin is still there from apply().
    write("new.bin", {1});
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::ok);
    EXPECT_TRUE(read(path("new.bin")).empty());
}

TEST_F(ApplyPatch, ShortHeaderReadsAsZeros) {
    // Magic and version and nothing else: all sizes are 0, and so is new_crc,
    // which a missing NEW has.
    auto head = patch::write_patch_header(patch::make_patch_header());
    write("diff.mdf", bytes(head.begin(), head.begin() + 9));
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::already_patched);
    write("diff.mdf", bytes(head.begin(), head.begin() + 6));
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::version_mismatch);
    write("diff.mdf", {});
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::invalid_diff);
}

TEST_F(ApplyPatch, SameFileIsRefusedAfterOldMatched) {
    write("diff.mdf", sample_diff().data());
    write("old.bin", sample_old());
    struct test_case {
        const char* name;
        std::string old_path, new_path;
        pr::code expected;
    };
    const std::string upper_dir = dir_.path().string();
    // The paths are compared as text without regard to case, but that does not catch the spelling
    // with the extra ".", which needs a check that sees both paths lead to one file. In the last
    // row NEW would overwrite the engine's own input.
    const test_case kCases[] = {
        {"same text", path("old.bin"), path("old.bin"), pr::same_file},
        // Only the letters of the name differ: refused by the text comparison.
        {"case differs", path("old.bin"), path("OLD.BIN"), pr::same_file},
        {"another spelling of OLD", path("old.bin"), (dir_ / "." / "old.bin").string(),
         pr::same_file},
        {"NEW names the difference file", path("old.bin"), path("diff.mdf"), pr::cannot_create_new},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            engine_.apply_patch(path("diff.mdf").c_str(), c.old_path.c_str(), c.new_path.c_str()),
            c.expected);
        // Opening NEW for writing would empty the file it names, so both inputs must be unchanged
        // after each refusal. This also lets the cases share one set of files.
        EXPECT_EQ(read(path("old.bin")), sample_old());
        EXPECT_EQ(read(path("diff.mdf")), sample_diff().data());
    }
    // A wrong OLD is found first, even when NEW names OLD.
    auto d = sample_diff();
    d.header.old_crc ^= 1;
    write("diff.mdf", d.data());
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("old.bin").c_str()),
              pr::wrong_old);
}

TEST_F(ApplyPatch, NewThatCannotBeCreated) {
    write("diff.mdf", sample_diff().data());
    write("old.bin", sample_old());
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("no_such_dir/new.bin").c_str()),
              pr::cannot_create_new);
}

TEST_F(ApplyPatch, OldThatExistsButCannotBeRead) {
    auto d = sample_diff();
    write("diff.mdf", d.data());
    write("old.bin", sample_old());
    std::filesystem::permissions(path("old.bin"), std::filesystem::perms::none);
    // Root can open the file whatever its permission bits say, and then there is no unreadable OLD
    // to test. The bits are put back before the skip.
    if (std::FILE* readable = std::fopen(path("old.bin").c_str(), "rb")) {
        std::fclose(readable);
        std::filesystem::permissions(path("old.bin"), std::filesystem::perms::owner_all);
        GTEST_SKIP() << "this user reads every file (root, or no permission bits)";
    }
    // file_crc of an unreadable file is 0, so with old_crc 0 the open decides.
    d.header.old_crc = 0;
    write("diff.mdf", d.data());
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::cannot_open_old);
}

TEST_F(ApplyPatch, PasswordMasksTheBitmapAndIsEmptiedByAFileWithout) {
    auto secret = sample_diff();
    secret.password = "open sesame";
    // This sets password_crc from the new password. The masking is done later in data(), which
    // XORs each bitmap byte with the low byte of password_hash(); for the plain file that is 0.
    secret.finish();
    auto plain = sample_diff();

    EXPECT_EQ(apply(secret), pr::wrong_password);  // the empty password
    engine_.set_password("open sesame");
    EXPECT_EQ(apply(secret), pr::ok);
    EXPECT_EQ(read(path("new.bin")), sample_new());
    EXPECT_EQ(apply(plain), pr::ok);
    EXPECT_EQ(apply(secret), pr::wrong_password);  // emptied by the plain file
    engine_.set_password("open sesame");
    EXPECT_EQ(apply(secret), pr::ok);
}

TEST_F(ApplyPatch, PasswordKeepsItsFirst127Characters) {
    std::string long_password(200, 'p');
    for (std::size_t i = 0; i < long_password.size(); ++i)
        long_password[i] = static_cast<char>('a' + i % 26);
    auto d = sample_diff();
    d.password = long_password.substr(0, 127);
    d.finish();
    engine_.set_password(long_password.c_str());
    EXPECT_EQ(apply(d), pr::ok);
    // One character more than the engine keeps, so the checksum differs although the long password
    // begins with these same 128 characters.
    d.password = long_password.substr(0, 128);
    d.finish();
    engine_.set_password(long_password.c_str());
    EXPECT_EQ(apply(d), pr::wrong_password);
}

// A NEW of `blocks` one-byte blocks copied from OLD.
testing::diff_file copy_diff(uint32_t blocks, const bytes& old) {
    // With one byte per block the number of blocks is also the length of NEW. An OLD shorter than
    // that would be continued with zeros in the model.
    std::vector<testing::block_spec> list(blocks, testing::copy_block());
    return testing::make_diff(list, old, 1, blocks);
}

TEST_F(ApplyPatch, ProgressCalls) {
    bytes old(250, 7);
    auto d = copy_diff(250, old);
    struct test_case {
        const char* name;
        int16_t interval;
        int calls;
    };
    const test_case kCases[] = {
        {"interval 100", int16_t{100}, 3},
        {"interval 3", int16_t{3}, 84},
        {"interval 0 never calls", int16_t{0}, 0},
        {"interval -1 widens to the largest count", int16_t{-1}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        patch::patch_engine engine;
        int calls = 0;
        engine.set_progress_callback([&] { ++calls; }, c.interval);
        write("diff.mdf", d.data());
        write("old.bin", old);
        std::filesystem::remove(path("new.bin"));
        EXPECT_EQ(engine.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                     path("new.bin").c_str()),
                  pr::ok);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(ApplyPatch, CallFromWithinTheCallbackIsRefused) {
    bytes old(250, 7);
    auto d = copy_diff(250, old);
    int refusals = 0;
    std::string message_inside;
    engine_.set_progress_callback(
        [&] {
            // The outer run is still in progress here, so the engine answers busy and does not
            // create other.bin. With 250 blocks and interval 100 this happens 3 times.
            if (engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                    path("other.bin").c_str()) == pr::busy)
                ++refusals;
            message_inside = engine_.last_patch_message();
        },
        100);
    EXPECT_EQ(apply(d, old), pr::ok);
    EXPECT_EQ(refusals, 3);
    EXPECT_EQ(message_inside, "Can't run more than one patch in the same time!");
    // The refused calls stored busy as the last result; the outer run puts its own result over it
    // when it ends.
    EXPECT_EQ(engine_.last_result(), pr::ok);
    EXPECT_FALSE(exists("other.bin"));
}

TEST_F(ApplyPatch, CallbackMayReplaceItself) {
    bytes old(250, 7);
    auto d = copy_diff(250, old);
    int first = 0, second = 0;
    // Storing a new callback would destroy the old one in the middle of its own call unless the
    // engine holds on to it elsewhere, which is the case this test covers.
    engine_.set_progress_callback(
        [&] {
            ++first;
            engine_.set_progress_callback([&] { ++second; }, 1);  // interval applies next time
        },
        100);
    EXPECT_EQ(apply(d, old), pr::ok);
    EXPECT_EQ(first, 1);
    // Of the 3 calls at interval 100, the first goes to the old callback and 2 to the new one. Had
    // interval 1 taken effect at once, there would be far more.
    EXPECT_EQ(second, 2);
}

TEST(PatchResult, Messages) {
    struct test_case {
        int16_t code;
        const char* message;
    };
    const test_case kCases[] = {
        {-1, "Can't run more than one patch in the same time!"},
        {0, "OK!"},
        {1, "Out of memory!"},
        {2, "Can't open MDF file!"},
        {3, "Invalid MDF file!"},
        {4, "MDF file version mismatch!"},
        {5, "Internal error!"},
        {6, "Incorrect OLD file!"},
        {7, "Can't open OLD file!"},
        {8, "Can't create NEW file!"},
        {9, "General failure: NEW file corrupted!"},
        {10, "OLD and NEW can't be the same file!"},
        {11, "NEW file was already patched!"},
        {12, "Wrong password!"},
        {13, "Internal error!"},
        {-2, "Internal error!"},
        {INT16_MIN, "Internal error!"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(patch::patch_result_message(c.code), c.message);
    }
    patch::patch_engine engine;
    EXPECT_STREQ(engine.last_patch_message(), "OK!");
}

TEST_F(ApplyPatch, LastMessageFollowsTheLastResult) {
    ASSERT_EQ(apply(sample_diff()), pr::ok);
    // Called directly, as apply() would delete the NEW that this second run has to find.
    EXPECT_EQ(engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                  path("new.bin").c_str()),
              pr::already_patched);
    EXPECT_STREQ(engine_.last_patch_message(), "NEW file was already patched!");
}

// Headers that promise far more than the file holds end fast, write little
// and are reported as a corrupted NEW.
TEST_F(ApplyPatch, HostileHeadersEndQuicklyAsCorrupted) {
    struct test_case {
        const char* name;
        std::function<void(testing::diff_file&)> change;
        std::size_t max_new_size;
    };
    auto huge = [](testing::diff_file& d) {
        d.header.block_count = 0xFFFFFFFFu;
        d.header.new_size = 0xFFFFFFFFu;
    };
    const test_case kCases[] = {
        {"billions of blocks over a small bitmap", huge, 1000 + 256},
        {"billions of empty blocks",
         [&](testing::diff_file& d) {
             huge(d);
             d.header.block_size = 0;
         },
         0},
        {"billions of literal blocks",
         [&](testing::diff_file& d) {
             huge(d);
             d.bitmap.assign(10, 0xFF);
         },
         40 * 256 + 1000 + 256},
        {"literal stream before the file",
         [](testing::diff_file& d) { d.header.literal_offset = -5; }, 64},
        {"literal stream past the file",
         [](testing::diff_file& d) { d.header.literal_offset = 0x7FFFFFFF; }, 64},
        {"seek far past OLD",
         [](testing::diff_file& d) {
             testing::encode_blocks(
                 {testing::seek_block(patch::max_seek_offset), testing::copy_block()}, d.bitmap,
                 d.literals);
             d.header.block_count = 2;
             d.header.bitmap_length = static_cast<uint32_t>(d.bitmap.size());
         },
         64},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto d = sample_diff();
        c.change(d);
        d.header.bitmap_length = static_cast<uint32_t>(d.bitmap.size());
        EXPECT_EQ(apply(d), pr::new_corrupted);
        EXPECT_LE(read(path("new.bin")).size(), c.max_new_size);
    }
}

// Every single-bit flip of a difference file is either refused or applied
// exactly: never a crash, never silent damage.
TEST_F(ApplyPatch, EveryBitFlipIsRefusedOrExact) {
    const bytes good = sample_diff().data();
    write("old.bin", sample_old());
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        bytes damaged = good;
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        write("diff.mdf", damaged);
        std::filesystem::remove(path("new.bin"));
        pr::code result = engine_.apply_patch(path("diff.mdf").c_str(), path("old.bin").c_str(),
                                              path("new.bin").c_str());
        if (result == pr::ok) {
            ASSERT_EQ(read(path("new.bin")), sample_new()) << "bit " << bit;
        }
        ASSERT_NE(std::string(patch::patch_result_message(result)), "Internal error!")
            << "bit " << bit;
    }
}

}  // namespace
}  // namespace updzolt
