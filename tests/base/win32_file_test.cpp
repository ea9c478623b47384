// The Windows half of the file layer: the replacement that keeps a target at
// every instant and the old file as a backup, removal of names, the
// existence query.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/file.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

namespace fs = std::filesystem;

// Runs the file layer's functions on real files in a temporary directory. The tests lay out a
// target, a new file and a backup under short names, call replace() or a base function, and then
// look at which names exist and what they hold. Attributes that a test has set are reset in
// TearDown, which runs before temp_ is destroyed.
class Win32Files : public ::testing::Test {
  public:
    // Read-only files are made writable, so that they can be removed.
    void TearDown() override {
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Gives each case of a table a clean start. The attributes are reset first, because a
    // read-only file left by the case before can resist removal.
    void empty_directory() {
        TearDown();
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    void write(const char* name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so no handle of the test's own
        // is open when the file is replaced or deleted.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string read(const char* name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return fs::exists(dir_ / name); }

    // Target, new file and backup as the run has them.
    bool replace() const {
        return base::replace_keeping_backup(path("ZOLT.EXE").c_str(), path("ZOLT.$$3").c_str(),
                                            path("ZOLT112b.EXE").c_str());
    }

    testing::temp_dir temp_;
    // Initialised from temp_, so it has to stay declared after it.
    fs::path dir_ = temp_.path();
};

TEST_F(Win32Files, ReplacementPutsTheNewFileInPlaceAndKeepsTheOld) {
    struct replace_case {
        const char* name;
        bool stale_backup;
    };
    // Both cases share one directory: the second finds the backup that the first has made and
    // overwrites it with "stale" before the call.
    const replace_case kCases[] = {{"no backup yet", false}, {"a backup of an earlier run", true}};
    for (const replace_case& c : kCases) {
        SCOPED_TRACE(c.name);
        write("ZOLT.EXE", "old release");
        write("ZOLT.$$3", "new release");
        if (c.stale_backup) write("ZOLT112b.EXE", "stale");
        ASSERT_TRUE(replace());
        EXPECT_EQ(read("ZOLT.EXE"), "new release");
        EXPECT_EQ(read("ZOLT112b.EXE"), "old release");
        EXPECT_FALSE(exists("ZOLT.$$3"));
    }
}

TEST_F(Win32Files, ATargetHeldOpenStaysAsItWas) {
    write("ZOLT.EXE", "old release");
    write("ZOLT.$$3", "new release");
    // Another program holds ZOLT.EXE open, as a running program's image is:
    // others may read it, but not delete or replace it.
    const HANDLE held = ::CreateFileW((dir_ / "ZOLT.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(replace());
    ::CloseHandle(held);
    EXPECT_EQ(read("ZOLT.EXE"), "old release");
    // The new file survives the failed call as well, so a failure costs neither release.
    EXPECT_EQ(read("ZOLT.$$3"), "new release");
}

TEST_F(Win32Files, ReplacementRefusesWhatItCannotDoSafely) {
    struct refusal_case {
        const char* name;
        // The lambdas capture nothing and so convert to a plain function pointer; the fixture
        // comes in as the argument.
        void (*setup)(const Win32Files&);
    };
    const refusal_case kCases[] = {
        {"no new file", [](const Win32Files& t) { t.write("ZOLT.EXE", "old release"); }},
        {"no target", [](const Win32Files& t) { t.write("ZOLT.$$3", "new release"); }},
        {"the target is a directory",
         [](const Win32Files& t) {
             fs::create_directory(t.dir_ / "ZOLT.EXE");
             t.write("ZOLT.$$3", "new release");
         }},
        {"a read-only backup of an earlier run",
         [](const Win32Files& t) {
             t.write("ZOLT.EXE", "old release");
             t.write("ZOLT.$$3", "new release");
             t.write("ZOLT112b.EXE", "stale");
             ::SetFileAttributesW((t.dir_ / "ZOLT112b.EXE").c_str(), FILE_ATTRIBUTE_READONLY);
         }},
    };
    for (const refusal_case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Otherwise a file of the case before would supply what this one must lack: "no new file"
        // leaves a ZOLT.EXE that "no target" would find.
        empty_directory();
        c.setup(*this);
        // Asked before the call. Only the first and last cases have a regular ZOLT.EXE whose
        // contents can be compared afterwards.
        const bool had_target = fs::is_regular_file(dir_ / "ZOLT.EXE");
        EXPECT_FALSE(replace());
        if (had_target) {
            EXPECT_EQ(read("ZOLT.EXE"), "old release");
        }
    }
}

TEST_F(Win32Files, ABackupNamedAsTheTargetIsRefused) {
    // Three spellings of one file: the same text, another case, and another case behind "./". A
    // plain comparison of strings would catch only the first.
    for (const char* backup : {"ZOLT.EXE", "zolt.exe", "./Zolt.Exe"}) {
        SCOPED_TRACE(backup);
        write("ZOLT.EXE", "old release");
        write("ZOLT.$$3", "new release");
        EXPECT_FALSE(base::replace_keeping_backup(
            path("ZOLT.EXE").c_str(), path("ZOLT.$$3").c_str(), (dir_ / backup).string().c_str()));
        EXPECT_EQ(read("ZOLT.EXE"), "old release");
    }
}

TEST_F(Win32Files, ABackupLinkedToTheTargetIsReplaced) {
    // A run that could not replace ZOLT.EXE leaves the backup as a second
    // name of it; the next run deletes that name and goes on.
    write("ZOLT.EXE", "old release");
    write("ZOLT.$$3", "new release");
    // Both names now lead to one file, so a replacement that wrote through either name would
    // change the backup too.
    ASSERT_TRUE(
        ::CreateHardLinkW((dir_ / "ZOLT112b.EXE").c_str(), (dir_ / "ZOLT.EXE").c_str(), nullptr));
    ASSERT_TRUE(replace());
    EXPECT_EQ(read("ZOLT.EXE"), "new release");
    EXPECT_EQ(read("ZOLT112b.EXE"), "old release");
}

// A working file held by the run can be neither renamed nor deleted by
// others, so no other file can take its name while the run has it.
TEST_F(Win32Files, AWorkingFileHeldOpenKeepsItsName) {
    base::file held = base::create_new(path("ZOLT.$$3").c_str());
    ASSERT_TRUE(held);
    EXPECT_FALSE(::MoveFileExW((dir_ / "ZOLT.$$3").c_str(), (dir_ / "moved").c_str(), 0));
    EXPECT_FALSE(::DeleteFileW((dir_ / "ZOLT.$$3").c_str()));
    EXPECT_TRUE(exists("ZOLT.$$3"));
}

TEST_F(Win32Files, TheDirectoryLockHasOneHolderAndGoesWithIt) {
    base::file first, second;
    ASSERT_EQ(base::lock_directory(path("ZOLT.$$L").c_str(), first), base::lock_result::locked);
    EXPECT_EQ(base::lock_directory(path("ZOLT.$$L").c_str(), second), base::lock_result::busy);
    base::release_directory_lock(path("ZOLT.$$L").c_str(), first);
    EXPECT_FALSE(exists("ZOLT.$$L"));
    EXPECT_EQ(base::lock_directory(path("ZOLT.$$L").c_str(), second), base::lock_result::locked);
}

// Success means that the name is gone afterwards: an absent file counts as success, a directory,
// which stays, as failure.
TEST_F(Win32Files, DeleteFileRemovesFilesOnly) {
    write("ZOLT.$$1", "x");
    fs::create_directory(dir_ / "ZOLT.$$2");
    EXPECT_TRUE(base::remove_name(path("ZOLT.$$1").c_str()));
    EXPECT_FALSE(exists("ZOLT.$$1"));
    EXPECT_TRUE(base::remove_name(path("ZOLT.$$3").c_str())) << "an absent file is gone";
    EXPECT_FALSE(base::remove_name(path("ZOLT.$$2").c_str()));
    EXPECT_TRUE(exists("ZOLT.$$2"));
}

TEST_F(Win32Files, EveryKindOfEntryExistsAndNamesIgnoreCase) {
    write("HIDDEN", "x");
    ::SetFileAttributesW((dir_ / "HIDDEN").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    write("READONLY", "x");
    ::SetFileAttributesW((dir_ / "READONLY").c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(dir_ / "FOLDER");
    write("ZOLT.EXE", "x");
    // The last name was not written as such; it is found through ZOLT.EXE.
    for (const char* name : {"HIDDEN", "READONLY", "FOLDER", "ZOLT.EXE", "zolt.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(base::entry_exists(path(name).c_str()));
    }
    EXPECT_FALSE(base::entry_exists(path("MISSING").c_str()));
    // An empty path must not be taken for the current directory, which exists.
    EXPECT_FALSE(base::entry_exists(""));
}

}  // namespace
}  // namespace updzolt
