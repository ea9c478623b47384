#include "package/backup_copy.h"

#include <numeric>

#include "tests/package/fixture_files.h"

namespace updzolt::package {
namespace {

using namespace testing;

std::vector<int> one_to(int last) {
    std::vector<int> values(static_cast<std::size_t>(last));
    std::iota(values.begin(), values.end(), 1);
    return values;
}

class BackupCopy : public temp_dir_test {
  protected:
    void copy() {
        copied_ = product_copy{};
        copy_product_file(path("ZOLT.EXE").c_str(), path("ZOLT.$$1").c_str(), progress_.display(),
                          copied_);
        // The copy's handle lets no one else delete or rename the file, and
        // so (on Windows) no reader that would allow that: the tests read it
        // by name once it is closed.
        (void)copied_.copy.close();
    }
    progress_recorder progress_;
    product_copy copied_;
};

TEST_F(BackupCopy, CopiesWithOnePercentPerBlockAtMost) {
    std::vector<int> bar_100k = one_to(25);
    bar_100k.push_back(100);
    struct {
        const char* name;
        std::size_t size;
        std::vector<int> bar;
    } const cases[] = {
        {"empty file", 0, {100}},
        {"shorter than 100 bytes", 60, {1, 100}},
        {"100,000 bytes: 25 blocks", 100000, bar_100k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress_ = {};
        const bytes data = pattern_bytes(c.size, 3);
        write_file(path("ZOLT.EXE"), data);
        copy();
        EXPECT_TRUE(copied_.complete) << copied_.failure;
        EXPECT_EQ(read_file(path("ZOLT.$$1")), data);
        ASSERT_FALSE(progress_.calls.empty());
        EXPECT_EQ(progress_.calls[0].percent, 0);
        EXPECT_EQ(progress_.bar(), c.bar);
    }
}

TEST_F(BackupCopy, ShippedSizeReaches99BeforeTheEnd) {
    const bytes data = pattern_bytes(1427548, 4);  // 348 full blocks and one of 2,140 bytes
    write_file(path("ZOLT.EXE"), data);
    copy();
    EXPECT_EQ(read_file(path("ZOLT.$$1")), data);
    // 349 blocks are more than 99 percents, so the bar passes each percent once and holds at 99
    // until the closing 100.
    std::vector<int> expected = one_to(99);
    expected.push_back(100);
    EXPECT_EQ(progress_.bar(), expected);
}

TEST_F(BackupCopy, TitleNamesDestinationThenSource) {
    EXPECT_EQ(copy_title("ZOLT.EXE", "ZOLT.$$1"), "Creating temporary file ZOLT.$$1 from ZOLT.EXE");
}

TEST_F(BackupCopy, ReplacesAnEarlierCopy) {
    // The earlier copy is longer than the new source, 9,000 bytes against 5,000, so a tail left
    // over from it would fail the comparison.
    write_file(path("ZOLT.$$1"), pattern_bytes(9000, 1));
    const bytes data = pattern_bytes(5000, 2);
    write_file(path("ZOLT.EXE"), data);
    copy();
    EXPECT_EQ(read_file(path("ZOLT.$$1")), data);
}

TEST_F(BackupCopy, MissingSourceDeletesTheDestination) {
    write_file(path("ZOLT.$$1"), pattern_bytes(100, 1));
    copy();
    EXPECT_FALSE(copied_.complete);
    EXPECT_NE(copied_.failure.find("cannot be opened: "), std::string::npos) << copied_.failure;
    EXPECT_FALSE(std::filesystem::exists(path("ZOLT.$$1")));
    ASSERT_EQ(progress_.calls.size(), 1u);
    EXPECT_EQ(progress_.calls[0].title,
              copy_title(path("ZOLT.EXE").c_str(), path("ZOLT.$$1").c_str()));
}

}  // namespace
}  // namespace updzolt::package
