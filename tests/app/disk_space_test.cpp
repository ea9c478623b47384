// The room the working files need, from the sizes in the package, and the
// free space the system reports.
#include "app/internal/disk_space.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/update_fixture.h"

namespace updzolt::app {
namespace {

using testing::bytes;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

// Each file in whole blocks with the blocks that index it (one per 1024
// blocks of 4 KiB), and one block for the directory: a run given exactly
// the sizes rounded to blocks still runs out of room on ext4.
TEST(DiskSpace, WorkingFilesTakeWholeBlocksAndTheirIndex) {
    constexpr std::uint64_t four_gb = 0xFFFFFFFFull;
    constexpr std::uint64_t block = 4096;
    struct {
        const char* name;
        internal::working_files_sizes sizes;
        internal::disk_space room;
        std::uint64_t needed;
        bool short_of_room;
    } const cases[] = {
        // 1 + 1, 1 + 1, 2 + 1 blocks, and the directory's.
        {"each file rounded up, with its index block",
         {1, 4096, 4097},
         {8 * block, block},
         8 * block,
         false},
        {"one byte less than that", {1, 4096, 4097}, {8 * block - 1, block}, 8 * block, true},
        {"the sizes rounded to blocks alone are short",
         {1, 4096, 4097},
         {4 * block, block},
         8 * block,
         true},
        {"a second index block past 1024 data blocks",
         {1024 * block + 1, 0, 0},
         {0, block},
         (1025 + 2 + 1) * block,
         true},
        {"blocks of one byte: the sizes themselves", {10, 20, 30}, {59, 1}, 60, true},
        {"empty files take the directory's block", {0, 0, 0}, {block, block}, block, false},
        {"three files of 4 GB",
         {four_gb, four_gb, four_gb},
         {1ull << 40, block},
         3 * (1048576 + 1024) * block + block,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(internal::space_needed(c.sizes, c.room.block_size), c.needed);
        const auto shortage = internal::find_space_shortage(c.sizes, c.room);
        ASSERT_EQ(shortage.has_value(), c.short_of_room);
        if (!shortage) continue;
        EXPECT_EQ(shortage->needed, c.needed);
        EXPECT_EQ(shortage->available, c.room.available);
    }
}

TEST(DiskSpace, SizesOfTheSelectedRowFromThePackage) {
    const auto& r = shared_releases();
    bytes other_version = r.diff;
    other_version[6] = '6';  // "1.60"
    const auto row_of = [&r](bytes data) {
        return testing::package_row{"ZOLT 1.12b", "ZOLT 1.13",
                                    static_cast<std::uint32_t>(r.old_file.size()), std::move(data)};
    };
    testing::package_row compressed = row_of(r.diff);
    compressed.compressed = true;
    // A frame of the difference file whose row says it decodes to 4 GiB.
    testing::package_row four_gib = row_of(testing::zstd_frame(r.diff));
    four_gib.frame_decodes_to = 0xFFFFFFFFu;
    struct {
        const char* name;
        testing::package_row row;
        std::int64_t cut;  // bytes cut off the package's end
        std::uint64_t difference_file;
        std::uint64_t new_file;
    } const cases[] = {
        {"difference file", row_of(r.diff), 0, r.diff.size(), r.new_file.size()},
        {"compressed difference file", compressed, 0, r.diff.size(), r.new_file.size()},
        {"data that is no difference file", row_of(bytes(300, 'x')), 0, 300, 0},
        {"difference file of another format version", row_of(other_version), 0,
         other_version.size(), 0},
        {"data shorter than a header", row_of(bytes(r.diff.begin(), r.diff.begin() + 20)), 0, 20,
         0},
        {"a damaged row whose length says 4 GiB counts nothing", four_gib, 0, 0, 0},
        {"a row whose data the package does not hold counts nothing", row_of(r.diff), 2000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const temp_dir dir(false);
        const std::string updater = (dir / "UPDZOLT.EXE").string();
        bytes package_bytes = testing::package_file(bytes(1000, 0x90), {c.row});
        package_bytes.resize(package_bytes.size() - static_cast<std::size_t>(c.cut));
        write_file(updater, package_bytes);
        package::package_facts package;
        ASSERT_EQ(package::read_update_table(updater.c_str(), package),
                  package::lookup_result::selected);
        package.selected_record = 0;
        package::product_facts product{"ZOLT 1.12b", static_cast<std::int32_t>(r.old_file.size())};

        const internal::working_files_sizes sizes =
            internal::working_files_of(updater.c_str(), product, package);
        EXPECT_EQ(sizes.working_copy, r.old_file.size());
        EXPECT_EQ(sizes.difference_file, c.difference_file);
        EXPECT_EQ(sizes.new_file, c.new_file);
    }
}

TEST(DiskSpace, FreeSpaceOfADirectoryAndOfNone) {
    const temp_dir dir(false);
    const auto room = internal::free_disk_space(dir.path().string().c_str());
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(room->available, 0u);
    EXPECT_GE(room->block_size, 1u);
    EXPECT_FALSE(
        internal::free_disk_space((dir / "no such directory").string().c_str()).has_value());
}

}  // namespace
}  // namespace updzolt::app
