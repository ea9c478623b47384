#include "package/product_version.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "package/settings.h"
#include "tests/package/fixture_files.h"

namespace updzolt::package {
namespace {

using namespace testing;

// Where the scan starts, 1,179,648 bytes into the file and a multiple of 512, so the block
// boundaries counted from here are also those of the file.
constexpr std::size_t record_base = 0x120000;

// A release record block as updpack writes it: marker, NUL, layout 1, name, NUL.
bytes record_block(const std::string& name, const std::string& marker = "ZOLT RELEASE RECORD") {
    // With the 19-character marker, byte 19 is the NUL, byte 20 the layout and the name starts at
    // byte 21. The zeros of the block supply the NULs, which leaves 491 bytes for a name.
    bytes block(512, 0);
    std::memcpy(block.data(), marker.data(), marker.size());
    block[marker.size() + 1] = 1;
    std::memcpy(block.data() + marker.size() + 2, name.data(),
                std::min<std::size_t>(name.size(), 512 - marker.size() - 2));
    return block;
}

// Overwrites file at offset and lengthens it when data reaches past its end.
void put(bytes& file, std::size_t offset, const bytes& data) {
    if (file.size() < offset + data.size()) file.resize(offset + data.size());
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

struct record_case {
    const char* name;
    std::size_t file_size;
    std::vector<std::pair<std::size_t, bytes>> blocks;  // offset, contents
    version_result expected;
    std::string release;
};

class ProductVersion : public temp_dir_test {};

TEST_F(ProductVersion, FindsTheRecordOnlyWhereItMayBe) {
    const std::string long_name(150, 'x');
    // 491 characters fill the block to its last byte, so no NUL ends the name and the reader has
    // to stop by itself, at 99 characters.
    bytes unterminated = record_block(std::string(491, 'y'));
    // One more letter puts an S at byte 19, where the NUL belongs: a comparison of the first 19
    // characters alone would accept this block.
    bytes marker_run_on = record_block("ZOLT 1.1", "ZOLT RELEASE RECORDS");
    bytes lower_case = record_block("ZOLT 1.1", "zolt release record");
    const record_case cases[] = {
        {"file ends at the scan start", record_base, {}, version_result::no_record, ""},
        {"record in the first scanned block",
         record_base + 4096,
         {{record_base, record_block("ZOLT 1.12b")}},
         version_result::found,
         "ZOLT 1.12b"},
        {"record three blocks further",
         record_base + 4096,
         {{record_base + 3 * 512, record_block("ZOLT 1.1")}},
         version_result::found,
         "ZOLT 1.1"},
        {"record before the scan start",
         record_base + 4096,
         {{record_base - 512, record_block("ZOLT 1.1")}},
         version_result::no_record,
         ""},
        {"record not on a block boundary",
         record_base + 4096,
         {{record_base + 256, record_block("ZOLT 1.1")}},
         version_result::no_record,
         ""},
        {"marker with more characters before its NUL",
         record_base + 4096,
         {{record_base, marker_run_on}},
         version_result::no_record,
         ""},
        {"marker in another case",
         record_base + 4096,
         {{record_base, lower_case}},
         version_result::no_record,
         ""},
        {"of two records the first counts",
         record_base + 4096,
         {{record_base + 512, record_block("ZOLT 1.11")},
          {record_base + 1024, record_block("ZOLT 1.12")}},
         version_result::found,
         "ZOLT 1.11"},
        {"name longer than 99 characters is cut",
         record_base + 4096,
         {{record_base, record_block(long_name)}},
         version_result::found,
         std::string(99, 'x')},
        {"name not ended in its block is cut",
         record_base + 4096,
         {{record_base, unterminated}},
         version_result::found,
         std::string(99, 'y')},
        {"record in a last block cut short",
         record_base + 512 + 40,
         {{record_base + 512, prefix(record_block("ZOLT 1.13"), 40)}},
         version_result::found,
         "ZOLT 1.13"},
    };
    // The last case keeps 40 bytes of its block: the name takes bytes 21 to 29 and its NUL
    // follows, so the record is complete although the block is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = pattern_bytes(c.file_size);
        for (const auto& [offset, block] : c.blocks) put(file, offset, block);
        // put() may lengthen the file, and the size is checked below, so the case's own size is
        // set again.
        file.resize(c.file_size);
        write_file(path("ZOLT.EXE"), file);

        // New for each case, so a release found earlier cannot pass for one found now.
        product_facts product;
        EXPECT_EQ(read_product_version(path("ZOLT.EXE").c_str(), product, throwing_finish_run()),
                  c.expected);
        EXPECT_EQ(product.installed_release, c.release);
        // The size is expected with no_record too, so it does not depend on finding a record.
        EXPECT_EQ(product.product_file_size, static_cast<std::int32_t>(c.file_size));
    }
}

// Sparse files, so that a few kilobytes on the disk stand for gigabytes: the
// record is sought in the first 2 GiB - 1 bytes only, and a larger file is
// refused before anything is read.
TEST_F(ProductVersion, SeeksTheRecordWithinTheSizeLimitOnly) {
    constexpr std::uint64_t limit = 0x7FFFFFFF;
    struct sparse_case {
        const char* name;
        std::uint64_t file_size;
        std::uint64_t record_at;
        version_result expected;
    };
    const sparse_case cases[] = {
        {"file of the largest size", limit, record_base, version_result::found},
        {"one byte larger, record at the start", limit + 1, record_base, version_result::no_record},
        {"record past the limit of a larger file", std::uint64_t{3} << 30, limit + 1,
         version_result::no_record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file_name = path("ZOLT.EXE");
        std::filesystem::remove(file_name);
        write_file(file_name, bytes());
        std::filesystem::resize_file(file_name, c.file_size);
        {
            std::fstream out(file_name, std::ios::in | std::ios::out | std::ios::binary);
            const bytes block = record_block("ZOLT 1.12b");
            out.seekp(static_cast<std::streamoff>(c.record_at));
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
            ASSERT_TRUE(out.good());
        }
        product_facts product;
        EXPECT_EQ(read_product_version(file_name.c_str(), product, throwing_finish_run()),
                  c.expected);
        EXPECT_EQ(product.installed_release,
                  c.expected == version_result::found ? "ZOLT 1.12b" : "");
        std::filesystem::remove(file_name);
    }
}

TEST_F(ProductVersion, MissingFileEndsTheRunWithSeven) {
    product_facts product;
    try {
        (void)read_product_version(path("ZOLT.EXE").c_str(), product, throwing_finish_run());
        // Reached only if the call returns; the callback's exception normally skips it.
        FAIL() << "the run should have ended";
    } catch (const run_end& end) {
        EXPECT_EQ(end.code, exit_no_product_file);
        // The message names the file without its directory, although the call was given the full
        // path.
        EXPECT_EQ(end.message, "No ZOLT.EXE file present in current directory");
    }
}

TEST(ReleaseMarker, IsHeldScrambledAndUnscramblesToTheMarker) {
    EXPECT_EQ(release_marker(), "ZOLT RELEASE RECORD");
    // Built from the whole range, so a zero byte among the scrambled ones would not cut the text
    // short before the search.
    const std::string held(scrambled_release_marker.begin(), scrambled_release_marker.end());
    EXPECT_EQ(held.find("ZOLT"), std::string::npos);
}

}  // namespace
}  // namespace updzolt::package
