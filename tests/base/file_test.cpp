// The POSIX half of the file layer. Putting the new executable in place:
// the target exists at every instant and is either the old file or, on
// success, the new one; removal of names; the existence query.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/file.h"
#include "tests/app/update_fixture.h"

namespace updzolt {
namespace {

using testing::bytes;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// The two differ in both length and fill byte, so a comparison tells old from new and also catches
// a new file cut to the old length.
const bytes old_content(3000, 'o');
const bytes new_content(4000, 'n');

struct replace_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;  // after OLD and NEW are written
    bool replaced;
};

// Each case gets a fresh directory with TARGET and NEW, lets setup disturb BACKUP or NEW, then
// makes one call. True must mean that all three names have moved on: TARGET is new, BACKUP is old,
// NEW is gone. False must mean that TARGET still holds the old bytes.
TEST(ReplaceKeepingBackup, ReplacesOnlyWhenTheNewFileEndsUpInPlace) {
    const replace_case cases[] = {
        {"no backup yet", [](const temp_dir&) {}, true},
        {"stale backup file", [](const temp_dir& d) { write_file(d / "BACKUP", bytes(5, 's')); },
         true},
        {"backup name is a symbolic link",
         [](const temp_dir& d) {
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
        // Taken after setup and before the call, so that a failed call can be shown neither to
        // have removed a directory at BACKUP nor to have made one.
        const bool backup_was_directory = std::filesystem::is_directory(dir / "BACKUP");

        const bool replaced = base::replace_keeping_backup(
            (dir / "TARGET").c_str(), (dir / "NEW").c_str(), (dir / "BACKUP").c_str());
        EXPECT_EQ(replaced, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(read_file(dir / "TARGET"), new_content);
            // Reading BACKUP would follow a link, so the content check alone could pass on a link
            // to the right bytes; this one looks at the name itself.
            EXPECT_FALSE(std::filesystem::is_symlink(dir / "BACKUP"));
            EXPECT_EQ(read_file(dir / "BACKUP"), old_content);
            EXPECT_FALSE(dir.exists("NEW"));
        } else {
            // A failed call may have got as far as a backup, so BACKUP's content is left open
            // here; only TARGET's bytes and whether BACKUP is a directory are fixed.
            EXPECT_EQ(read_file(dir / "TARGET"), old_content);
            EXPECT_EQ(std::filesystem::is_directory(dir / "BACKUP"), backup_was_directory);
        }
        // Present only in the symbolic link case. A backup written through the link would leave
        // 3000 bytes of 'o' here in place of the seven of 'k'.
        if (dir.exists("OTHER")) {
            EXPECT_EQ(read_file(dir / "OTHER"), bytes(7, 'k'));
        }
    }
}

// With nothing to replace, the call must fail without installing NEW under the target name, and
// must not leave a backup of a file that was never there.
TEST(ReplaceKeepingBackup, MissingTargetIsNotReplaced) {
    temp_dir dir(false);
    write_file(dir / "NEW", new_content);
    EXPECT_FALSE(base::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                              (dir / "BACKUP").c_str()));
    EXPECT_FALSE(dir.exists("TARGET"));
    EXPECT_FALSE(dir.exists("BACKUP"));
}

// With one name for both backup and target, moving NEW into place would leave no copy of the old
// file, so the call has to fail with TARGET unchanged.
TEST(ReplaceKeepingBackup, BackupOfTheTargetsOwnNameIsRefused) {
    temp_dir dir(false);
    write_file(dir / "TARGET", old_content);
    write_file(dir / "NEW", new_content);
    EXPECT_FALSE(base::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                              (dir / "TARGET").c_str()));
    EXPECT_EQ(read_file(dir / "TARGET"), old_content);
}

// NEW starts as 0600 and TARGET as 0755, so 0755 on TARGET afterwards can only come from the old
// file. BACKUP must keep that mode too.
TEST(ReplaceKeepingBackup, NewFileTakesTheModeOfTheOld) {
    temp_dir dir(false);
    write_file(dir / "TARGET", old_content);
    write_file(dir / "NEW", new_content);
    ::chmod((dir / "TARGET").c_str(), 0755);
    ::chmod((dir / "NEW").c_str(), 0600);
    ASSERT_TRUE(base::replace_keeping_backup((dir / "TARGET").c_str(), (dir / "NEW").c_str(),
                                             (dir / "BACKUP").c_str()));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "TARGET").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir / "BACKUP").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(DeleteFile, RemovesFilesButNotDirectories) {
    temp_dir dir(false);
    write_file(dir / "FILE", bytes(3, 'f'));
    std::filesystem::create_directory(dir / "DIR");
    EXPECT_TRUE(base::remove_name((dir / "FILE").c_str()));
    EXPECT_FALSE(dir.exists("FILE"));
    // A name that is already gone counts as removed, so a caller need not ask first.
    EXPECT_TRUE(base::remove_name((dir / "MISSING").c_str()));
    EXPECT_FALSE(base::remove_name((dir / "DIR").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "DIR"));
}

TEST(EntryExists, FilesOfAnyKindAndDirectories) {
    const testing::temp_dir temp;
    const std::filesystem::path& dir = temp.path();
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "file") << "x";
    std::ofstream(dir / ".hidden") << "x";
    // With mode 0 an ordinary user cannot open this file, yet it exists: the answer must not
    // depend on being able to open it.
    std::ofstream(dir / "locked") << "x";
    ::chmod((dir / "locked").c_str(), 0);
    // The query follows links, so this one counts as absent although its name is in the directory.
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    struct entry_case {
        const char* name;
        bool exists;
    };
    // "file/x" treats a regular file as a directory, which stat reports as ENOTDIR and not ENOENT;
    // both have to come out as absent.
    const entry_case kCases[] = {
        {"file", true},     {".hidden", true},   {"locked", true},  {"sub", true},
        {"missing", false}, {"dangling", false}, {"file/x", false},
    };
    for (const entry_case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::entry_exists((dir / c.name).c_str()), c.exists);
    }
    EXPECT_FALSE(base::entry_exists(""));
    EXPECT_FALSE(base::entry_exists(nullptr));
}

namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order; two listings can then be compared directly.
// Subdirectories are listed but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What may lie in the way of a file we create, and whether creation works.
struct in_the_way {
    const char* name;
    std::function<void(const temp_dir&)> plant;  // at dir / "NAME"
    // What create_exclusive must achieve. The test of create_new does not use it and goes by
    // whether anything was planted.
    bool created;
};

// Two cases lead to outside/victim, so a test must write that file before it calls plant: a hard
// link cannot be made to a missing file.
const in_the_way kInTheWay[] = {
    {"nothing", [](const temp_dir&) {}, true},
    {"a stale file", [](const temp_dir& d) { write_file(d / "NAME", bytes(9, 's')); }, true},
    {"a link to a file elsewhere",
     [](const temp_dir& d) { fs::create_symlink(d / "outside" / "victim", d / "NAME"); }, true},
    {"a dangling link", [](const temp_dir& d) { fs::create_symlink(d / "nowhere", d / "NAME"); },
     true},
    {"a hard link to a file elsewhere",
     [](const temp_dir& d) { fs::create_hard_link(d / "outside" / "victim", d / "NAME"); }, true},
    {"a FIFO", [](const temp_dir& d) { ::mkfifo((d / "NAME").c_str(), 0600); }, true},
    {"a directory", [](const temp_dir& d) { fs::create_directory(d / "NAME"); }, false},
};

// Whatever lies at NAME has to be replaced by a new file, never opened and written; a directory is
// the one obstacle that makes creation fail. The victim's content, mode and time are checked in
// every case, as each could change through a link.
TEST(ExclusiveCreation, NeverWritesThroughWhatIsInTheWay) {
    const bytes victim(100, 'v');
    for (const in_the_way& c : kInTheWay) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        fs::create_directory(dir / "outside");
        write_file(dir / "outside" / "victim", victim);
        ::chmod((dir / "outside" / "victim").c_str(), 0644);
        c.plant(dir);

        base::file created = base::create_exclusive((dir / "NAME").c_str());
        ASSERT_EQ(static_cast<bool>(created), c.created);
        if (created) {
            const bytes text(5, 'n');
            ASSERT_TRUE(created.write_all(text));
            // Queried before set_permissions, so 0600 is the mode that creation itself gave the
            // file.
            const auto info = created.info();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->permissions, 0600u) << "owner-only while it is written";
            // In the hard link case, opening the existing file would show 2 links here; 1 proves a
            // fresh file.
            EXPECT_EQ(info->links, 1u);
            // Set after the write, because a later write would move the modification time again.
            // The 2000 is the value looked for on the victim below.
            EXPECT_TRUE(created.set_times(1000, 2000));
            EXPECT_TRUE(created.set_permissions(0755));
            EXPECT_TRUE(created.close());
            EXPECT_FALSE(fs::is_symlink(dir / "NAME"));
            EXPECT_EQ(read_file(dir / "NAME"), text);
        }
        EXPECT_EQ(read_file(dir / "outside" / "victim"), victim);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "outside" / "victim").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // The victim was written moments ago, so a time of 2000 could only mean that set_times had
        // reached it through NAME.
        EXPECT_NE(st.st_mtime, 2000);
    }
}

TEST(ExclusiveCreation, CreateNewRefusesAnyExistingName) {
    for (const in_the_way& c : kInTheWay) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        fs::create_directory(dir / "outside");
        write_file(dir / "outside" / "victim", bytes(3, 'v'));
        c.plant(dir);
        const bool planted = dir.exists("NAME");
        // Even a stale file, which create_exclusive replaces, is refused here. Only the case that
        // plants nothing yields a file.
        EXPECT_EQ(static_cast<bool>(base::create_new((dir / "NAME").c_str())), !planted);
        EXPECT_EQ(read_file(dir / "outside" / "victim"), bytes(3, 'v'));
    }
}

// Opening a FIFO for reading normally blocks until a writer appears, so a hang in this test is a
// failure as well. Links are followed, and what counts is the kind of file they lead to.
TEST(RegularInputs, AnythingButARegularFileIsRefusedWithoutWaiting) {
    temp_dir dir(false);
    write_file(dir / "file", bytes(4, 'f'));
    fs::create_symlink(dir / "file", dir / "link");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directory(dir / "dir");
    struct input_case {
        std::string path;
        base::open_error error;
    };
    // /dev/zero has no end: a whole-file read that accepted it would never finish. An empty path
    // is reported like a missing file.
    const input_case kCases[] = {
        {dir / "file", base::open_error::none},        {dir / "link", base::open_error::none},
        {dir / "fifo", base::open_error::not_regular}, {dir / "dir", base::open_error::not_regular},
        {"/dev/zero", base::open_error::not_regular},  {"/dev/null", base::open_error::not_regular},
        {dir / "missing", base::open_error::absent},   {"", base::open_error::absent},
    };
    for (const input_case& c : kCases) {
        SCOPED_TRACE(c.path);
        for (const bool update : {false, true}) {
            // Starts as a value that no case expects, so a call that forgets to report its result
            // is caught, on success too.
            base::open_error error = base::open_error::other;
            base::file f = update ? base::open_regular_for_update(c.path.c_str(), &error)
                                  : base::open_regular(c.path.c_str(), &error);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(static_cast<bool>(f), c.error == base::open_error::none);
        }
        std::vector<uint8_t> data;
        std::string message;
        EXPECT_EQ(base::read_whole_file(c.path, data, message), c.error == base::open_error::none);
        if (c.error != base::open_error::none) {
            // The message has to name the path. For the empty path find returns 0 whatever the
            // message says, so that case proves nothing about it.
            EXPECT_NE(message.find(c.path), std::string::npos);
        }
    }
}

TEST(RegularInputs, ReadsAtOffsetsLeaveThePosition) {
    temp_dir dir(false);
    write_file(dir / "file", bytes{1, 2, 3, 4, 5, 6});
    base::file f = base::open_regular((dir / "file").c_str());
    ASSERT_TRUE(f);
    uint8_t out[4]{};
    EXPECT_EQ(f.read(out, 2), 2u);
    // The position is 2 after the first read. This call gets only bytes 5 and 6 and must leave the
    // position alone, so the next read gives 3; had it moved to the end, that read would return 0
    // bytes.
    EXPECT_EQ(f.read_at(4, out, 4), 2u) << "short at the end";
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(f.read(out, 1), 1u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(f.size(), 6u);
}

TEST(DurableReplace, WritesAWholeNewFileAndLeavesNothingElse) {
    struct output_case {
        const char* name;
        std::function<void(const temp_dir&)> plant;  // at dir / "OUT"
        bool replaced;
    };
    // A FIFO is refused here, although create_exclusive replaces one; a link is replaced, and the
    // file it leads to stays as it was.
    const output_case kCases[] = {
        {"no file yet", [](const temp_dir&) {}, true},
        {"an older output", [](const temp_dir& d) { write_file(d / "OUT", bytes(50, 'o')); }, true},
        {"a link to a file elsewhere (the link is replaced)",
         [](const temp_dir& d) { fs::create_symlink(d / "outside" / "victim", d / "OUT"); }, true},
        {"a FIFO", [](const temp_dir& d) { ::mkfifo((d / "OUT").c_str(), 0600); }, false},
        {"a directory", [](const temp_dir& d) { fs::create_directory(d / "OUT"); }, false},
    };
    const bytes data(70000, 'd');
    for (const output_case& c : kCases) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        fs::create_directory(dir / "outside");
        write_file(dir / "outside" / "victim", bytes(3, 'v'));
        c.plant(dir);
        // Listed after planting, so it includes the obstacle. An equal list after a failure shows
        // that the obstacle is still there and no temporary file was left behind.
        const auto before = names_in(dir.path());
        std::string error;
        EXPECT_EQ(base::replace_file((dir / "OUT").string(), data, 0640, error), c.replaced)
            << error;
        EXPECT_EQ(read_file(dir / "outside" / "victim"), bytes(3, 'v'));
        if (c.replaced) {
            EXPECT_EQ(read_file(dir / "OUT"), data);
            EXPECT_FALSE(fs::is_symlink(dir / "OUT"));
            struct stat st {};
            ASSERT_EQ(::stat((dir / "OUT").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            // The full listing, not just a check of OUT, is what shows that no temporary name
            // outlives a success.
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"OUT", "outside"}));
        } else {
            EXPECT_NE(error.find("OUT"), std::string::npos);
            EXPECT_EQ(names_in(dir.path()), before);
        }
    }
}

TEST(DurableReplace, TemporaryNamesAreRandomAndOwnerOnly) {
    temp_dir dir(false);
    std::string first, second;
    // Both files are open at once and made for the same output, so two writers of OUT would not
    // share a temporary file.
    base::file a = base::create_temporary_beside((dir / "OUT").string(), first);
    base::file b = base::create_temporary_beside((dir / "OUT").string(), second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(first, second);
    // The temporary file must lie in the output's own directory, because rename works only within
    // one file system.
    EXPECT_EQ(fs::path(first).parent_path(), dir.path());
    EXPECT_EQ(a.info()->permissions, 0600u);
}

// "copy" holds the same bytes as "a", so a comparison by content would wrongly call them one file;
// identity has to come from the file itself. A missing name is the same as nothing.
TEST(FileIdentity, SameFileThroughLinksButNotCopies) {
    temp_dir dir(false);
    write_file(dir / "a", bytes(3, 'a'));
    write_file(dir / "copy", bytes(3, 'a'));
    fs::create_hard_link(dir / "a", dir / "hard");
    fs::create_symlink("a", dir / "soft");
    EXPECT_TRUE(base::same_file((dir / "a").c_str(), (dir / "hard").c_str()));
    EXPECT_TRUE(base::same_file((dir / "a").c_str(), (dir / "soft").c_str()));
    EXPECT_FALSE(base::same_file((dir / "a").c_str(), (dir / "copy").c_str()));
    EXPECT_FALSE(base::same_file((dir / "a").c_str(), (dir / "missing").c_str()));
    EXPECT_TRUE(base::is_symbolic_link((dir / "soft").c_str()));
    EXPECT_FALSE(base::is_symbolic_link((dir / "a").c_str()));
    base::file opened = base::open_regular((dir / "soft").c_str());
    // Opening "soft" follows the link, so the open file has the identity of "a". name_info
    // describes the link itself, which is a file of its own, and therefore must differ.
    EXPECT_EQ(opened.info()->identity, base::path_info((dir / "a").c_str())->identity);
    EXPECT_NE(base::name_info((dir / "soft").c_str())->identity, opened.info()->identity);
}

}  // namespace
}  // namespace updzolt
