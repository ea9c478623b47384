// The leftover working file the run names on the confirmation screen: the
// first of the working files and the backup that exists in the current
// directory.
#include "app/leftover_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace updzolt::testing {
namespace {

class LeftoverFileTest : public ::testing::Test {
  protected:
    // Candidates are plain names in the current directory, as the run has them.
    static std::string path(const std::string& name) { return name; }
    void make_file(const std::string& name) const { std::ofstream(path(name)) << "x"; }

    // The test runs inside its directory.
    testing::temp_dir directory_{true};
};

TEST_F(LeftoverFileTest, IsTheFirstCandidateThatExists) {
    struct leftover_case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> directories;
        std::optional<std::string> expected;
        bool needs_case_sensitive_names = false;
    };
    const leftover_case kCases[] = {
        {"none", {}, {}, std::nullopt},
        {"second working file before the backup", {"ZOLT.$$2", "ZOLT112b.EXE"}, {}, "ZOLT.$$2"},
        {"only the backup", {"ZOLT112b.EXE"}, {}, "ZOLT112b.EXE"},
        {"a directory counts", {"ZOLT.$$3"}, {"ZOLT.$$1"}, "ZOLT.$$1"},
        {"names compare exactly", {"zolt.$$1"}, {}, std::nullopt, true},
    };
    for (const leftover_case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        for (const std::string& f : c.files) make_file(f);
        for (const std::string& d : c.directories) std::filesystem::create_directory(path(d));
        // Where the file system itself ignores case (Windows, as DOS), the
        // query finds zolt.$$1 under ZOLT.$$1, as the system's own would.
        if (c.needs_case_sensitive_names && std::filesystem::exists(path("ZOLT.$$1"))) continue;
        const std::string names[] = {path("ZOLT.$$1"), path("ZOLT.$$2"), path("ZOLT.$$3"),
                                     path("ZOLT112b.EXE")};
        const std::string_view candidates[] = {names[0], names[1], names[2], names[3]};
        const std::optional<std::string> found = app::leftover_file(candidates);
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, path(*c.expected));
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

TEST_F(LeftoverFileTest, ReadOnlyFileWithoutPermissionsIsStillFound) {
    make_file("ZOLT.$$2");
    ::chmod(path("ZOLT.$$2").c_str(), 0);
    const std::string name = path("ZOLT.$$2");
    const std::string_view candidates[] = {name};
    EXPECT_EQ(app::leftover_file(candidates), name);
}

}  // namespace
}  // namespace updzolt::testing
