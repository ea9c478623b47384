// updpack diff run as a program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patch/apply.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "tests/support/encoder_test_support.h"

namespace updzolt::encoder {
namespace {

using testing::bytes;

// An exit_code of -1 means that no pipe was opened or that the shell did not exit normally; no
// test expects it.
struct run_result {
    int exit_code;
    std::string output;
};

std::string updpack_path() {
    const char* bin = std::getenv("UPDZ_BIN_DIR");
    return std::string(bin ? bin : ".") + "/updpack";
}

// Keeps spaces and shell characters in a path literal. The text must hold no single quote, which
// would end the quoting early.
std::string shell_quoted(const std::string& s) {
    return "'" + s + "'";
}

// `environment`: assignments put before the command, as a shell reads them.
run_result run_updpack(const std::string& arguments, const std::string& environment = "") {
    const std::string command =
        environment + " " + shell_quoted(updpack_path()) + " " + arguments + " 2>&1";
    run_result r{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // The loop above has read to the end of the output, so the program is not cut off by a closed
    // pipe. pclose gives a wait status and not an exit code, so a 64 has to be taken out with
    // WEXITSTATUS.
    const int status = ::pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Gives each test a directory with OLD and NEW written and OUT only named. A first run therefore
// needs no -f, but a second run in the same test does, since updpack refuses an existing OUT
// without it.
class UpdpackDiff : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixed seed makes the same OLD and NEW in every run. NEW draws on the generator after
        // OLD, so swapping or adding draws changes the data.
        std::mt19937 rng(31);
        old_data = testing::code_like_bytes(rng, 20000);
        new_data = testing::edited_copy(old_data, rng, 20);
        old_path = dir.file("old.bin");
        new_path = dir.file("new.bin");
        out_path = dir.file("out.mdf");
        testing::write_file(old_path, old_data);
        testing::write_file(new_path, new_data);
    }
    std::string paths() const {
        return shell_quoted(old_path) + " " + shell_quoted(new_path) + " " + shell_quoted(out_path);
    }
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }

    testing::temp_dir dir;
    bytes old_data, new_data;
    std::string old_path, new_path, out_path;
};

TEST_F(UpdpackDiff, WritesAFileTheEngineApplies) {
    const run_result r = run_updpack("diff --text1 hello " + paths());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string sizes = "NEW " + std::to_string(new_data.size()) + " bytes";
    EXPECT_NE(r.output.find(sizes), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("% of NEW"), std::string::npos) << r.output;
    EXPECT_EQ(files_in_dir(), 3u);  // no temporary file left
    const bytes diff = testing::read_file(out_path);
    EXPECT_EQ(patch::parse_patch_header(diff).text1_length, 5);
    const testing::applied a = testing::apply_with_engine(dir, diff, old_data);
    ASSERT_EQ(a.result, patch::patch_result::ok);
    EXPECT_TRUE(a.rebuilt == new_data);
}

TEST_F(UpdpackDiff, RecordsTheTimesOfNewOrOfTimesFrom) {
    const std::string other = dir.file("stamp");
    testing::write_file(other, {1});
    struct timespec times[2] = {{1111111111, 0}, {1222222222, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, new_path.c_str(), times, 0), 0);
    times[0].tv_sec = 333333333;
    times[1].tv_sec = 444444444;
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    ASSERT_EQ(run_updpack("diff " + paths()).exit_code, 0);
    patch::patch_header h = patch::parse_patch_header(testing::read_file(out_path));
    EXPECT_EQ(h.access_time, 1111111111);
    EXPECT_EQ(h.modify_time, 1222222222);
    ASSERT_EQ(run_updpack("diff -f --times-from " + shell_quoted(other) + " " + paths()).exit_code,
              0);
    h = patch::parse_patch_header(testing::read_file(out_path));
    EXPECT_EQ(h.access_time, 333333333);
    EXPECT_EQ(h.modify_time, 444444444);
}

TEST_F(UpdpackDiff, PasswordFromTheCommandLineAFileOrTheEnvironment) {
    const std::string secret = dir.file("secret.txt");
    testing::write_file(secret, {'s', '3', 'c', 'r', 'e', 't', '\n'});
    struct source {
        std::string option, environment;
    };
    const source kCases[] = {
        {"--password s3cret", ""},
        {"--password-file " + shell_quoted(secret), "UPDPACK_PASSWORD=other"},
        {"", "UPDPACK_PASSWORD=s3cret"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.option + " " + c.environment);
        ASSERT_EQ(run_updpack("diff -f " + c.option + " " + paths(), c.environment).exit_code, 0);
        const bytes diff = testing::read_file(out_path);
        EXPECT_EQ(patch::parse_patch_header(diff).password_crc, patch::string_crc("s3cret"));
        EXPECT_EQ(testing::apply_with_engine(dir, diff, old_data, "s3cret").result,
                  patch::patch_result::ok);
    }
}

TEST_F(UpdpackDiff, BadCommandLinesAreUsageErrors) {
    const char* kCases[] = {
        "diff",
        "diff only-one",
        "diff --block-size 0 a b c",
        "diff --block-size 257 a b c",
        "diff --no-such-option a b c",
        "diff a b c d",
        "diff --threads 0 a b c",
        "diff --threads many a b c",
    };
    // 64 marks a command line refused as such; failures in the work itself, a missing OLD among
    // them, give 1, as FailureLeavesOutAsItWas checks.
    for (const char* c : kCases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(run_updpack(c).exit_code, 64);
    }
    const run_result help = run_updpack("diff --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--block-size"), std::string::npos);
}

// The times come from a file that nothing reads: reading NEW may move its
// access time (relatime), which the difference file records.
TEST_F(UpdpackDiff, SameFileWhateverTheThreads) {
    const std::string times = dir.file("times");
    testing::write_file(times, {});
    const std::string common = "diff -f --times-from " + shell_quoted(times) + " ";
    const run_result first = run_updpack(common + "--threads 1 " + paths());
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const bytes one = testing::read_file(out_path);
    for (const char* threads : {"--threads 3", ""}) {
        SCOPED_TRACE(threads);
        const run_result again = run_updpack(common + threads + " " + paths());
        ASSERT_EQ(again.exit_code, 0) << again.output;
        EXPECT_TRUE(testing::read_file(out_path) == one);
    }
}

// Past 16 MiB op_seek_copy no longer reaches OLD: the publisher is told, with
// the limit and what it made of the file.
TEST_F(UpdpackDiff, WarnsOnceWhenOldPassesTheSeekRange) {
    struct warning_case {
        const char* name;
        std::size_t old_size;
        bool warned;
    };
    // A seek offset has 24 bits and reaches at most 16,777,215. That is the last byte of an OLD of
    // 16 MiB (16,777,216 bytes), so that size gives no warning and one more byte does.
    const warning_case kCases[] = {
        {"OLD of 16 MiB", 16u << 20, false},
        {"OLD one byte larger", (16u << 20) + 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        bytes big(c.old_size, 0);
        // The useful bytes go to the end and zeros fill the front, so what NEW shares with OLD
        // lies right at the limit, from 16,757,216 on in the first case.
        std::copy(old_data.begin(), old_data.end(), big.end() - old_data.size());
        testing::write_file(old_path, big);
        const run_result r = run_updpack("diff -f " + paths());
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::size_t at = r.output.find("warning: OLD or NEW is larger than 16 MiB");
        EXPECT_EQ(at != std::string::npos, c.warned) << r.output;
        if (c.warned) {
            EXPECT_NE(r.output.find("16,777,215 bytes"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("% of NEW", at), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("warning: OLD", at + 1), std::string::npos) << "twice";
        }
    }
}

TEST_F(UpdpackDiff, FailureLeavesOutAsItWas) {
    testing::write_file(out_path, {'k', 'e', 'e', 'p'});
    struct failure_case {
        const char* name;
        std::string arguments;
    };
    // Every case but the last passes -f, so that the existing OUT is not what makes it fail; the
    // last leaves it out to make that the reason.
    const failure_case kCases[] = {
        {"text too long", "diff -f --text2 " + std::string(256, 'x') + " " + paths()},
        {"OLD missing", "diff -f " + shell_quoted(dir.file("missing")) + " " +
                            shell_quoted(new_path) + " " + shell_quoted(out_path)},
        {"OUT is OLD", "diff -f " + shell_quoted(old_path) + " " + shell_quoted(new_path) + " " +
                           shell_quoted(old_path)},
        {"OUT is NEW", "diff -f " + shell_quoted(old_path) + " " + shell_quoted(new_path) + " " +
                           shell_quoted(new_path)},
        {"empty password", "diff -f --password '' " + paths()},
        {"OUT exists, no -f", "diff " + paths()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_updpack(c.arguments);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("updpack: "), std::string::npos) << r.output;
        // OLD and NEW are compared in every case because two cases name them as OUT. Three files
        // mean that no temporary file stayed behind.
        EXPECT_EQ(testing::read_file(out_path), (bytes{'k', 'e', 'e', 'p'}));
        EXPECT_TRUE(testing::read_file(old_path) == old_data);
        EXPECT_TRUE(testing::read_file(new_path) == new_data);
        EXPECT_EQ(files_in_dir(), 3u);
    }
}

// OUT appears only whole, under any name the file system allows: a write
// that fails (at the file size limit, as on a full disk) leaves OUT as it
// was, and the temporary name does not grow with OUT's name.
TEST_F(UpdpackDiff, OutIsWrittenWholeUnderAnyLegalName) {
    std::mt19937 rng(7);
    const bytes unrelated = testing::code_like_bytes(rng, 65536);
    const std::string wide_path = dir.file("wide.bin");
    testing::write_file(wide_path, unrelated);
    const std::string long_name(249, 'n');
    const bytes kept{'k', 'e', 'e', 'p'};
    struct {
        const char* name;
        std::string out;
        std::string shell_prefix;  // limits put before the command
        int exit_code;
    } const cases[] = {
        {"a name of 249 characters", long_name, "", 0},
        {"OUT replaced with -f, the disk full", "out.mdf", "ulimit -f 16;", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.out);
        testing::write_file(out, kept);
        const run_result r = run_updpack("diff -q -f " + shell_quoted(old_path) + " " +
                                             shell_quoted(wide_path) + " " + shell_quoted(out),
                                         c.shell_prefix);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_EQ(files_in_dir(), 4u);  // OLD, NEW, wide NEW and OUT: no temporary left
        const bytes written = testing::read_file(out);
        if (c.exit_code != 0) {
            EXPECT_EQ(written, kept);
            EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
            continue;
        }
        std::vector<uint8_t> rebuilt;
        EXPECT_EQ(patch::apply_patch_in_memory(written, old_data, "", rebuilt),
                  patch::patch_result::ok);
        EXPECT_EQ(rebuilt, unrelated);
        std::filesystem::remove(out);
    }
}

// OUT "-" is standard output, never a file of that name.
TEST_F(UpdpackDiff, DashIsStandardOutput) {
    const testing::temp_dir outputs;
    const std::string captured = outputs.file("stdout");
    const std::string in_dir = "cd " + shell_quoted(dir.path().string()) + " &&";
    ASSERT_EQ(run_updpack("diff -q old.bin new.bin - | cat > " + shell_quoted(captured), in_dir)
                  .exit_code,
              0);
    const bytes written = testing::read_file(captured);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
    std::vector<uint8_t> rebuilt;
    EXPECT_EQ(patch::apply_patch_in_memory(written, old_data, "", rebuilt),
              patch::patch_result::ok);
    EXPECT_EQ(rebuilt, new_data);
}

}  // namespace
}  // namespace updzolt::encoder
