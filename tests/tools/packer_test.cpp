#include "tools/packer/packer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>

#include <sys/stat.h>

#include "encoder/encoder.h"
#include "encoder/writer.h"
#include "package/extraction.h"
#include "package/update_table.h"
#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/engine.h"
#include "tests/support/package_files.h"
#include "tests/support/pe_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/file_snapshot.h"
#include "tools/packer/against_old.h"
#include "tools/packer/internal/sha256.h"
#include "tools/packer/mix_rows.h"

namespace updzolt::packer {
namespace {

namespace fs = std::filesystem;
namespace pkg = updzolt::package;

// This is 1179648, or 2304 blocks of 512 bytes, so block n of the record area starts at 0x120000 +
// 512 * n. A test file needs at least 512 bytes beyond this offset to hold a record in block 0.
constexpr std::size_t record_offset = 0x120000;

using testing::pattern_bytes;
using testing::read_file;
using testing::write_file;

// What a failed result says, or nothing.
template <class T>
std::string message_of(const base::result<T>& result) {
    // The empty string stands for success, which lets a test compare outcomes as plain text and
    // search a message without first asking whether there was a failure.
    return result.ok() ? std::string() : result.failure().message;
}

// A product file of a release: shared content with a few release-specific
// bytes, room for the release record at 0x120000, stamped.
class PackerTest : public ::testing::Test {
  protected:
    // The 20000 bytes end inside a 512-byte block, so a build has a gap to fill before its marker.
    // The owner's execute permission is set here because a test later expects it on the built
    // package.
    void SetUp() override {
        write_file(path("updzolt"), testing::fake_updater(20000));
        fs::permissions(path("updzolt"), fs::perms::owner_all);
    }
    // Names resolve inside this test's own directory, so fixed names such as UPDZOLT.EXE do not
    // meet those of another test.
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Variants build on each other: variant 2 has the changes of variant 1 at 40000 and one more
    // run of 300 bytes at 80000. The file name depends on the variant alone, so two calls with the
    // same variant in one test write the same file, whatever the release names; give each release
    // of a test its own number. The extra argument changes only the length after the record block.
    std::string release(const std::string& name, int variant, std::size_t extra = 4096) {
        bytes data = pattern_bytes(record_offset + 512 + extra, 5);
        // The base pattern fills this block with data, and stamping refuses a block that holds
        // data unless forced, so it is cleared before the stamp below.
        std::fill_n(data.begin() + record_offset, 512, 0);  // the block the product keeps free
        for (int i = 0; i < variant; ++i) {
            const bytes change = pattern_bytes(300, static_cast<std::uint32_t>(100 + i));
            std::copy(change.begin(), change.end(), data.begin() + 40000 * (i + 1));
        }
        // The path carries the variant but not the release name, which exists only in the stamped
        // record.
        const std::string file = path("release-" + std::to_string(variant) + ".exe");
        write_file(file, data);
        // The stamp comes last, after the pattern and the changes are on disk. EXPECT, not ASSERT,
        // is used because the function returns a value; a failed stamp marks the test failed and
        // the path is still returned.
        const auto stamped = stamp_release_record(file, name);
        EXPECT_TRUE(stamped.ok()) << message_of(stamped);
        return file;
    }

    // A valid set of options that tests then bend one field at a time. The order of olds becomes
    // the order of the package's rows, and force is on because several tests build to the same
    // output path more than once.
    build_options options(const std::string& target, const std::vector<std::string>& olds) {
        build_options o;
        o.updater = path("updzolt");
        o.target = target;
        o.olds = olds;
        o.out = path("UPDZOLT.EXE");
        o.threads = 2;
        o.force = true;
        return o;
    }

    // The difference file of a row of the built package, as the updater extracts it.
    bytes extracted(std::size_t row) {
        // The table is read anew on each call, from whatever package is at the output path now.
        // Setting selected_record by hand then replaces the lookup by installed release, so any
        // row can be extracted without a product file that matches it.
        pkg::package_facts package;
        EXPECT_EQ(pkg::read_update_table(path("UPDZOLT.EXE").c_str(), package),
                  pkg::lookup_result::selected);
        package.selected_record = static_cast<int>(row);
        // The extracted file stays at ZOLT.$$2 after the return, and a later call overwrites it.
        // Tests that run the engine on that path depend on the row they extracted last.
        EXPECT_TRUE(pkg::extract_difference_file(path("UPDZOLT.EXE").c_str(),
                                                 path("ZOLT.$$2").c_str(), package,
                                                 [](int, const char*) {}));
        return read_file(path("ZOLT.$$2"));
    }

    // The listing of the package good with damage done to it.
    list_result listed_with(const bytes& good, const std::function<void(bytes&)>& damage) {
        bytes file = good;
        damage(file);
        write_file(path("UPDZOLT.EXE"), file);
        return list_package(path("UPDZOLT.EXE"));
    }

    // Builds a compressed package of the one row old -> target, whose
    // encoding must be the one named: such a row cannot be extracted
    // without the working copy, rebuilds the target with it, and is the
    // same for any thread count. The listing of the package.
    list_result build_and_round_trip_through_old(const std::string& old, const std::string& target,
                                                 const std::string& encoding) {
        build_options o = options(target, {old});
        o.compress = true;
        EXPECT_TRUE(build_package(o).ok());
        list_result listed = list_package(path("UPDZOLT.EXE"));
        EXPECT_TRUE(listed.ok() && listed->all_ok());
        if (!listed.ok()) return listed;
        EXPECT_EQ(encoding_name(listed->rows[0].record), encoding);
        pkg::package_facts package;
        EXPECT_EQ(pkg::read_update_table(path("UPDZOLT.EXE").c_str(), package),
                  pkg::lookup_result::selected);
        package.selected_record = 0;
        EXPECT_FALSE(pkg::extract_difference_file(path("UPDZOLT.EXE").c_str(),
                                                  path("ZOLT.$$2").c_str(), package,
                                                  [](int, const char*) {}));
        fs::remove(path("ZOLT.$$2"));
        base::file copy = base::open_regular(old.c_str()).value();
        EXPECT_TRUE(pkg::extract_difference_file(
            path("UPDZOLT.EXE").c_str(), path("ZOLT.$$2").c_str(), package, [](int, const char*) {},
            &copy));
        patch::patch_engine engine;
        EXPECT_EQ(
            engine.apply_patch(path("ZOLT.$$2").c_str(), old.c_str(), path("ZOLT.$$3").c_str()), 0);
        EXPECT_EQ(read_file(path("ZOLT.$$3")), read_file(target));
        // The form and block size chosen do not depend on the thread count.
        const bytes built = read_file(path("UPDZOLT.EXE"));
        for (const int threads : {1, 5}) {
            SCOPED_TRACE(threads);
            o.threads = threads;
            EXPECT_TRUE(build_package(o).ok());
            EXPECT_EQ(read_file(path("UPDZOLT.EXE")), built);
        }
        return listed;
    }

    // Declared in the fixture, which GoogleTest constructs afresh for each test, so no file
    // carries over from one test to the next.
    testing::temp_dir dir_;
};

// Checks the package against its layout arithmetic and against difference files encoded directly
// here. The direct encoding must get the same texts and times as the build gave it, or the byte
// comparison fails on the header alone.
TEST_F(PackerTest, BuiltPackageListsAndExtractsByteExactDifferenceFiles) {
    const std::string target = release("ZOLT 1.13", 4);
    const std::vector<std::string> olds = {release("ZOLT 1.1", 1), release("ZOLT 1.11", 2),
                                           release("ZOLT 1.12b", 3)};
    // A time 400 days back cannot be confused with the time of the build, so a match further down
    // shows that the header's time came from the target file.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(target, when);
    const auto build = build_package(options(target, olds));
    ASSERT_TRUE(build.ok()) << message_of(build);
    const built_package& built = *build;
    const bytes package = read_file(path("UPDZOLT.EXE"));

    // Layout: the updater, a zero gap to 512, the marker, the table, areas on block boundaries.
    const bytes updater = read_file(path("updzolt"));
    // 20000 bytes reach into the fortieth block, and 40 * 512 = 20480 is the first boundary at or
    // after the end of the updater.
    ASSERT_EQ(built.marker_offset, 20480);
    EXPECT_TRUE(std::equal(updater.begin(), updater.end(), package.begin()));
    EXPECT_TRUE(std::all_of(package.begin() + 20000, package.begin() + 20480,
                            [](auto b) { return b == 0; }));
    // 512 bytes of marker and 8 rows of 128 bytes give 512 + 1024 = 1536. Data offsets in the
    // table count from here, not from the start of the file.
    EXPECT_EQ(built.base_offset, built.marker_offset + 1536);
    EXPECT_EQ(package.size() % 512, 0u);
    EXPECT_EQ(static_cast<std::int64_t>(package.size()), built.size);
    // The execute permission set on the updater in SetUp has to survive into the output.
    EXPECT_TRUE((fs::status(path("UPDZOLT.EXE")).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);

    const list_result listed = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(listed.ok()) << listed.failure().message;
    EXPECT_TRUE(listed->all_ok());
    EXPECT_EQ(listed->marker_offset, built.marker_offset);
    const bytes new_data = read_file(target);
    // Runs along with the rows: each area must start where the padded area before it ended, with
    // row 0 at offset 0.
    std::uint32_t expected_offset = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const row_check& check = listed->rows[row];
        // The table has eight rows whatever the number of old releases; here rows 3 to 7 must be
        // marked as unused, and nothing else in them is looked at.
        if (row >= olds.size()) {
            EXPECT_FALSE(check.used);
            continue;
        }
        const bytes old_data = read_file(olds[row]);
        EXPECT_EQ(check.record.to_release, "ZOLT 1.13");
        EXPECT_EQ(check.record.old_size, old_data.size());
        EXPECT_EQ(check.record.data_offset, expected_offset);
        // Rounds the stored length up to whole blocks: 513 bytes take 1024, while exactly 512 stay
        // 512.
        expected_offset += (check.record.data_length + 511) / 512 * 512;

        // Rebuilds the options that the build must have used for this row: the old release name as
        // the first text, the target's as the second.
        encoder::encode_options encode;
        encode.text1 = check.record.from_release;
        encode.text2 = "ZOLT 1.13";
        // Both times take the target's modification time in whole seconds since the Unix epoch.
        // The file clock may count from another epoch, hence the conversion to system time before
        // the cast.
        encode.access_time = encode.modify_time =
            static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::file_clock::to_sys(when).time_since_epoch())
                                          .count());
        // Encoded straight from the two release files, outside the packer, as the reference for
        // the extracted bytes.
        const encoder::encode_result direct =
            encoder::encode_difference(old_data, new_data, encode);
        ASSERT_TRUE(direct.ok());
        // Equality of the whole file covers header, texts, bitmap and literals at once, and also
        // shows that the padding of the area is left out of the extraction.
        EXPECT_EQ(extracted(row), direct->file);
        // A plain row: its reserved bytes stay zero, as the updater has always read them.
        const std::size_t row_at = static_cast<std::size_t>(built.marker_offset) + 512 + row * 128;
        // Bytes 76 to 127 of the 128-byte row. A compressed row uses some of them, as the damage
        // cases for bytes 76 and 80 in another test show, so a plain row must leave them zero.
        EXPECT_TRUE(std::all_of(package.begin() + static_cast<std::ptrdiff_t>(row_at + 76),
                                package.begin() + static_cast<std::ptrdiff_t>(row_at + 128),
                                [](auto b) { return b == 0; }));
        EXPECT_EQ(check.header.modify_time, encode.modify_time);
    }
    // After the loop expected_offset is the sum of the padded areas, so the package ends with the
    // last row's padding and has nothing behind it.
    EXPECT_EQ(package.size(), built.base_offset + expected_offset);
    EXPECT_EQ(listed->rows[0].record.from_release, "ZOLT 1.1");
    EXPECT_EQ(listed->rows[2].record.from_release, "ZOLT 1.12b");
}

TEST_F(PackerTest, UpdaterSideReadsTheBuiltPackageAndPatchesToTheTarget) {
    const std::string target = release("ZOLT 1.13", 3, 9000);
    const std::string old = release("ZOLT 1.12b", 1, 7000);
    ASSERT_TRUE(build_package(options(target, {release("ZOLT 1.1", 2), old})).ok());

    pkg::product_facts product;
    auto no_end = [](package::exit_code code, const char*) { FAIL() << "run ended with " << code; };
    ASSERT_EQ(pkg::read_product_version(old.c_str(), product, no_end), pkg::version_result::found);
    EXPECT_EQ(product.installed_release, "ZOLT 1.12b");
    pkg::package_facts package;
    ASSERT_EQ(pkg::find_update_record(path("UPDZOLT.EXE").c_str(), product, package, no_end),
              pkg::lookup_result::selected);
    EXPECT_EQ(package.selected_record, 1);
    EXPECT_EQ(package.backup_name, "ZOLT112b.EXE");
    ASSERT_TRUE(pkg::extract_difference_file(path("UPDZOLT.EXE").c_str(), path("ZOLT.$$2").c_str(),
                                             package, [](int, const char*) {}));
    patch::patch_engine engine;
    ASSERT_EQ(engine.apply_patch(path("ZOLT.$$2").c_str(), old.c_str(), path("ZOLT.$$3").c_str()),
              0);
    EXPECT_EQ(read_file(path("ZOLT.$$3")), read_file(target));
}

TEST_F(PackerTest, CompressedPackageIsSmallerAndRebuildsTheTarget) {
    const std::string target = release("ZOLT 1.13", 5, 60000);
    const std::vector<std::string> olds = {release("ZOLT 1.1", 1), release("ZOLT 1.12b", 3)};
    build_options plain_options = options(target, olds);
    ASSERT_TRUE(build_package(plain_options).ok());
    const auto plain_size = fs::file_size(path("UPDZOLT.EXE"));
    build_options compress = options(target, olds);
    compress.compress = true;
    const auto built = build_package(compress);
    ASSERT_TRUE(built.ok()) << message_of(built);
    EXPECT_LT(fs::file_size(path("UPDZOLT.EXE")), plain_size);

    const list_result listed = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(listed->all_ok()) << listed->rows[0].problem;
    for (std::size_t row = 0; row < olds.size(); ++row) {
        SCOPED_TRACE(row);
        const pkg::update_record& record = listed->rows[row].record;
        EXPECT_EQ(encoding_name(record), "zstd");
        EXPECT_LT(record.data_length, record.uncompressed_length);
        const bytes file = extracted(row);
        EXPECT_EQ(file.size(), record.uncompressed_length);
        const base::result<void> checked = check_difference_file(file, record.old_size);
        EXPECT_TRUE(checked.ok()) << message_of(checked);
        fs::remove(path("ZOLT.$$3"));
        patch::patch_engine engine;
        ASSERT_EQ(engine.apply_patch(path("ZOLT.$$2").c_str(), olds[row].c_str(),
                                     path("ZOLT.$$3").c_str()),
                  0);
        EXPECT_EQ(read_file(path("ZOLT.$$3")), read_file(target));
    }
}

// Code that moved: every 32-bit address in OLD's table grows by the same
// amount in NEW. The literals of its op_mix blocks are then stored as
// differences from OLD, which the updater rebuilds with its working copy.
TEST_F(PackerTest, CompressedRowOfMovedCodeStoresMixDifferences) {
    const std::string old = release("ZOLT 1.12b", 1, 120000);
    bytes moved = read_file(old);
    for (std::size_t at = 200000; at + 4 <= 300000; at += 8) moved[at] += 0x30;
    const std::string target = path("moved.exe");
    write_file(target, moved);
    ASSERT_TRUE(stamp_release_record(target, "ZOLT 1.13").ok());
    (void)build_and_round_trip_through_old(old, target, "zstd, mix differences");
}

// Text of words, as scripts are: what moves between releases zstd finds
// in OLD itself, so rows of such pairs are compressed against OLD.
bytes words_text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"function", "return", "const", "value", "type",
                                        "export",   "if",     "else",  "=>",    "{",
                                        "}",        ";",      "node",  "text",  "\n"};
    std::mt19937 random(seed);
    bytes text;
    while (text.size() < size) {
        const char* word = words[random() % std::size(words)];
        text.insert(text.end(), word, word + std::strlen(word));
        text.push_back(' ');
    }
    text.resize(size);
    return text;
}

// Moved text: zstd's own delta of NEW against OLD is smallest, stored as
// NEW alone, whose difference file the reader rebuilds from the row.
TEST_F(PackerTest, CompressedRowOfMovedTextIsStoredAgainstOld) {
    bytes old_text = words_text(record_offset + 4096, 3);
    std::fill_n(old_text.begin() + record_offset, 512, 0);
    bytes new_text = old_text;
    // Small insertions all through the file shift everything after them.
    for (std::size_t at = 1000; at < record_offset - 1000; at += 7919) {
        const bytes added = words_text(5 + at % 13, static_cast<std::uint32_t>(at));
        new_text.insert(new_text.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                        added.end());
    }
    new_text.resize(old_text.size());
    std::fill_n(new_text.begin() + record_offset, 512, 0);
    const std::string old = path("old.js"), target = path("new.js");
    write_file(old, old_text);
    write_file(target, new_text);
    ASSERT_TRUE(stamp_release_record(old, "ZOLT 1.12b").ok());
    ASSERT_TRUE(stamp_release_record(target, "ZOLT 1.13").ok());
    const list_result listed =
        build_and_round_trip_through_old(old, target, "zstd, NEW against OLD");
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->rows[0].frame_only);
    const bytes built = read_file(path("UPDZOLT.EXE"));
    // The row names the OLD it was made against, for the updater to check.
    EXPECT_EQ(listed->rows[0].record.old_crc, patch::crc32_update(0, read_file(old)));

    // What list can tell of such a row without OLD: the frame's structure.
    const std::size_t area = static_cast<std::size_t>(listed->base_offset);
    const std::size_t table0 = static_cast<std::size_t>(listed->marker_offset) + 512;
    bytes clear(built.begin() + static_cast<std::ptrdiff_t>(area),
                built.begin() + static_cast<std::ptrdiff_t>(area + 512));
    pkg::scramble_block(std::span(clear).first<512>());
    // The frame header's size from its descriptor: the first block's header follows.
    const std::uint8_t descriptor = clear[4];
    const bool single_segment = (descriptor >> 5 & 1) != 0;
    const std::size_t dictionary_bytes[] = {0, 1, 2, 4}, content_bytes[] = {0, 2, 4, 8};
    const std::size_t first_block =
        5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3] +
        (descriptor >> 6 == 0 ? (single_segment ? 1 : 0) : content_bytes[descriptor >> 6]);
    ASSERT_LT(first_block, clear.size());
    struct {
        const char* name;
        std::function<void(bytes&)> damage;
    } const cases[] = {
        {"the frame's magic", [&](bytes& f) { f[area] ^= 0x01; }},
        {"a block of the reserved type",
         [&](bytes& f) {
             const std::uint8_t in_clear = clear[first_block];
             f[area + first_block] ^= static_cast<std::uint8_t>((in_clear | 0x06) ^ in_clear);
         }},
        {"uncompressed length", [&](bytes& f) { f[table0 + 80] ^= 0x01; }},
        {"data length cut", [&](bytes& f) { f[table0 + 72] ^= 0x08; }},
        {"data length one more", [&](bytes& f) { f[table0 + 72] += 1; }},
        {"NEW's size", [&](bytes& f) { f[table0 + 96] ^= 0x01; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const list_result damaged = listed_with(built, c.damage);
        ASSERT_TRUE(damaged.ok());
        EXPECT_FALSE(damaged->rows[0].ok);
    }
}

TEST_F(PackerTest, ListFindsDamageInACompressedRow) {
    const std::string target = release("ZOLT 1.13", 3, 60000);
    build_options o = options(target, {release("ZOLT 1.1", 1), release("ZOLT 1.12", 2)});
    o.compress = true;
    ASSERT_TRUE(build_package(o).ok());
    const bytes good = read_file(path("UPDZOLT.EXE"));
    const list_result clean = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(clean->all_ok());
    ASSERT_TRUE(clean->rows[1].record.compressed());
    const std::size_t row1 =
        static_cast<std::size_t>(clean->base_offset) + clean->rows[1].record.data_offset;
    const std::size_t length1 = clean->rows[1].record.data_length;
    const std::size_t table1 = static_cast<std::size_t>(clean->marker_offset) + 512 + 128;
    struct {
        const char* name;
        std::function<void(bytes&)> damage;
    } const cases[] = {
        {"a byte of the frame", [&](bytes& f) { f[row1 + length1 / 2] ^= 0x04; }},
        {"the frame's checksum", [&](bytes& f) { f[row1 + length1 - 1] ^= 0x04; }},
        {"uncompressed length", [&](bytes& f) { f[table1 + 80] ^= 0x01; }},
        {"unknown encoding", [&](bytes& f) { f[table1 + 76] = 7; }},
        {"data length cut", [&](bytes& f) { f[table1 + 72] ^= 0x08; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const list_result listed = listed_with(good, c.damage);
        EXPECT_TRUE(listed.ok());
        EXPECT_TRUE(listed->rows[0].ok);
        EXPECT_FALSE(listed->rows[1].ok);
        EXPECT_FALSE(listed->rows[1].problem.empty());
    }
}

// Each case bends one valid set of options and expects a refusal that names the reason and leaves
// the directory as it was. The files prepared first are shared by the cases and must stay
// unchanged through the loop.
TEST_F(PackerTest, RefusesWhatTheUpdaterCouldNotServe) {
    const std::string target = release("ZOLT 1.13", 6);
    const std::string a = release("ZOLT 1.1", 1);
    const std::string b = release("ZOLT 1.11", 2);
    const std::string same_as_target = path("again.exe");
    // Has the target's release name but other contents, because variant 3 differs from the
    // target's variant 6. The refusal must therefore come from the release record and not from a
    // comparison of bytes.
    fs::copy_file(release("ZOLT 1.13", 3), same_as_target);
    // Shares its release name with the file in a but is a different file, so the case of two rows
    // for one release does not rest on equal paths.
    const std::string duplicate = release("ZOLT 1.1", 4);
    const std::string later = release("ZOLT 1.13b", 5);
    const std::string unstamped = path("plain.exe");
    // Long enough to have a record block at 0x120000, but filled with pattern bytes, so what it
    // lacks is the record and not the room.
    write_file(unstamped, pattern_bytes(record_offset + 2048, 8));
    const std::string marker_updater = path("marker-updater");
    bytes image = testing::fake_updater(3000);
    // Writes 256 little-endian words 0xDEAD, 512 bytes in all, starting at the odd offset 2001. A
    // search that looked only at even offsets would miss this run.
    for (std::size_t i = 2001; i < 2001 + 512; i += 2) image[i] = 0xAD, image[i + 1] = 0xDE;
    write_file(marker_updater, image);
    const std::string plain_program = path("program");
    write_file(plain_program, pattern_bytes(3000, 4));
    const std::string built = path("built.exe");
    // Written beside the usual output, because the loop below overwrites UPDZOLT.EXE before every
    // case and this package has to last as an updater candidate.
    ASSERT_TRUE(build_package([&] {
                    build_options o = options(target, {a});
                    o.out = built;
                    return o;
                }())
                    .ok());
    // Both links have names unlike the files they lead to, so the cases that use them as output
    // are caught only by comparing the files themselves, not the path strings.
    fs::create_hard_link(a, path("hard-link.exe"));
    fs::create_symlink(path("updzolt"), path("symbolic-link.exe"));
    fs::create_directory(path("folder"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // One more than the eight rows of the table. The same path is repeated, yet the expected
    // message is about the count, so the count has to be refused before the duplicates.
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(a);

    // The change runs on options that would otherwise build, with a as the only old. error_part is
    // a piece of the message that belongs to this reason, which keeps a case from passing on some
    // other refusal.
    struct {
        const char* name;
        std::function<void(build_options&)> change;
        const char* error_part;
    } const cases[] = {
        {"nine rows", [&](build_options& o) { o.olds = nine; }, "9 --from"},
        {"no rows", [&](build_options& o) { o.olds = {}; }, "no --from"},
        {"old without a release record",
         [&](build_options& o) {
             // The good release comes first, so the check has to go on past row 0 to find the
             // fault; the other cases with several olds are laid out the same way.
             o.olds = {a, unstamped};
         },
         "no release record"},
        {"target without a release record", [&](build_options& o) { o.target = unstamped; },
         "no release record"},
        {"old that is the target release",
         [&](build_options& o) {
             o.olds = {a, same_as_target};
         },
         "already the target"},
        {"two rows of one release",
         [&](build_options& o) {
             o.olds = {a, b, duplicate};
         },
         "has a row already"},
        {"target and old swapped",
         [&](build_options& o) {
             // Target ZOLT 1.1 and old ZOLT 1.13: the order of releases is wrong although both
             // files are sound.
             o.target = a;
             o.olds = {target};
         },
         "not older than the --target release ZOLT 1.1"},
        {"an old later than the target",
         [&](build_options& o) {
             // ZOLT 1.13b counts as later than ZOLT 1.13, since a letter after the number sorts
             // behind the bare number.
             o.olds = {a, later};
         },
         "--allow-downgrade"},
        {"missing old", [&](build_options& o) { o.olds = {path("nothing.exe")}; }, "cannot open"},
        {"updater image with a marker run", [&](build_options& o) { o.updater = marker_updater; },
         "0xDEAD"},
        {"a product file as updater", [&](build_options& o) { o.updater = b; },
         "is a product file (it has the release record \"ZOLT 1.11\")"},
        {"a built package as updater", [&](build_options& o) { o.updater = built; },
         "already holds an update package"},
        {"another program as updater", [&](build_options& o) { o.updater = plain_program; },
         "no updater identification"},
        {"output is the target", [&](build_options& o) { o.out = target; },
         "same file as --target"},
        {"output is a hard link to an old",
         [&](build_options& o) { o.out = path("hard-link.exe"); }, "same file as --from"},
        {"output is a link to the updater",
         [&](build_options& o) { o.out = path("symbolic-link.exe"); }, "same file as --updater"},
        {"output exists, no --force", [&](build_options& o) { o.force = false; },
         "exists; give -f (--force)"},
        {"output is a directory", [&](build_options& o) { o.out = path("folder"); },
         "is a directory"},
        {"output is a FIFO", [&](build_options& o) { o.out = path("fifo"); }, "is a FIFO"},
    };
    const bytes earlier = pattern_bytes(777, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a file at the output path before each case. Without it the case that turns force
        // off would have nothing to be refused over.
        write_file(path("UPDZOLT.EXE"), earlier);
        build_options o = options(target, {a});
        c.change(o);
        // Taken after the output file is in place and just before the build, so the only
        // differences it can show are the build's own. It covers regular files by path, size and
        // CRC-32; the FIFO is passed over, since reading it could block.
        const auto before = testing::files_under(dir_.path());
        const auto result = build_package(o);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.failure().message.find(c.error_part), std::string::npos)
            << result.failure().message;
        // Equal maps mean that the earlier output is intact and that no temporary file was left
        // behind.
        EXPECT_EQ(testing::files_under(dir_.path()), before);
    }
}

// The releases 1.9 and 1.10 are chosen because they sort the other way round as text: 1.10 is the
// later one, so going from it to 1.9 is a downgrade.
TEST_F(PackerTest, DowngradesWhenAskedAndWarnsOfAnotherTarget) {
    const std::string older = release("ZOLT 1.9", 1);
    const std::string newer = release("ZOLT 1.10", 2);
    build_options o = options(older, {newer});
    EXPECT_FALSE(build_package(o).ok());
    // The same options with this one field changed now build, so the refusal above was about the
    // order alone.
    o.allow_downgrade = true;
    const auto built = build_package(o);
    ASSERT_TRUE(built.ok()) << message_of(built);
    // The one warning has to name both sides of the mismatch: the target ZOLT 1.9 and the ZOLT
    // 1.13 that the fake updater announces.
    ASSERT_EQ(built->warnings.size(), 1u);
    EXPECT_NE(built->warnings[0].find("ZOLT 1.9"), std::string::npos) << built->warnings[0];
    EXPECT_NE(built->warnings[0].find("ZOLT 1.13"), std::string::npos) << built->warnings[0];
    EXPECT_TRUE(list_package(path("UPDZOLT.EXE"))->all_ok());

    // The counterpart: when the target is the release the updater announces, there is no warning.
    // The options are made afresh, so allow_downgrade is back at its default.
    const auto usual = build_package(options(release("ZOLT 1.13", 3), {newer}));
    ASSERT_TRUE(usual.ok()) << message_of(usual);
    EXPECT_TRUE(usual->warnings.empty());
    EXPECT_EQ(usual->updater.announces, "ZOLT 1.13");
}

// A compressed row is stored only when it decodes to exactly the difference
// file: each way a frame can be wrong is refused.
TEST(CompressedRowCheck, OnlyAFrameThatDecodesToTheFileIsStored) {
    std::mt19937 rng(5);
    bytes file(40000);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng() % 7);
    const bytes packed = compress_difference_file(file);
    ASSERT_FALSE(packed.empty());
    bytes other = file;
    other[100] ^= 1;
    const bytes packed_other = compress_difference_file(other);
    struct {
        const char* name;
        std::function<bytes()> frame;
        bool ok;
    } const cases[] = {
        {"the frame as made", [&] { return packed; }, true},
        {"a byte of the frame changed",
         [&] {
             bytes f = packed;
             f[f.size() / 2] ^= 0x10;
             return f;
         },
         false},
        {"the last byte cut", [&] { return bytes(packed.begin(), packed.end() - 1); }, false},
        {"two frames",
         [&] {
             bytes f = packed;
             f.insert(f.end(), packed.begin(), packed.end());
             return f;
         },
         false},
        {"the frame of another file of the same length", [&] { return packed_other; }, false},
        {"a frame of the file with a byte more",
         [&] {
             bytes longer = file;
             longer.push_back(0);
             return compress_difference_file(longer);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::result<void> checked = check_compressed_row(c.frame(), file);
        EXPECT_EQ(checked.ok(), c.ok) << (checked ? "" : checked.failure().message);
    }
}

// A stored form of a file and whether the check before writing a package
// takes it.
struct stored_form_case {
    const char* name;
    bytes frame;
    pkg::row_encoding encoding;
    const bytes& old;
    bool ok;
};
void expect_checked(std::initializer_list<stored_form_case> cases, const bytes& file) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::result<void> checked = check_compressed_row(c.frame, file, c.encoding, c.old);
        EXPECT_EQ(checked.ok(), c.ok) << (checked ? "" : checked.failure().message);
    }
}

// A row stored with mix differences is stored only when adding the
// differences back to OLD, as the updater does, gives exactly the file.
TEST(CompressedRowCheck, OnlyMixDifferencesThatRebuildTheFileAreStored) {
    const bytes old = pattern_bytes(60000, 4);
    bytes moved = old;
    for (std::size_t at = 0; at + 4 <= moved.size(); at += 8) moved[at] += 0x30;
    encoder::encode_options o;
    o.block_size = 16;
    const auto encoded = encoder::encode_difference(old, moved, o);
    ASSERT_TRUE(encoded.ok());
    const bytes& file = encoded->file;
    const bytes stored = mix_differences_of(file, old);
    ASSERT_FALSE(stored.empty());
    ASSERT_NE(stored, file);  // the pair has mixes
    bytes other_old = old;
    for (auto& b : other_old) b = static_cast<std::uint8_t>(b + 1);
    const bytes packed = compress_difference_file(stored);
    const auto mix = pkg::row_encoding::zstd_mix_differences;
    expect_checked(
        {
            {"the frame as made", packed, mix, old, true},
            {"rebuilt from another OLD", packed, mix, other_old, false},
            {"the differences stored as the file", packed, pkg::row_encoding::zstd, old, false},
            {"the file stored as differences", compress_difference_file(file), mix, old, false},
        },
        file);
}

// A row compressed against OLD is stored only when it decodes to the file
// with OLD as its prefix, and the files it may hold instead of the planned
// one are proved to rebuild NEW.
TEST(CompressedRowCheck, OnlyAFrameThatDecodesAgainstOldIsStored) {
    const bytes old = words_text(80000, 1);
    bytes moved = old;
    moved.insert(moved.begin() + 30000, old.begin() + 100, old.begin() + 900);
    encoder::encode_options o;
    o.block_size = 16;
    const auto encoded = encoder::encode_difference(old, moved, o);
    ASSERT_TRUE(encoded.ok());
    const bytes& file = encoded->file;
    for (const bytes& other : {without_mixes(file, old, moved), all_literal(file, old, moved)}) {
        ASSERT_FALSE(other.empty());
        EXPECT_TRUE(encoder::verify_difference_file(other, old, moved, {}).ok());
    }
    EXPECT_TRUE(without_mixes(file, old, bytes(moved.begin(), moved.end() - 1)).empty());
    bytes other_old = old;
    std::rotate(other_old.begin(), other_old.begin() + 1, other_old.end());
    const bytes literal = all_literal(file, old, moved);
    const bytes packed = compress_against_old(literal, old, 19);
    ASSERT_LT(packed.size(), compress_difference_file(literal).size());
    const auto against = pkg::row_encoding::zstd_against_old;
    expect_checked(
        {
            {"the frame as made", packed, against, old, true},
            {"decoded against another OLD", packed, against, other_old, false},
            {"decoded without OLD", packed, pkg::row_encoding::zstd, old, false},
            {"cut short", bytes(packed.begin(), packed.end() - 3), against, old, false},
        },
        literal);
}

// The match finder's tree of a frame at level 19 is deepened to reach over
// a window larger than the level's own tree covers (8 MiB), to at most
// 2^25 entries (128 MiB, half of what a build may hold beside NEW), so that
// all of a frame's tables stay within 176 MiB. The lazy levels and the
// smaller windows keep the level's own.
TEST(CompressedFrame, TheTreeCoversTheWindowWithinItsBudget) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const struct {
        int level, window_log;
        std::size_t more;  // the whole window's tree beside the level's own
    } cases[] = {
        {19, 20, 0},        {19, 23, 0}, {19, 24, 64 * mib}, {19, 25, 64 * mib},
        {19, 27, 64 * mib}, {9, 27, 0},  {9, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " in a window of 2^" + std::to_string(c.window_log));
        const std::size_t own = frame_workspace_size(c.level, c.window_log, frame_tree::level_own);
        const std::size_t whole = frame_workspace_size(c.level, c.window_log);
        ASSERT_GT(own, 0u);
        EXPECT_EQ(whole - own, c.more);
        EXPECT_LE(whole, 176 * mib);
    }
}

// A frame against a large OLD, with the deepened tree, decodes against OLD
// within the window the updater accepts for the pair.
TEST(CompressedFrame, ALargeWindowsFrameDecodesAgainstOld) {
    std::mt19937 random(7);
    bytes old(9u << 20);
    for (std::uint8_t& b : old) b = static_cast<std::uint8_t>(random());
    bytes file;
    for (std::size_t k = 0; k < 4000; ++k) {
        const auto at = old.begin() + static_cast<std::ptrdiff_t>(k * 48 % (1u << 20));
        file.insert(file.end(), at, at + 24);
        file.push_back(static_cast<std::uint8_t>(k));
    }
    const bytes packed = compress_against_old(file, old, 19);
    ASSERT_FALSE(packed.empty());
    EXPECT_LT(packed.size(), file.size() / 2);
    EXPECT_EQ(decode_against_old(packed, old, file.size()), file);
}

// A file of literals is stored as NEW alone only when the row's fields
// rebuild it exactly (the names as its texts, one time, no other text), and
// such a frame only when it decodes to NEW against OLD.
TEST(CompressedRowCheck, NewAloneOnlyWhereTheRowRebuildsTheFile) {
    const bytes old = words_text(60000, 5);
    bytes moved = old;
    moved.insert(moved.begin() + 20000, old.begin() + 100, old.begin() + 700);
    const auto literal_file = [&](const std::function<void(encoder::encode_options&)>& change) {
        encoder::encode_options o;
        o.block_size = 16;
        o.text1 = "ZOLT 1.12b";
        o.text2 = "ZOLT 1.13";
        o.access_time = o.modify_time = 1767225600;
        change(o);
        const auto encoded = encoder::encode_difference(old, moved, o);
        EXPECT_TRUE(encoded.ok());
        return encoded.ok() ? all_literal(encoded->file, old, moved) : bytes();
    };
    const struct {
        const char* name;
        std::function<void(encoder::encode_options&)> change;
        bool alone;
    } kCases[] = {
        {"release names and one time", [](encoder::encode_options&) {}, true},
        {"no texts, no time",
         [](encoder::encode_options& o) {
             o.text1.clear();
             o.text2.clear();
             o.access_time = o.modify_time = 0;
         },
         true},
        {"a third text", [](encoder::encode_options& o) { o.text3.push_back('x'); }, false},
        {"a fourth text", [](encoder::encode_options& o) { o.text4.push_back('x'); }, false},
        {"two times", [](encoder::encode_options& o) { o.access_time += 1; }, false},
        {"a name longer than the table holds",
         [](encoder::encode_options& o) { o.text1 = std::string(32, 'A'); }, false},
        {"a NUL in a name", [](encoder::encode_options& o) { o.text2 = std::string("a\0b", 3); },
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const bytes file = literal_file(c.change);
        ASSERT_FALSE(file.empty());
        const std::optional<pkg::update_record> fields = literal_row_fields(file);
        ASSERT_EQ(fields.has_value(), c.alone);
        if (!fields) continue;
        EXPECT_EQ(fields->new_size, moved.size());
        bytes rebuilt = literal_file_start(*fields);
        rebuilt.insert(rebuilt.end(), moved.begin(), moved.end());
        EXPECT_EQ(rebuilt, file);
    }
    // A file with blocks other than literals of 256 bytes is not rebuilt.
    encoder::encode_options planned;
    planned.block_size = 16;
    const auto encoded = encoder::encode_difference(old, moved, planned);
    ASSERT_TRUE(encoded.ok());
    EXPECT_FALSE(literal_row_fields(encoded->file).has_value());

    const bytes file = literal_file([](encoder::encode_options&) {});
    bytes other_old = old;
    std::rotate(other_old.begin(), other_old.begin() + 1, other_old.end());
    const bytes packed = compress_against_old(moved, old, 19);
    const auto alone = pkg::row_encoding::zstd_new_against_old;
    expect_checked(
        {
            {"the frame as made", packed, alone, old, true},
            {"decoded against another OLD", packed, alone, other_old, false},
            {"the whole file in the frame", compress_against_old(file, old, 19), alone, old, false},
            {"NEW one byte short",
             compress_against_old(bytes(moved.begin(), moved.end() - 1), old, 19), alone, old,
             false},
        },
        file);
}

// The encoder's measures of a compressed row: the measure is the stored
// size; the form kept of the smallest file measured is given back for that
// file only, and each file gets its own compressed form either way.
TEST(RowCompression, MeasuresAndGivesEachFileItsOwnForm) {
    // Repeats a piece of 97 bytes 400 times, 38800 bytes in all. It is longer than the varied file
    // but compresses far better, so the order of plain sizes is not the order of stored sizes.
    const bytes repetitive = [] {
        bytes b;
        const bytes piece = pattern_bytes(97, 3);
        for (int i = 0; i < 400; ++i) b.insert(b.end(), piece.begin(), piece.end());
        return b;
    }();
    const bytes varied = pattern_bytes(30000, 8);
    const bytes tiny = pattern_bytes(300, 2);
    row_compression compression;
    encoder::encode_options o;
    // Fills in o.measure and o.estimate. The calls through them below happen before the compressed
    // forms are asked for, so that compression has had the chance to keep one.
    compression.set_measures(o);
    for (const bytes* file : {&varied, &repetitive, &tiny}) {
        EXPECT_EQ(o.measure.size(*file), stored_row_size(*file, true));
        EXPECT_GT(o.estimate.size(*file), 0u);
        // The estimate has to claim less memory than the full measure for a file of the same size.
        EXPECT_GT(o.measure.memory(file->size()), o.estimate.memory(file->size()));
    }
    // The repetitive file is asked for twice, the second time after another file, so that a kept
    // form handed to the wrong file, or lost after one use, would show as a difference.
    for (const bytes* file : {&varied, &repetitive, &tiny, &repetitive})
        EXPECT_EQ(compression.compressed(*file), compress_difference_file(*file));
}

TEST(ReleaseOrder, AsPeopleReadThem) {
    // Pre-releases come before their release, a letter suffix after it.
    const char* const ascending[] = {
        "ZOLT 1.1",       "ZOLT 1.9",        "ZOLT 1.10",      "ZOLT 1.11",        "ZOLT 1.12",
        "ZOLT 1.12b",     "ZOLT 1.12c",      "ZOLT 1.13-beta", "ZOLT 1.13-rc",     "ZOLT 1.13-rc.1",
        "ZOLT 1.13-rc.2", "ZOLT 1.13-rc.10", "ZOLT 1.13",      "ZOLT 1.13.1-rc.1", "ZOLT 1.13.1",
        "ZOLT 2.0",       "ZOLT 10.0"};
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
            const int order = compare_releases(ascending[i], ascending[j]);
            EXPECT_EQ(order < 0, i < j);
            EXPECT_EQ(order == 0, i == j);
        }
    }
    EXPECT_EQ(compare_releases("ZOLT 1.010", "ZOLT 1.10"), 0);
}

TEST(Sha256, KnownDigestsAndThePortableImplementationAgrees) {
    const std::string abc = "abc";
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct {
        bytes data;
        const char* digest;
    } const known[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytes(abc.begin(), abc.end()),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {bytes(two_blocks.begin(), two_blocks.end()),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : known) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(packer::internal::sha256_hex(c.data), c.digest);
        EXPECT_EQ(packer::internal::portable_sha256_hex(c.data), c.digest);
    }
    // Every length around the padding's edges (55, 56, 63, 64 bytes in a block).
    const bytes data = pattern_bytes(300, 12);
    for (std::size_t size = 0; size <= data.size(); ++size) {
        const std::span<const std::uint8_t> part(data.data(), size);
        ASSERT_EQ(packer::internal::portable_sha256_hex(part), packer::internal::sha256_hex(part))
            << size;
    }
    // Given in pieces of every size from 1 to 130 bytes, the digest is the same.
    const std::string whole = packer::internal::sha256_hex(data);
    for (std::size_t piece = 1; piece <= 130; ++piece) {
        packer::internal::sha256_stream digest;
        packer::internal::portable_sha256 portable;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::span<const std::uint8_t> part(data.data() + at,
                                                     std::min(piece, data.size() - at));
            digest.update(part);
            portable.update(part);
        }
        ASSERT_EQ(digest.hex(), whole) << piece;
        ASSERT_EQ(portable.hex(), whole) << piece;
    }
}

// An updater built without optimisation may hold the tag's literal apart
// from its identification: only a tag with its fields counts.
TEST(UpdaterIdentity, TheTagFollowedByItsFieldsCounts) {
    // The tag is followed by a NUL, as a C string literal lies in a program, and then by pattern
    // bytes where an identification has its fields.
    std::string bare = package::updater_tag();
    bare.push_back('\0');
    // The last case puts bare tags both before and after the real identification, so neither the
    // first nor the last tag in the image is the right answer.
    struct {
        const char* name;
        std::vector<std::size_t> bare_tags;
        std::int64_t identification;  // -1: none
    } const cases[] = {
        {"none", {}, -1},
        {"the tag alone", {300}, -1},
        {"identification", {}, 900},
        {"the tag alone, then the identification", {100, 2000}, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = pattern_bytes(3000, 7);
        for (const std::size_t at : c.bare_tags)
            std::copy(bare.begin(), bare.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        // Added after the bare tags, at an offset clear of them.
        if (c.identification >= 0)
            testing::add_updater_identification(image, static_cast<std::size_t>(c.identification),
                                                "ZOLT 2.0");
        const updater_identity found = find_updater_identity(image);
        EXPECT_EQ(found.found, c.identification >= 0);
        // Without an identification the other members are not looked at.
        if (!found.found) continue;
        EXPECT_EQ(found.offset, c.identification);
        EXPECT_EQ(found.announces, "ZOLT 2.0");
        EXPECT_EQ(found.version, "9.9");
        EXPECT_EQ(found.revision, "test");
    }
}

// Read from a file a piece at a time, an identification is found wherever it
// lies, across the edge between two pieces too.
TEST(UpdaterIdentity, FoundInAFileAcrossThePiecesItIsReadIn) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    testing::temp_dir dir;
    for (const std::size_t at : {std::size_t{5}, piece - 30, piece - 1, piece + 700}) {
        SCOPED_TRACE(at);
        bytes image = pattern_bytes(2 * piece + 999, 4);
        testing::add_updater_identification(image, at, "ZOLT 2.0");
        write_file(dir.file("image"), image);
        base::file file = base::open_regular(dir.file("image").c_str()).value();
        ASSERT_TRUE(file);
        const updater_identity found =
            find_updater_identity(file, static_cast<std::int64_t>(image.size()));
        EXPECT_TRUE(found.found);
        EXPECT_EQ(found.offset, static_cast<std::int64_t>(at));
        EXPECT_EQ(found.announces, "ZOLT 2.0");
        EXPECT_EQ(found.revision, "test");
        // Only the part before the end given is looked at.
        EXPECT_FALSE(find_updater_identity(file, static_cast<std::int64_t>(at)).found);
    }
}

// Starts at 1 and 777 put the words at odd addresses, where a scan by aligned 16-bit words would
// see 0xADDE instead of 0xDEAD. The filler 0x11 cannot lengthen a run.
TEST(MarkerRun, FoundAtEitherByteParity) {
    for (std::size_t start : {0u, 1u, 512u, 777u}) {
        SCOPED_TRACE(start);
        bytes image(2000, 0x11);
        for (std::size_t i = start; i < start + 512; i += 2) image[i] = 0xAD, image[i + 1] = 0xDE;
        EXPECT_TRUE(contains_marker_run(image));
        // Cuts the run into 300 bytes before and 211 after, both under 512, so nothing that is
        // left counts as a marker.
        image[start + 300] = 0;
        EXPECT_FALSE(contains_marker_run(image));
    }
}

// A product file that keeps blocks 0, 1 and 3 after 0x120000 free (zeros)
// and has data of its own in block 2.
TEST_F(PackerTest, StampWritesTheRecordOrRefusesClearly) {
    const std::size_t size = record_offset + 4 * 512;
    struct {
        const char* name;
        std::string release;
        std::uint32_t block;
        bool force;
        bool ok;
        const char* error_part;
    } const cases[] = {
        {"block 0", "ZOLT 1.12b", 0, false, true, ""},
        {"last block that fits", "ZOLT 1.1", 3, false, true, ""},
        {"block past the end", "ZOLT 1.1", 4, false, false, "--append"},
        {"block with the program's data", "ZOLT 1.1", 2, false, false,
         "block 2 at offset 0x120400 holds data of the program"},
        {"block with the program's data, forced", "ZOLT 1.1", 2, true, true, ""},
        {"name of 31 characters", "ZOLT " + std::string(26, '9'), 0, false, true, ""},
        {"name of 32 characters", "ZOLT " + std::string(27, '9'), 0, false, false, "at most 31"},
        {"name without the product word", "1.13", 0, false, false, "ZOLT"},
        {"name with a path separator", "ZOLT 1/13", 0, false, false, "printable"},
        {"number of dots only", "ZOLT ..", 0, false, false, "dots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("product.exe");
        bytes before = pattern_bytes(size, 2);
        for (std::size_t free_block : {0, 1, 3})
            std::fill_n(
                before.begin() + static_cast<std::ptrdiff_t>(record_offset + 512 * free_block), 512,
                0);
        write_file(file, before);
        stamp_options options;
        options.block = c.block;
        options.force = c.force;
        const auto result = stamp_release_record(file, c.release, options);
        EXPECT_EQ(result.ok(), c.ok) << message_of(result);
        if (result.ok()) {
            EXPECT_EQ(result->forced, c.force);
        }
        EXPECT_NE(message_of(result).find(c.error_part), std::string::npos) << message_of(result);
        const bytes after = read_file(file);
        ASSERT_EQ(after.size(), size);
        if (!c.ok) {
            EXPECT_EQ(after, before);
            continue;
        }
        const std::size_t at = record_offset + 512 * c.block;
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(at),
                               after.begin()));
        EXPECT_EQ(bytes(after.begin() + static_cast<std::ptrdiff_t>(at),
                        after.begin() + static_cast<std::ptrdiff_t>(at + 512)),
                  release_record_block(c.release));
        pkg::product_facts product;
        EXPECT_EQ(pkg::read_product_version(file.c_str(), product,
                                            [](package::exit_code, const char*) {}),
                  pkg::version_result::found);
        EXPECT_EQ(product.installed_release, c.release);
    }
}

// The updater's reader takes the first record it meets, so a record in a later block would have no
// effect. Stamping must refuse that instead of reporting success.
TEST_F(PackerTest, StampRefusesABlockBehindAnEarlierRecord) {
    const std::string file = path("product.exe");
    write_file(file, bytes(record_offset + 8 * 512, 0));
    ASSERT_TRUE(stamp_release_record(file, "ZOLT 1.1", 2).ok());
    const auto again = stamp_release_record(file, "ZOLT 1.11", 2);
    ASSERT_TRUE(again.ok());  // the same block is stamped anew
    // The result hands back the name that was overwritten, so a caller can tell a new stamp from a
    // changed one.
    EXPECT_EQ(again->replaced, "ZOLT 1.1");
    // Block 5 is free and fits in the file, so the earlier record in block 2 is the only reason to
    // refuse. The message names ZOLT 1.11, the record in force after the second stamp.
    const auto later = stamp_release_record(file, "ZOLT 1.12", 5);
    ASSERT_FALSE(later.ok());
    EXPECT_NE(later.failure().message.find("ZOLT 1.11"), std::string::npos)
        << later.failure().message;
}

// --append: the record goes into the first block at or after the file's
// end, never before 0x120000; everything before it stays, zeros fill the gap.
TEST_F(PackerTest, StampAppendAddsTheBlockAfterTheEnd) {
    struct {
        const char* name;
        std::size_t size;
        std::size_t offset;  // where the record lands
    } const cases[] = {
        {"small program", 1000, record_offset},
        {"empty file", 0, record_offset},
        {"ends on a block boundary", record_offset + 1024, record_offset + 1024},
        {"ends inside a block", record_offset + 1000, record_offset + 1024},
        {"ends before 0x120000 by a little", record_offset - 1, record_offset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("program");
        const bytes before = pattern_bytes(c.size, 3);
        write_file(file, before);
        stamp_options options;
        options.append = true;
        const auto stamped = stamp_release_record(file, "ZOLT 1.13", options);
        ASSERT_TRUE(stamped.ok()) << message_of(stamped);
        const stamped_record& result = *stamped;
        EXPECT_EQ(result.offset, static_cast<std::int64_t>(c.offset));
        EXPECT_EQ(result.block, (c.offset - record_offset) / 512);
        EXPECT_EQ(result.appended, static_cast<std::int64_t>(c.offset + 512 - c.size));
        const bytes after = read_file(file);
        ASSERT_EQ(after.size(), c.offset + 512);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(c.size),
                                after.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                [](auto b) { return b == 0; }));
        pkg::product_facts product;
        EXPECT_EQ(pkg::read_product_version(file.c_str(), product,
                                            [](package::exit_code, const char*) {}),
                  pkg::version_result::found);
        EXPECT_EQ(product.installed_release, "ZOLT 1.13");

        // A second --append would hide behind the first record: refused, with
        // the way to change the first one.
        const auto twice = stamp_release_record(file, "ZOLT 1.14", options);
        ASSERT_FALSE(twice.ok());
        EXPECT_NE(twice.failure().message.find("--block " + std::to_string(result.block)),
                  std::string::npos)
            << twice.failure().message;
        EXPECT_EQ(read_file(file), after);
    }
}

// The 19 characters of the marker, a NUL and the layout byte 1 put the name at offset 21. The rest
// of the block is zero, which also ends the name.
TEST(ReleaseRecordBlock, MarkerNulLayoutNameNul) {
    const bytes block = release_record_block("ZOLT 1.12b");
    ASSERT_EQ(block.size(), 512u);
    // The NUL is added as a single character; inside the literal it would end the string early and
    // the layout byte and name would be compared in the wrong place.
    const std::string expected = std::string("ZOLT RELEASE RECORD") + '\0' + '\1' + "ZOLT 1.12b";
    EXPECT_EQ(
        std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                            block.end(), [](auto b) { return b == 0; }));
}

// Damages an uncompressed package in its data, its table and its marker block. Damage to one row
// must be pinned on that row alone, while a lost marker or a cut table makes the whole listing
// fail with a status.
TEST_F(PackerTest, ListFindsDamage) {
    const std::string target = release("ZOLT 1.13", 3);
    ASSERT_TRUE(
        build_package(options(target, {release("ZOLT 1.1", 1), release("ZOLT 1.12", 2)})).ok());
    const bytes good = read_file(path("UPDZOLT.EXE"));
    const list_result clean = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(clean->all_ok());
    // The positions come from the listing of the sound package. They hold for each case because
    // each starts from a copy of those same bytes.
    const std::size_t base = static_cast<std::size_t>(clean->base_offset);
    const std::size_t row1 = base + clean->rows[1].record.data_offset;
    // The table starts one block after the marker. In a row the old release name is at +0, the
    // target's at +32, the data offset at +68 and the data length at +72, the last two
    // little-endian.
    const std::size_t table = static_cast<std::size_t>(clean->marker_offset) + 512;

    // Single-byte edits turn one valid name into another: in \"ZOLT 1.12\" a '3' at index 8 gives
    // the target ZOLT 1.13, and a 0 there ends the name as ZOLT 1.1, which is row 0's. Setting
    // byte 75, the top byte of the data length, to 0x10 makes the length at least 0x10000000.
    struct {
        const char* name;
        std::function<void(bytes&)> damage;
        pkg::lookup_result status;
        int bad_row;          // -1: none
        const char* problem;  // what the bad row's problem says, at least
    } const cases[] = {
        {"magic of row 1", [&](bytes& f) { f[row1] ^= 0x01; }, pkg::lookup_result::selected, 1,
         "magic"},
        {"block size of row 1", [&](bytes& f) { f[row1 + 42] ^= 0x40; },
         pkg::lookup_result::selected, 1, "block size"},
        {"bitmap length of row 1", [&](bytes& f) { f[row1 + 50] = 0x7F; },
         pkg::lookup_result::selected, 1, ""},
        {"row 1's data length past the file", [&](bytes& f) { f[table + 128 + 75] = 0x10; },
         pkg::lookup_result::selected, 1, "past the end"},
        {"row 1 names another target", [&](bytes& f) { f[table + 128 + 32 + 7] = '4'; },
         pkg::lookup_result::selected, 1, "differs from row 0's"},
        {"row 1 is the target release", [&](bytes& f) { f[table + 128 + 8] = '3'; },
         pkg::lookup_result::selected, 1, "already current"},
        {"row 1 repeats row 0's old release", [&](bytes& f) { f[table + 128 + 8] = 0; },
         pkg::lookup_result::selected, 1, "never selects"},
        {"row 1's release number gives no backup name",
         [&](bytes& f) {
             // Overwrites the \"1.12\" after \"ZOLT \", leaving \"ZOLT ....\", a name with no
             // digit or letter from which to form a backup name.
             std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(table + 128 + 5), 4, '.');
         },
         pkg::lookup_result::selected, 1, "cannot keep the old release"},
        {"row 1's data area is row 0's",
         [&](bytes& f) {
             // Eight bytes cover both the offset and the length, so the two rows then describe
             // exactly the same area.
             std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(table + 68), 8,
                         f.begin() + static_cast<std::ptrdiff_t>(table + 128 + 68));
         },
         pkg::lookup_result::selected, 1, "overlaps the data area of row 0"},
        {"row 1's data area starts in row 0's last block",
         [&](bytes& f) {
             // Row 1's area follows row 0's, which ends in a block of its own.
             const std::size_t at = table + 128 + 68;
             // Reads the 4-byte offset from its highest byte down, which undoes the little-endian
             // order in the table.
             std::uint32_t offset = 0;
             for (int i = 3; i >= 0; --i)
                 offset = offset << 8 | f[at + static_cast<std::size_t>(i)];
             // One block less puts the start on the last block of row 0's area. Areas are padded
             // to whole blocks, so this is the smallest overlap that keeps the start on a
             // boundary.
             offset -= 512;
             // Stores the offset back lowest byte first, in the order it was read from.
             for (int i = 0; i < 4; ++i)
                 f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
         },
         pkg::lookup_result::selected, 1, "overlaps the data area of row 0"},
        {"file cut inside the last area", [&](bytes& f) { f.resize(f.size() - 700); },
         pkg::lookup_result::selected, 1, ""},
        {"marker block damaged",
         [&](bytes& f) { f[static_cast<std::size_t>(clean->marker_offset) + 10] = 0; },
         pkg::lookup_result::no_marker_block, -1, ""},
        {"table cut short", [&](bytes& f) { f.resize(table + 1000); },
         pkg::lookup_result::short_table, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = good;
        c.damage(file);
        write_file(path("UPDZOLT.EXE"), file);
        const list_result listed = list_package(path("UPDZOLT.EXE"));
        // A successful listing has no status of its own, so it stands as selected here and can be
        // compared with the table of cases.
        EXPECT_EQ(listed ? pkg::lookup_result::selected : listed.failure().status, c.status);
        if (c.bad_row >= 0) {
            ASSERT_TRUE(listed.ok());
            EXPECT_FALSE(listed->all_ok());
            // Goes through all the listed rows, unused ones included: these must report ok, since
            // all_ok would otherwise fail for a package with fewer than eight olds.
            for (std::size_t row = 0; row < listed->rows.size(); ++row)
                EXPECT_EQ(listed->rows[row].ok, static_cast<int>(row) != c.bad_row)
                    << "row " << row;
            const std::string& problem = listed->rows[static_cast<std::size_t>(c.bad_row)].problem;
            EXPECT_FALSE(problem.empty());
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            ASSERT_FALSE(listed.ok());
            EXPECT_FALSE(listed.failure().message.empty());
        }
    }
}

// The judgement of a difference file by building NEW with the block loop
// itself, the bitmap in memory, against an OLD of zeros that notes a read
// past its end: what check_difference_file, which streams, must agree with.
std::string verdict_by_block_loop(const bytes& file, std::uint32_t old_size) {
    struct sized_old final : patch::old_source {
        explicit sized_old(std::uint64_t size) : size(size) {}
        std::size_t read(std::span<std::uint8_t> out) override {
            const std::size_t n = out.size();
            const std::uint64_t left = position < size ? size - position : 0;
            const std::size_t count = n < left ? n : static_cast<std::size_t>(left);
            std::fill_n(out.begin(), count, 0);
            position += count;
            overrun = overrun || count < n;
            return count;
        }
        void seek(std::uint64_t offset) override { position = offset; }
        std::uint64_t size, position = 0;
        bool overrun = false;
    };
    struct counted_literals final : patch::literal_source {
        explicit counted_literals(std::uint64_t left) : left(left) {}
        std::size_t read(std::span<std::uint8_t> out) override {
            const std::size_t n = out.size();
            const std::size_t count = n < left ? n : static_cast<std::size_t>(left);
            std::fill_n(out.begin(), count, 0);
            left -= count;
            overrun = overrun || count < n;
            return count;
        }
        std::uint64_t left;
        bool overrun = false;
    };
    struct counting_sink final : patch::new_sink {
        void write(std::span<const std::uint8_t> data) override { written += data.size(); }
        std::uint64_t written = 0;
    };
    if (file.size() < patch::header_size) return "shorter than a difference file's header";
    const patch::patch_header h = patch::parse_patch_header(file);
    if (!patch::has_patch_magic(h))
        return "no MDF magic: not a difference file (wrong key or damage)";
    if (!patch::has_format_version_150(h)) return "format version is not 1.50";
    if (h.block_size == 0 || h.block_size > patch::max_block_size)
        return "block size " + std::to_string(h.block_size) + " is outside 1 to 256";
    if (h.password_crc != 0) return "has a password; the updater applies files without one";
    const std::uint64_t bitmap_end = patch::bitmap_offset(h) + h.bitmap_length;
    if (bitmap_end > file.size()) return "texts and bitmap run past the end of the file";
    if (h.literal_offset < 0 || static_cast<std::uint64_t>(h.literal_offset) < bitmap_end ||
        static_cast<std::uint64_t>(h.literal_offset) > file.size())
        return "literal stream offset " + std::to_string(h.literal_offset) + " is out of place";
    if (std::uint64_t{h.block_count} * 2 > std::uint64_t{h.bitmap_length} * 8)
        return "control bits end too early";
    const std::span<const std::uint8_t> bitmap(file.data() + patch::bitmap_offset(h),
                                               h.bitmap_length);
    sized_old old(old_size);
    counted_literals literals(file.size() - static_cast<std::uint64_t>(h.literal_offset));
    counting_sink out;
    const patch::block_loop_result run = patch::run_block_loop(h, bitmap, old, literals, out);
    if (run.status == patch::block_loop_status::bitmap_exhausted)
        return "control bits end too early";
    if (run.status != patch::block_loop_status::completed) return "blocks cannot be built";
    if (out.written != h.new_size)
        return "blocks make " + std::to_string(out.written) + " bytes, not the new size " +
               std::to_string(h.new_size);
    if (old.overrun) return "blocks read past the end of the old file";
    if (literals.overrun) return "blocks read past the end of the literal stream";
    return "";
}

// The streamed check against the loop's own judgement, on sound files of
// every kind of block and on files damaged in their header fields, their
// bitmap and their length, among them files whose control bits run out in
// the middle of a block and files that the loop goes on building past the
// end of their bits.
TEST(DifferenceCheck, StreamedCheckAgreesWithTheBlockLoop) {
    std::mt19937 random(1234);
    auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
    std::vector<std::pair<bytes, std::uint32_t>> files;
    // Sound files of the encoder, for OLDs of their size and of others.
    const bytes old_data = pattern_bytes(30000, 3);
    for (const int block_size : {1, 5, 16, 40, 256}) {
        bytes new_data = old_data;
        new_data.insert(new_data.begin() + 7000, old_data.begin() + 20000,
                        old_data.begin() + 21000);
        for (std::size_t i = 100; i < new_data.size(); i += 997) new_data[i] ^= 0x5A;
        const bytes fresh = pattern_bytes(3000, 77);
        new_data.insert(new_data.begin() + 15000, fresh.begin(), fresh.end());
        encoder::encode_options o;
        o.block_size = block_size;
        const auto encoded = encoder::encode_difference(old_data, new_data, o);
        ASSERT_TRUE(encoded.ok());
        for (const std::uint32_t old_size : {30000u, 29999u, 12000u, 0u, 100000u})
            files.emplace_back(encoded->file, old_size);
    }
    // The same, damaged: a header field set near its value or anywhere, bits
    // of the bitmap flipped, the file cut.
    const std::size_t sound = files.size();
    for (std::size_t n = 0; n < 3000; ++n) {
        auto [file, old_size] = files[below(sound)];
        const patch::patch_header h = patch::parse_patch_header(file);
        switch (below(6)) {
            case 0:
                file[patch::header_offset::block_count + below(4)] ^=
                    static_cast<std::uint8_t>(1 + below(255));
                break;
            case 1:
                file[patch::header_offset::new_size + below(3)] ^=
                    static_cast<std::uint8_t>(1 + below(255));
                break;
            case 2:
                file[patch::header_offset::bitmap_length + below(3)] ^=
                    static_cast<std::uint8_t>(1 + below(255));
                break;
            case 3:
                file[patch::header_offset::literal_offset + below(3)] ^=
                    static_cast<std::uint8_t>(1 + below(255));
                break;
            case 4:
                for (std::uint64_t k = 1 + below(8); k > 0; --k)
                    file[patch::bitmap_offset(h) + below(h.bitmap_length)] ^=
                        static_cast<std::uint8_t>(1u << below(8));
                break;
            default:
                file.resize(below(file.size()));
                break;
        }
        files.emplace_back(file, old_size);
    }
    // Small files made of random parts: bitmaps of a few bytes whose blocks
    // mix, seek and take literals anywhere, OLDs and literal streams of
    // any length.
    for (std::size_t n = 0; n < 20000; ++n) {
        patch::patch_header h = patch::make_patch_header();
        h.text1_length = static_cast<std::uint8_t>(below(3));
        h.block_size = static_cast<std::uint16_t>(1 + below(below(2) ? 8 : 256));
        h.bitmap_length = static_cast<std::uint32_t>(1 + below(40));
        h.block_count = static_cast<std::uint32_t>(below(h.bitmap_length * 4 + 2));
        const std::uint64_t full = std::uint64_t{h.block_count} * h.block_size;
        h.new_size = static_cast<std::uint32_t>(below(3) == 0 ? below(full + 20) : full);
        const std::uint64_t gap = below(3) == 0 ? below(4) : 0;
        h.literal_offset =
            static_cast<std::int32_t>(patch::bitmap_offset(h) + h.bitmap_length + gap);
        const auto head = patch::write_patch_header(h);
        bytes file(head.begin(), head.end());
        file.resize(patch::bitmap_offset(h));
        const int density = static_cast<int>(below(4));  // from mostly copies to anything
        for (std::uint32_t i = 0; i < h.bitmap_length; ++i) {
            std::uint8_t byte = static_cast<std::uint8_t>(random());
            for (int d = density; d < 3; ++d) byte &= static_cast<std::uint8_t>(random());
            file.push_back(byte);
        }
        file.resize(file.size() + gap + below(below(2) ? 50 : 3000), 0);
        files.emplace_back(
            file, static_cast<std::uint32_t>(below(3) == 0 ? below(50) : below(full + 100)));
    }
    const std::vector<std::string> kinds = {"",
                                            "control bits end too early",
                                            "blocks make ",
                                            "blocks read past the end of the old file",
                                            "blocks read past the end of the literal stream",
                                            "texts and bitmap run past",
                                            "literal stream offset",
                                            "shorter than"};
    std::map<std::string, int> seen;
    for (std::size_t n = 0; n < files.size(); ++n) {
        const auto& [file, old_size] = files[n];
        const std::string expected = verdict_by_block_loop(file, old_size);
        const base::result<void> checked = check_difference_file(file, old_size);
        ASSERT_EQ(message_of(checked), expected)
            << "file " << n << " of " << file.size() << " bytes";
        for (const std::string& kind : kinds)
            if (expected.starts_with(kind) && (expected.empty() == kind.empty())) ++seen[kind];
    }
    for (const std::string& kind : kinds)
        EXPECT_GT(seen[kind], 10) << "no file gave \"" << kind << "\"";
}

// A Windows updater signed after the build: the signature follows the
// package, which the updater's reader and the check find as before.
TEST_F(PackerTest, SignatureAfterThePackageLeavesItSound) {
    // A PE image is used in place of the fake updater because the signature is found through a
    // field of the PE headers. The identification is added because the build refuses an updater
    // without one.
    bytes updater = testing::pe_image(20000);
    testing::add_updater_identification(updater, 10000);
    write_file(path("updzolt"), updater);
    ASSERT_TRUE(build_package(options(release("ZOLT 1.13", 2), {release("ZOLT 1.12", 1)})).ok());
    const list_result unsigned_list = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(unsigned_list->all_ok());
    EXPECT_FALSE(unsigned_list->after.signature.present);
    EXPECT_EQ(unsigned_list->after.size, 0);
    // Extracted now, since the signed file is about to replace this package at the same path.
    const bytes unsigned_row = extracted(0);

    bytes file = read_file(path("UPDZOLT.EXE"));
    // The end of the package, which is where the certificate goes and what package_end must still
    // report afterwards.
    const std::size_t end = file.size();
    testing::append_certificate(file, 2, 1500);
    // In a PE file this directory entry holds a file offset and a size. It lies in the headers of
    // the updater at the front, so signing changes bytes before the package as well as adding some
    // after it.
    testing::set_security_directory(file, static_cast<std::uint32_t>(end),
                                    static_cast<std::uint32_t>(file.size() - end));
    write_file(path("UPDZOLT.EXE"), file);
    const list_result signed_list = list_package(path("UPDZOLT.EXE"));
    ASSERT_TRUE(signed_list->all_ok());
    EXPECT_TRUE(signed_list->after.signature.present);
    EXPECT_EQ(signed_list->after.signature.problem, "");
    EXPECT_EQ(signed_list->after.package_end, static_cast<std::int64_t>(end));
    EXPECT_EQ(extracted(0), unsigned_row);
}

// The updpack command lines: usage errors exit 64, damage a nonzero code.
TEST_F(PackerTest, UpdpackExitCodes) {
    // The directory of the built programs comes from the environment. Without it the test fails at
    // once, before a command line is put together.
    const char* bin = std::getenv("UPDZ_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string updpack = std::string(bin) + "/updpack";
    const std::string target = release("ZOLT 1.13", 2);
    const std::string old = release("ZOLT 1.12", 1);
    // Runs the tool through the shell with its output discarded. A program that did not exit
    // normally gives -1, which matches none of the expected codes.
    auto run = [&](const std::string& args) {
        const int status = std::system((updpack + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string out = path("UPDZOLT.EXE");
    // The cases run in this order and depend on it: the build creates the package that the next
    // case lists, and that package must still be there after the loop.
    struct {
        const char* name;
        std::string args;
        int code;
    } const cases[] = {
        {"stamp without a name", "stamp " + old, 64},
        {"stamp --help", "stamp --help", 0},
        {"build without --target",
         "build --updater " + path("updzolt") + " --from " + old + " -o " + out, 64},
        {"build",
         "build -q --updater " + path("updzolt") + " --target " + target + " --from " + old +
             " -o " + out,
         0},
        {"list of the build", "list " + out, 0},
        {"build refused",
         "build -q --updater " + path("updzolt") + " --target " + target + " --from " + target +
             " -o " + out,
         1},
        {"list of a file without a package", "list " + old, 2},
        {"list without a file", "list", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args), c.code);
    }
    bytes damaged = read_file(out);
    // Changes a byte inside the package's data, not the marker. The expected code is then 1, for a
    // package with a damaged row, where a file without a package gives 2.
    damaged[damaged.size() - 2000] ^= 0xFF;
    write_file(out, damaged);
    EXPECT_EQ(run("list " + out), 1);
}

}  // namespace
}  // namespace updzolt::packer
