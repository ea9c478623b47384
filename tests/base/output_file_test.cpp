// An output written whole or not at all: it takes the output's name only
// when the file written is still the one under the temporary name and the
// output is still the file the caller read; otherwise nothing changes.
#include "base/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::read_file;
using testing::write_file;

const bytes old_content(300, 'o');
const bytes new_content(400, 'n');

// The failure's message, for a test that tells it; empty on success.
std::string message_of(const base::result<void>& done) {
    return done ? std::string() : done.failure().message;
}

TEST(OutputFile, TakesTheNameOnlyWhenNothingChangedMeanwhile) {
    struct {
        const char* name;
        // Runs after the new content is written, before the commit.
        std::function<void(const testing::temp_dir&, const std::string& temporary)> meanwhile;
        bool committed;
        bytes output_after;
    } const cases[] = {
        {"nothing meanwhile", [](const testing::temp_dir&, const std::string&) {}, true,
         new_content},
        {"the output given to another file",
         [](const testing::temp_dir& d, const std::string&) {
             write_file(d / "OTHER", bytes(5, 'x'));
             fs::rename(d / "OTHER", d / "OUT");
         },
         false, bytes(5, 'x')},
        {"the temporary name given to another file",
         [](const testing::temp_dir& d, const std::string& temporary) {
             fs::rename(temporary, d / "AWAY");
             write_file(temporary, bytes(6, 'y'));
         },
         false, old_content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::temp_dir dir;
        write_file(dir / "OUT", old_content);
        const auto read = base::name_info(dir.file("OUT").c_str());
        ASSERT_TRUE(read);
        base::output_file out;
        const base::result<void> created = out.create(dir.file("OUT"));
        ASSERT_TRUE(created) << message_of(created);
        const base::result<void> written = out.write(new_content);
        ASSERT_TRUE(written) << message_of(written);
        c.meanwhile(dir, out.temporary_name());
        base::output_file::commit_options options;
        options.permissions = 0640;
        options.expected_output = &*read;
        const base::result<void> committed = out.commit(options);
        EXPECT_EQ(committed.ok(), c.committed) << message_of(committed);
        EXPECT_EQ(read_file(dir.file("OUT")), c.output_after);
        EXPECT_FALSE(fs::exists(out.temporary_name()));
        if (c.committed) {
            EXPECT_EQ(fs::status(dir / "OUT").permissions(), fs::perms(0640));
        }
    }
}

TEST(OutputFile, ATemporaryNotCommittedIsRemoved) {
    const testing::temp_dir dir;
    std::string temporary;
    {
        base::output_file out;
        const base::result<void> created = out.create(dir.file("OUT"));
        ASSERT_TRUE(created) << message_of(created);
        temporary = out.temporary_name();
        EXPECT_TRUE(fs::exists(temporary));
        // Short and apart from the output's name, which may be as long as a name can be.
        EXPECT_LE(fs::path(temporary).filename().string().size(), 20u);
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The reason told is that of the creation, not of a later look at the name.
TEST(OutputFile, ACreationThatFailsTellsItsOwnReason) {
    const testing::temp_dir dir;
    write_file(dir / "FILE", old_content);
    base::output_file out;
    const base::result<void> in_a_file = out.create((dir / "FILE" / "OUT").string());
    EXPECT_FALSE(in_a_file);
    EXPECT_NE(message_of(in_a_file).find("Not a directory"), std::string::npos)
        << message_of(in_a_file);
    if (::geteuid() == 0) return;  // root may write any directory
    fs::create_directory(dir / "RO");
    fs::permissions(dir / "RO", fs::perms(0555));
    const base::result<void> read_only = out.create((dir / "RO" / "OUT").string());
    EXPECT_FALSE(read_only);
    EXPECT_NE(message_of(read_only).find("Permission denied"), std::string::npos)
        << message_of(read_only);
}

}  // namespace
}  // namespace updzolt
