// Runs build/bin/updpack info and apply for their exit codes and output.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/diff_builder.h"
#include "tests/support/temp_dir.h"

namespace updzolt {
namespace {

using testing::bytes;

// The tests look for this exact wording in the program's output, so it must change together with
// the program's text.
constexpr const char* password_note =
    "password gate of the format: keeps honest users from applying the file by mistake, not a "
    "secret";

// exit_code stays -1 for a process that did not exit by itself, such as one ended by a signal.
struct run_output {
    int exit_code = -1;
    std::string out, err;
};

class UpdpackCli : public testing::temp_dir_test {
  public:
    void SetUp() override {
        // Without the built program the tests are skipped, not failed.
        const char* bin = std::getenv("UPDZ_BIN_DIR");
        if (bin == nullptr) GTEST_SKIP() << "UPDZ_BIN_DIR is not set";
        updpack_ = std::string(bin) + "/updpack";
        if (::access(updpack_.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << updpack_;
        old_ = bytes(5000);
        // Adding i / 256 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is 1793 mod 256 = 1. A copy from a wrong place can then be told apart.
        for (std::size_t i = 0; i < old_.size(); ++i)
            old_[i] = static_cast<uint8_t>(i * 7 + i / 256);
        // Three blocks of 10 bytes make a NEW of 30. The same blocks, block size and length go to
        // model_new() for the expected NEW, so both calls must change together.
        blocks_ = {testing::seek_block(1000),
                   testing::literal_block(testing::to_bytes("0123456789")), testing::copy_block()};
        diff_ = testing::make_diff(blocks_, old_, 10, 30);
        diff_.text1 = "ZOLT 1.12b";
        // The line end and the escape sequence are there for the info test, which expects both to
        // be printed in escaped form.
        diff_.text4 = "line one\nline two\x1b[2J";
        diff_.finish();
    }

    // How a run is set up beyond its arguments.
    struct run_setup {
        const char* env = nullptr;   // one more environment variable
        std::string input;           // standard input from this file (else the test's)
        std::string directory;       // run in this directory (else the test's)
        rlim_t file_size_limit = 0;  // in bytes; 0 for none
    };

    // Runs updpack with the arguments, optionally with one more environment variable.
    run_output run(std::vector<std::string> args, const char* env = nullptr) {
        run_setup setup;
        setup.env = env;
        return run(std::move(args), setup);
    }

    run_output run(std::vector<std::string> args, const run_setup& setup) {
        // Standard output and error are not in the directory under test, so
        // that they neither count among its files nor meet its size limit.
        std::string out_path = outputs_.file("stdout"), err_path = outputs_.file("stderr");
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (!setup.input.empty()) ::dup2(::open(setup.input.c_str(), O_RDONLY), 0);
            if (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0) ::_exit(126);
            if (setup.file_size_limit != 0) {
                // Writes past the limit fail as on a full disk (updpack
                // ignores SIGXFSZ).
                const rlimit limit{setup.file_size_limit, setup.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (setup.env != nullptr) ::putenv(const_cast<char*>(setup.env));
            std::vector<char*> argv{updpack_.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(updpack_.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run_output r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto out = read(out_path), err = read(err_path);
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        return r;
    }

    // The names in the test's directory.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path(".")))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testing::temp_dir outputs_;
    std::string updpack_;
    bytes old_;
    std::vector<testing::block_spec> blocks_;
    testing::diff_file diff_;
};

TEST_F(UpdpackCli, InfoPrintsTheFields) {
    diff_.password = "pw";
    diff_.finish();
    write("d.mdf", diff_.data());
    auto r = run({"info", path("d.mdf")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    char crc[16];
    // Padded to eight digits, so a checksum with leading zeros still matches.
    std::snprintf(crc, sizeof crc, "%08X", diff_.header.old_crc);
    char share[64];
    // The share is the size of the whole difference file against NEW's 30 bytes, so for this tiny
    // sample it can exceed 100%.
    std::snprintf(share, sizeof share, "new_size: %u\nshare_of_new: %.2f%% of NEW\n",
                  diff_.header.new_size,
                  100.0 * double(diff_.data().size()) / diff_.header.new_size);
    EXPECT_EQ(r.out,
              "format_version: 1.50\n"
              "text1: ZOLT 1.12b\n"
              "text2: \n"
              "text3: \n"
              "text4: line one\\nline two\\x1B[2J\n"
              "old_crc: " +
                  std::string(crc) +
                  "\n"
                  "block_size: 10\n"
                  "block_count: 3\n"
                  "has_password: 1\n"
                  "password_note: " +
                  std::string(password_note) + "\n" + std::string(share));
}

TEST_F(UpdpackCli, PasswordGateIsToldInTheHelpInInfoAndOnceByDiff) {
    write("old.bin", old_);
    write("new.bin", testing::to_bytes("a new file that shares little with the old one"));
    // Written before the password is set; the same diff_ then becomes the gated file.
    write("plain.mdf", diff_.data());
    diff_.password = "pw";
    diff_.finish();
    write("gated.mdf", diff_.data());
    // The output name is a parameter so that the two diff runs write to different files and
    // neither finds the other's result.
    const auto diff_to = [this](const char* out) {
        return std::vector<std::string>{path("old.bin"), path("new.bin"), path(out)};
    };
    struct test_case {
        const char* name;
        std::vector<std::string> args;
        std::size_t in_out, in_err;  // times the note is told on standard output and error
    };
    std::vector<std::string> with_password{"diff", "--password", "pw"}, without{"diff"};
    for (const auto& a : diff_to("a.mdf")) with_password.push_back(a);
    for (const auto& a : diff_to("b.mdf")) without.push_back(a);
    const test_case kCases[] = {
        {"diff help", {"diff", "--help"}, 1, 0},
        {"apply help", {"apply", "--help"}, 1, 0},
        {"diff with a password", with_password, 0, 1},
        {"diff without a password", without, 0, 0},
        {"info of a file with a password", {"info", path("gated.mdf")}, 1, 0},
        {"info of a file without one", {"info", path("plain.mdf")}, 0, 0},
    };
    const auto times = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find(password_note); at != std::string::npos;
             at = text.find(password_note, at + 1))
            ++n;
        return n;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const run_output r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The help may wrap the note: compare with every run of blanks and
        // line ends as one blank.
        std::string out;
        for (const char ch : r.out) {
            const bool blank = ch == ' ' || ch == '\n';
            // A blank is dropped only after another blank, so "honest\n    users" becomes "honest
            // users" and matches the note.
            if (!blank || out.empty() || out.back() != ' ') out += blank ? ' ' : ch;
        }
        EXPECT_EQ(times(out), c.in_out) << r.out;
        // Standard error is searched as it is, so the note has to appear there unwrapped.
        EXPECT_EQ(times(r.err), c.in_err) << r.err;
    }
}

TEST_F(UpdpackCli, InfoExitCodes) {
    // A copy, so that diff_ keeps its valid version.
    auto wrong_version = diff_;
    wrong_version.header.format_version = {'1', '.', '4', '0', 0};
    write("version.mdf", wrong_version.data());
    write("garbage.mdf", testing::to_bytes("not a difference file"));
    struct test_case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
    };
    // A bad command line gives 64, the customary usage error, apart from the low codes for
    // problems with the file itself.
    const test_case kCases[] = {
        {"missing file", {"info", path("missing.mdf")}, 2},
        {"not a difference file", {"info", path("garbage.mdf")}, 3},
        {"another version", {"info", path("version.mdf")}, 4},
        {"no argument", {"info"}, 64},
        {"help", {"info", "--help"}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // A failure must say something on standard error; the wording is left open here.
        if (c.exit_code != 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

// The runs build on each other: the first creates new.bin, and the next two need it to be there.
TEST_F(UpdpackCli, ApplyExitsWithTheEngineResult) {
    write("d.mdf", diff_.data());
    write("old.bin", old_);
    auto r = run({"apply", path("d.mdf"), path("old.bin"), path("new.bin")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read(path("new.bin")), testing::model_new(blocks_, old_, 10, 30));

    // NEW exists: kept without --force; with it, the engine finds it patched already.
    r = run({"apply", path("d.mdf"), path("old.bin"), path("new.bin")});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_NE(r.err.find("updpack: " + path("new.bin") + " exists; give -f (--force)"),
              std::string::npos)
        << r.err;
    r = run({"apply", "-f", path("d.mdf"), path("old.bin"), path("new.bin")});
    // Even with NEW already in its final state the code is 11, not 0, so a caller that repeats the
    // command has to expect it.
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_NE(r.err.find("NEW file was already patched!"), std::string::npos) << r.err;

    // x.bin is a name not used before, so the check for an existing NEW, with its code 8, cannot
    // hide the missing difference file.
    r = run({"apply", path("missing.mdf"), path("old.bin"), path("x.bin")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(run({"apply", path("d.mdf")}).exit_code, 64);
    EXPECT_EQ(run({"apply", "--help"}).exit_code, 0);
}

// An option or a password file wins over the environment, and a wrong one is final: the right
// password in the variable is not tried afterwards, so the result is 12.
TEST_F(UpdpackCli, ApplyTakesThePasswordFromEachSource) {
    diff_.password = "s3cret";
    diff_.finish();
    write("d.mdf", diff_.data());
    write("old.bin", old_);
    write("pw.txt", testing::to_bytes("s3cret\n"));
    write("wrong.txt", testing::to_bytes("nope\n"));
    // Only the first line counts, and its CR LF is not part of the password.
    write("crlf.txt", testing::to_bytes("s3cret\r\nsecond line\n"));
    write("no-line-end.txt", testing::to_bytes("s3cret"));
    // 128 characters are refused as a usage error, 64, rather than tried and reported as a wrong
    // password.
    write("long.txt", testing::to_bytes(std::string(128, 'x') + "\n"));
    struct test_case {
        const char* name;
        std::vector<std::string> options;
        // The whole NAME=value string, as putenv takes it; nullptr adds nothing to the inherited
        // environment.
        const char* env;
        int exit_code;
    };
    const test_case kCases[] = {
        {"no password", {}, nullptr, 12},
        {"option", {"--password", "s3cret"}, nullptr, 0},
        {"file", {"--password-file", path("pw.txt")}, nullptr, 0},
        {"environment", {}, "UPDPACK_PASSWORD=s3cret", 0},
        {"option before environment", {"--password", "nope"}, "UPDPACK_PASSWORD=s3cret", 12},
        {"file before environment",
         {"--password-file", path("wrong.txt")},
         "UPDPACK_PASSWORD=s3cret",
         12},
        {"missing password file", {"--password-file", path("none.txt")}, nullptr, 64},
        {"file with a CR LF line end", {"--password-file", path("crlf.txt")}, nullptr, 0},
        {"file without a line end", {"--password-file", path("no-line-end.txt")}, nullptr, 0},
        {"file whose first line is too long", {"--password-file", path("long.txt")}, nullptr, 64},
        {"option and file together",
         {"--password", "a", "--password-file", path("pw.txt")},
         nullptr,
         64},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A case that succeeds leaves new.bin behind, and without -f the next one would then end
        // with 8. Removing a file that is not there is no error.
        std::filesystem::remove(path("new.bin"));
        std::vector<std::string> args{"apply"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("d.mdf"), path("old.bin"), path("new.bin")});
        EXPECT_EQ(run(args, c.env).exit_code, c.exit_code);
    }
}

// NEW appears only whole: a write that fails (here at the file size limit,
// as on a full disk) leaves an existing NEW as it was and no file behind.
TEST_F(UpdpackCli, ApplyWritesNewWholeOrNotAtAll) {
    bytes old(20000);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13 + i / 97);
    const std::vector<testing::block_spec> blocks(40, testing::copy_block());
    testing::diff_file large = testing::make_diff(blocks, old, 256, 40 * 256);
    large.finish();
    const bytes built = testing::model_new(blocks, old, 256, 40 * 256);
    const bytes kept = testing::to_bytes("the NEW that was there");
    struct {
        const char* name;
        bool existing;
        rlim_t file_size_limit;
        int exit_code;
        bool new_after;  // whether new.bin exists afterwards
    } const cases[] = {
        {"existing NEW replaced with -f, the disk full", true, 4096, 9, true},
        {"no NEW before, the disk full", false, 4096, 9, false},
        {"existing NEW replaced with -f, room enough", true, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("new.bin"));
        write("d.mdf", large.data());
        write("old.bin", old);
        if (c.existing) write("new.bin", kept);
        run_setup setup;
        setup.file_size_limit = c.file_size_limit;
        const run_output r =
            run({"apply", "-f", path("d.mdf"), path("old.bin"), path("new.bin")}, setup);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code == 9) {
            const std::string why = std::string("could not be written: ") + std::strerror(EFBIG);
            EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        }
        std::vector<std::string> expected{"d.mdf", "old.bin"};
        if (c.new_after) expected.insert(expected.begin() + 1, "new.bin");
        EXPECT_EQ(names(), expected);
        if (c.new_after) {
            EXPECT_EQ(read(path("new.bin")), c.exit_code == 0 ? built : kept);
        }
    }
}

// "-" is standard output for apply's NEW and standard input for info's
// file, never a file of that name; ./- is that file.
TEST_F(UpdpackCli, DashNamesTheStandardStreams) {
    const std::string diff = write("d.mdf", diff_.data());
    write("old.bin", old_);
    const bytes built = testing::model_new(blocks_, old_, 10, 30);
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bytes out;             // standard output, when not empty
        std::string out_part;  // a line of standard output, when not empty
        bool dash_file;        // a file named - exists afterwards
    } const cases[] = {
        {"apply to standard output", {"apply", "d.mdf", "old.bin", "-"}, "", built, "", false},
        {"info of standard input", {"info", "-"}, diff, {}, "block_count: 3\n", false},
        {"apply to the file named -", {"apply", "d.mdf", "old.bin", "./-"}, "", {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("-"));
        run_setup setup;
        setup.directory = path(".");
        setup.input = c.input;
        const run_output r = run(c.args, setup);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(bytes(r.out.begin(), r.out.end()), c.out);
        }
        if (!c.out_part.empty()) {
            EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
        }
        EXPECT_EQ(exists("-"), c.dash_file);
        if (c.dash_file) {
            EXPECT_EQ(read(path("-")), built);
        }
    }
}

// A file that cannot be opened or created is told with the system's reason.
TEST_F(UpdpackCli, FilesThatCannotBeOpenedAreToldWithTheReason) {
    write("d.mdf", diff_.data());
    write("old.bin", old_);
    struct {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    } const cases[] = {
        {"missing difference file",
         {"apply", path("none.mdf"), path("old.bin"), path("n")},
         2,
         "Can't open MDF file! (" + path("none.mdf") + ": No such file or directory)"},
        {"missing OLD",
         {"apply", path("d.mdf"), path("none.bin"), path("n")},
         7,
         "Can't open OLD file! (" + path("none.bin") + ": No such file or directory)"},
        {"NEW in a missing directory",
         {"apply", path("d.mdf"), path("old.bin"), path("none/n")},
         8,
         "cannot create a temporary file beside " + path("none/n") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_output r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, "updpack: " + c.message + "\n");
    }
}

}  // namespace
}  // namespace updzolt
