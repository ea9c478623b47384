// The whole update run on Windows, in-process on a scripted console: the
// replacement of ZOLT.EXE with the system's means, and a ZOLT.EXE that
// another program holds open (as a running program's image is held).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/composed_lines.h"
#include "app/update_run.h"
#include "tests/support/scripted_console.h"
#include "tests/support/update_fixture.h"

namespace updzolt::app {
namespace {

using testing::read_file;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

struct outcome {
    int code = -1;
    std::vector<std::string> lines;
};

outcome run(const temp_dir& dir) {
    write_file(dir / "UPDZOLT.EXE", shared_releases().package());
    scripted_console console;
    console.add_keys("x");
    const std::vector<std::string_view> arguments{"UPDATE"};
    outcome result;
    try {
        run_update(arguments, console);
        ADD_FAILURE() << "run_update returned";
    } catch (const run_end& end) {
        result.code = end.code;
    }
    result.lines = console.lines;
    return result;
}

bool said(const outcome& result, const std::string& text) {
    for (const std::string& line : result.lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(Win32UpdateRun, ZoltExeIsReplacedAndTheOldOneKept) {
    temp_dir dir(true);
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    const outcome result = run(dir);
    EXPECT_EQ(result.code, package::exit_success);
    EXPECT_TRUE(said(result, success_line("ZOLT 1.13")));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
    EXPECT_EQ(read_file(dir / "ZOLT112b.EXE"), shared_releases().old_file);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"UPDZOLT.EXE", "ZOLT.EXE", "ZOLT112b.EXE"}));
}

TEST(Win32UpdateRun, AZoltExeHeldOpenEndsWithCode8AndStaysAsItWas) {
    temp_dir dir(true);
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    // Readable by others, but neither deleted nor replaced while held: the
    // sharing of a program that runs.
    const HANDLE held = ::CreateFileW((dir / "ZOLT.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const outcome result = run(dir);
    ::CloseHandle(held);
    EXPECT_EQ(result.code, package::exit_cannot_replace);
    EXPECT_TRUE(said(result, cannot_replace_text));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().old_file);
    EXPECT_FALSE(dir.exists("ZOLT.$$1"));
    EXPECT_FALSE(dir.exists("ZOLT.$$2"));
    EXPECT_FALSE(dir.exists("ZOLT.$$3"));
}

}  // namespace
}  // namespace updzolt::app
