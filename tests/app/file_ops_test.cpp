// Putting the new executable in place: ZOLT.EXE exists at every instant and
// is either the old file or, on success, the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_ops.h"
#include "tests/app/update_fixture.h"

namespace updzolt {
namespace {

using testing::bytes;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// The two contents differ in both length and byte, so a target that was partly written or left at
// the wrong length matches neither.
const bytes old_content(3000, 'o');
const bytes new_content(4000, 'n');

struct replace_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;  // after OLD and NEW are written
    bool replaced;
};

TEST(ReplaceKeepingBackup, ReplacesOnlyWhenTheNewFileEndsUpInPlace) {
    const replace_case cases[] = {
        {"no backup yet", [](const temp_dir&) {}, true},
        {"stale backup file", [](const temp_dir& d) { write_file(d / "BACKUP", bytes(5, 's')); },
         true},
        {"backup name is a symbolic link",
         [](const temp_dir& d) {
             // The link is relative and leads to OTHER in the same directory. A backup written
             // through the link would overwrite OTHER; the check at the end of the loop looks for
             // that.
             write_file(d / "OTHER", bytes(7, 'k'));
             std::filesystem::create_symlink("OTHER", d / "BACKUP");
         },
         true},
        {"backup name is a directory",
         [](const temp_dir& d) { std::filesystem::create_directory(d / "BACKUP"); }, false},
        {"backup name is a directory with files",
         [](const temp_dir& d) {
             std::filesystem::create_directory(d / "BACKUP");
             write_file(d / "BACKUP" / "inside", bytes(1, 'i'));
         },
         false},
        {"new file missing", [](const temp_dir& d) { std::filesystem::remove(d / "NEW"); }, false},
        {"new file is a directory",
         [](const temp_dir& d) {
             std::filesystem::remove(d / "NEW");
             std::filesystem::create_directory(d / "NEW");
         },
         false},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        write_file(dir / "TARGET", old_content);
        write_file(dir / "NEW", new_content);
        c.setup(dir);
        // Taken after the setup and before the call, so that a refused replacement can be compared
        // with what stood under the backup name at the start.
        const bool backup_was_directory = std::filesystem::is_directory(dir / "BACKUP");

        const bool replaced = platform::replace_keeping_backup(
            (dir / "TARGET").c_str(), (dir / "NEW").c_str(), (dir / "BACKUP").c_str());
        EXPECT_EQ(replaced, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(read_file(dir / "TARGET"), new_content);
            // Reading follows links, so the content check below could not tell a real backup from
            // a link to one.
            EXPECT_FALSE(std::filesystem::is_symlink(dir / "BACKUP"));
            EXPECT_EQ(read_file(dir / "BACKUP"), old_content);
            // The new file is moved into place, so its own name is gone after a success.
            EXPECT_FALSE(dir.exists("NEW"));
        } else {
            // Whatever made the replacement fail, the old file is still complete under its own
            // name.
            EXPECT_EQ(read_file(dir / "TARGET"), old_content);
            EXPECT_EQ(std::filesystem::is_directory(dir / "BACKUP"), backup_was_directory);
        }
        if (dir.exists("OTHER")) {
            EXPECT_EQ(read_file(dir / "OTHER"), bytes(7, 'k'));
        }
    }
}

TEST(ReplaceKeepingBackup, MissingTargetIsNotReplaced) {
    temp_dir dir(false);
    write_file(dir / "NEW", new_content);
    EXPECT_FALSE(platform::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                                  (dir / "BACKUP").c_str()));
    // With nothing to back up the new file must not be installed either, and no empty backup may
    // be left behind.
    EXPECT_FALSE(dir.exists("TARGET"));
    EXPECT_FALSE(dir.exists("BACKUP"));
}

TEST(ReplaceKeepingBackup, BackupOfTheTargetsOwnNameIsRefused) {
    temp_dir dir(false);
    write_file(dir / "TARGET", old_content);
    write_file(dir / "NEW", new_content);
    // Target and backup are one name here, so making a backup could cost the only copy of the old
    // file. The call has to refuse, and the content is read back to show that the file was not
    // touched.
    EXPECT_FALSE(platform::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                                  (dir / "TARGET").c_str()));
    EXPECT_EQ(read_file(dir / "TARGET"), old_content);
}

TEST(ReplaceKeepingBackup, NewFileTakesTheModeOfTheOld) {
    temp_dir dir(false);
    write_file(dir / "TARGET", old_content);
    write_file(dir / "NEW", new_content);
    ::chmod((dir / "TARGET").c_str(), 0755);
    ::chmod((dir / "NEW").c_str(), 0600);
    // The new file starts as 0600 and the target as 0755, so the result shows which mode won. Both
    // are set with chmod because the mode of a freshly created file depends on the umask.
    ASSERT_TRUE(platform::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                                 (dir / "BACKUP").c_str()));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "TARGET").c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir / "BACKUP").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(DeleteFile, RemovesFilesButNotDirectories) {
    temp_dir dir(false);
    write_file(dir / "FILE", bytes(3, 'f'));
    std::filesystem::create_directory(dir / "DIR");
    EXPECT_TRUE(platform::delete_file((dir / "FILE").c_str()));
    EXPECT_FALSE(dir.exists("FILE"));
    // A file that is not there counts as deleted: success means that no file of this name remains.
    EXPECT_TRUE(platform::delete_file((dir / "MISSING").c_str()));
    // Even an empty directory is refused, so the result must be false and the directory still be
    // there.
    EXPECT_FALSE(platform::delete_file((dir / "DIR").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "DIR"));
}

}  // namespace
}  // namespace updzolt
