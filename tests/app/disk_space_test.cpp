// The room the working files need, from the sizes in the package, and the
// free space the system reports.
#include "app/internal/disk_space.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/update_fixture.h"

namespace updzolt {
namespace {

using testing::bytes;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

TEST(DiskSpace, WorkingFilesTakeWholeBlocks) {
    // The largest 32-bit size, one byte short of 4 GB. Each of the three files rounds up to a full
    // 4 GB, and their sum, 3 << 32, no longer fits 32 bits, so the sizes have to be added in 64.
    constexpr std::uint64_t four_gb = 0xFFFFFFFFull;
    struct {
        const char* name;
        working_files_sizes sizes;
        disk_space room;
        std::uint64_t needed;
        bool short_of_room;
    } const cases[] = {
        {"each file rounded up to its blocks", {1, 4096, 4097}, {16384, 4096}, 16384, false},
        {"one byte less than the blocks", {1, 4096, 4097}, {16383, 4096}, 16384, true},
        {"blocks of one byte: the sizes themselves", {10, 20, 30}, {59, 1}, 60, true},
        {"empty files take no block", {0, 0, 0}, {0, 4096}, 0, false},
        {"three files of 4 GB", {four_gb, four_gb, four_gb}, {1ull << 40, 4096}, 3ull << 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes are rounded one by one: 1, 4096 and 4097 bytes take 1, 1 and 2 blocks of 4096,
        // together 16384. Rounding their sum of 8194 would give only 12288.
        EXPECT_EQ(space_needed(c.sizes, c.room.block_size), c.needed);
        const auto shortage = find_space_shortage(c.sizes, c.room);
        // Room equal to the need is enough; one byte less is a shortage. Asserting that the result
        // is present exactly when expected also guards the dereferences below.
        ASSERT_EQ(shortage.has_value(), c.short_of_room);
        if (!shortage) continue;
        EXPECT_EQ(shortage->needed, c.needed);
        EXPECT_EQ(shortage->available, c.room.available);
    }
}

TEST(DiskSpace, SizesOfTheSelectedRowFromThePackage) {
    const auto& r = shared_releases();
    bytes other_version = r.diff;
    // Changes a single character of the version in the header, so that the version check alone can
    // turn this data down.
    other_version[6] = '6';  // "1.60"
    struct {
        const char* name;
        bytes data;
        std::uint64_t new_file;
    } const cases[] = {
        {"difference file", r.diff, r.new_file.size()},
        {"data that is no difference file", bytes(300, 'x'), 0},
        {"difference file of another format version", other_version, 0},
        {"data shorter than a header", bytes(r.diff.begin(), r.diff.begin() + 20), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const temp_dir dir(false);
        const std::string updater = (dir / "UPDZOLT.EXE").string();
        write_file(updater, testing::package_file(
                                bytes(1000, 0x90),
                                {{"ZOLT 1.12b", "ZOLT 1.13",
                                  static_cast<std::uint32_t>(r.old_file.size()), c.data}}));
        package::package_facts package;
        // Reading the table fills in the package facts that the size lookup works from. The
        // package holds one row, so the test then selects record 0 itself instead of looking the
        // release up.
        ASSERT_EQ(package::read_update_table(updater.c_str(), package),
                  package::lookup_result::selected);
        package.selected_record = 0;
        package::product_facts product{"ZOLT 1.12b", static_cast<std::int32_t>(r.old_file.size())};

        const working_files_sizes sizes = working_files_of(updater.c_str(), product, package);
        EXPECT_EQ(sizes.working_copy, r.old_file.size());
        // The stored length is known from the table even when the data makes no sense. The size of
        // the new file comes from inside the data and is 0 when that cannot be read.
        EXPECT_EQ(sizes.difference_file, c.data.size());
        EXPECT_EQ(sizes.new_file, c.new_file);
    }
}

TEST(DiskSpace, FreeSpaceOfADirectoryAndOfNone) {
    const temp_dir dir(false);
    const auto room = free_disk_space(dir.path().string().c_str());
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(room->available, 0u);
    EXPECT_GE(room->block_size, 1u);
    // A directory that does not exist yields no value. Zero free bytes would look like a full disk
    // instead.
    EXPECT_FALSE(free_disk_space((dir / "no such directory").string().c_str()).has_value());
}

}  // namespace
}  // namespace updzolt
