// The updater in a directory that others may write to, and with a product
// that is not a plain file of its own: links planted by another user while
// it runs, a second updater at once, every kind of linked ZOLT.EXE, closed
// standard streams, special files, a file size limit, termination signals,
// setuid products. Each case checks the files on disk byte for byte and the
// exit code; no file outside the directory may change, and the old release
// is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/reliability/syscall_tracer.h"
#include "tests/reliability/updater_runs.h"
#include "tests/support/null_streams.h"

namespace updzolt::testing {
namespace {

namespace fs = std::filesystem;

// What one run leaves, compared with what it must leave.
struct outcome {
    bool outside_changed = false;  // a file outside the directory is not as it was
    bool old_release_lost = false;
};

// The directory of a run and, beside it, a directory whose file stands for
// any file of the system that a planted link may lead to.
struct hostile_dir {
    temp_dir root{false};
    fs::path dir = root / "product";
    fs::path victim = root / "outside" / "victim";
    bytes victim_content = pattern_bytes(777, 9);

    hostile_dir() {
        fs::create_directories(dir);
        fs::create_directories(victim.parent_path());
        write_file(victim, victim_content);
        ::chmod(victim.c_str(), 0644);
        ::chmod(root.path().c_str(), 0755);
        ::chmod(victim.parent_path().c_str(), 0755);
        const release_set& set = shared_release_set();
        lay_out(dir, set.files.old_file, set.package);
    }

    // product_is_old: ZOLT.EXE held the old release when the run started.
    outcome check(bool product_is_old = true) const {
        const release_set& set = shared_release_set();
        outcome o;
        struct stat st {};
        o.outside_changed = !file_is(victim, victim_content) || ::stat(victim.c_str(), &st) != 0 ||
                            (st.st_mode & 07777) != 0644;
        const bool old_in_place = file_is(dir / product_name, set.files.old_file);
        const bool new_with_backup = file_is(dir / product_name, set.files.new_file) &&
                                     file_is(dir / backup_file_name, set.files.old_file);
        o.old_release_lost = product_is_old && !old_in_place && !new_with_backup;
        return o;
    }
};

// A process of the unprivileged user that keeps doing something in dir
// until it is stopped.
class attacker {
  public:
    attacker(const fs::path& dir, std::function<void()> step) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
                ::_exit(1);
            // Nothing may leave the child: an exception would run the rest
            // of the test a second time, as the other user.
            for (;;) {
                try {
                    step();
                } catch (...) {
                }
            }
        }
    }
    ~attacker() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    attacker(const attacker&) = delete;
    attacker& operator=(const attacker&) = delete;

  private:
    pid_t pid_;
};

void plant_link(const std::string& name, const fs::path& target) {
    (void)::unlink(name.c_str());
    if (::symlink(target.c_str(), name.c_str()) != 0) return;
}

bool needs_root() {
    return !running_as_root();
}

// The table's rows are summed up per case for the closing figures.
struct tally {
    int runs = 0;
    int outside_changed = 0;
    int old_lost = 0;
};
std::map<std::string, tally> tallies;

void count(const std::string& name, const outcome& o) {
    tally& t = tallies[name];
    ++t.runs;
    t.outside_changed += o.outside_changed;
    t.old_lost += o.old_release_lost;
}

class HostileDirectory : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        std::cout << "[ hostile directory ] case: runs, files changed outside, old release lost\n";
        for (const auto& [name, t] : tallies)
            std::cout << "  " << name << ": " << t.runs << ", " << t.outside_changed << ", "
                      << t.old_lost << "\n";
    }
};

// Exit codes a run may end with when someone interferes: success, or a
// failed step that keeps ZOLT.EXE as it was.
const std::set<int> safe_codes = {package::exit_success, package::exit_cannot_extract,
                                  package::exit_invalid_difference, package::exit_patch_failed,
                                  package::exit_cannot_replace};

TEST_F(HostileDirectory, PlantedLinksOnTheWorkingFilesChangeNothingOutside) {
    if (needs_root()) GTEST_SKIP() << "needs root for the other user";
    for (const std::string& name : working_file_names) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(name + " round " + std::to_string(round));
            hostile_dir d;
            ::chmod(d.dir.c_str(), 0777);
            process_result result;
            {
                const fs::path target = d.victim;
                attacker planting(d.dir, [&] { plant_link(name, target); });
                result = run_updater(d.dir);
            }
            EXPECT_TRUE(safe_codes.count(result.exit_code)) << result.output;
            const outcome o = d.check();
            count("planted link on " + name, o);
            EXPECT_FALSE(o.outside_changed);
            EXPECT_FALSE(o.old_release_lost);
        }
    }
}

TEST_F(HostileDirectory, TwoUpdatersAtOnceLoseNothing) {
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostile_dir d;
        process_result first, second;
        std::thread other([&] { second = run_updater(d.dir); });
        first = run_updater(d.dir);
        other.join();
        // One updates; the other ends at once (11) or finds the new release (6).
        const std::multiset<int> codes = {first.exit_code, second.exit_code};
        EXPECT_EQ(codes.count(package::exit_success), 1u) << first.output << second.output;
        EXPECT_TRUE(codes.count(package::exit_another_update) == 1 ||
                    codes.count(package::exit_already_current) == 1)
            << first.output << second.output;
        const outcome o = d.check();
        count("two updaters at once", o);
        EXPECT_FALSE(o.old_release_lost);
        EXPECT_TRUE(file_is(d.dir / product_name, shared_release_set().files.new_file));
        EXPECT_TRUE(leftover_working_files(d.dir).empty());
    }
}

TEST_F(HostileDirectory, ASecondUpdaterWhileOneHoldsTheDirectoryChangesNothing) {
    hostile_dir d;
    base::file lock;
    ASSERT_EQ(base::lock_directory((d.dir / app::directory_lock_file).c_str(), lock),
              base::lock_result::locked);
    write_file(d.dir / "ZOLT.$$1", bytes(5, 'w'));  // the other run's working file
    const process_result result = run_updater(d.dir);
    EXPECT_EQ(result.exit_code, package::exit_another_update) << result.output;
    // The message names the process that holds the lock: this one.
    EXPECT_NE(result.output.find("Another update is running in this directory (process " +
                                 std::to_string(::getpid()) + ")"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(file_is(d.dir / product_name, shared_release_set().files.old_file));
    EXPECT_TRUE(file_is(d.dir / "ZOLT.$$1", bytes(5, 'w')));
    EXPECT_FALSE(fs::exists(d.dir / backup_file_name));
}

// A user who may read the directory but not write it takes every lock that
// such a user can take there (on the directory itself, on the lock file
// left by a crashed run); root's update still runs.
TEST_F(HostileDirectory, AUserWhoCannotWriteTheDirectoryCannotHoldItsLock) {
    if (needs_root()) GTEST_SKIP() << "needs root for the other user";
    struct lock_case {
        const char* name;
        bool lock_file_left;  // by a run that crashed
    };
    const lock_case kCases[] = {{"no lock file", false}, {"lock file left by a crash", true}};
    for (const lock_case& c : kCases) {
        SCOPED_TRACE(c.name);
        hostile_dir d;
        const fs::path lock_path = d.dir / app::directory_lock_file;
        if (c.lock_file_left) {
            base::file left;
            ASSERT_EQ(base::lock_directory(lock_path.c_str(), left), base::lock_result::locked);
        }
        int to_child[2], from_child[2];
        ASSERT_EQ(::pipe(to_child), 0);
        ASSERT_EQ(::pipe(from_child), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            if (::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0) ::_exit(1);
            // Everything within reach: the directory, and the lock file as
            // the lock of this program, which cannot be made or opened here.
            const int directory = ::open(d.dir.c_str(), O_RDONLY | O_DIRECTORY);
            const bool on_directory = directory >= 0 && ::flock(directory, LOCK_EX | LOCK_NB) == 0;
            base::file lock;
            const bool on_file =
                base::lock_directory(lock_path.c_str(), lock) == base::lock_result::locked;
            const char taken = on_file ? 'f' : on_directory ? 'd' : 'n';
            (void)!::write(from_child[1], &taken, 1);
            char ignored;
            (void)!::read(to_child[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        char taken = '?';
        ASSERT_EQ(::read(from_child[0], &taken, 1), 1);
        EXPECT_NE(taken, 'f') << "the other user holds the lock file";
        const process_result result = run_updater(d.dir);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
        EXPECT_TRUE(file_is(d.dir / product_name, shared_release_set().files.new_file));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path))) << "the lock file stayed";
        count(std::string("lock of a user who cannot write the directory: ") + c.name, d.check());
    }
}

// Every kind of linked ZOLT.EXE: the name becomes the new release and the
// old release is kept under the backup name; what the link led to stays as
// it was. A link to a working file is refused, with nothing changed.
TEST_F(HostileDirectory, EveryKindOfLinkedProduct) {
    const release_set& set = shared_release_set();
    struct link_case {
        const char* name;
        std::function<void(hostile_dir&)> make;
        int code;
        std::function<void(const hostile_dir&)> also;
    };
    const link_case kCases[] = {
        {"hard link with another name",
         [](hostile_dir& d) { fs::create_hard_link(d.dir / product_name, d.dir / "ZOLT-old.EXE"); },
         package::exit_success,
         [&](const hostile_dir& d) {
             EXPECT_TRUE(file_is(d.dir / "ZOLT-old.EXE", set.files.old_file));
         }},
        {"symbolic link to another name in the directory",
         [](hostile_dir& d) {
             fs::rename(d.dir / product_name, d.dir / "ZOLT-1.12b.EXE");
             fs::create_symlink("ZOLT-1.12b.EXE", d.dir / product_name);
         },
         package::exit_success,
         [&](const hostile_dir& d) {
             EXPECT_TRUE(file_is(d.dir / "ZOLT-1.12b.EXE", set.files.old_file));
         }},
        {"symbolic link to the backup name",
         [](hostile_dir& d) {
             fs::rename(d.dir / product_name, d.dir / backup_file_name);
             fs::create_symlink(backup_file_name, d.dir / product_name);
         },
         package::exit_success, nullptr},
        {"symbolic link to a working file",
         [](hostile_dir& d) {
             fs::rename(d.dir / product_name, d.dir / "ZOLT.$$1");
             fs::create_symlink("ZOLT.$$1", d.dir / product_name);
         },
         package::exit_cannot_replace,
         [&](const hostile_dir& d) {
             EXPECT_TRUE(fs::is_symlink(d.dir / product_name));
             EXPECT_TRUE(file_is(d.dir / "ZOLT.$$1", set.files.old_file));
         }},
        {"symbolic link elsewhere",
         [&](hostile_dir& d) {
             d.victim = d.root / "outside" / "ZOLT.EXE";
             d.victim_content = set.files.old_file;
             fs::rename(d.dir / product_name, d.victim);
             ::chmod(d.victim.c_str(), 0644);
             fs::create_symlink(d.victim, d.dir / product_name);
         },
         package::exit_success, nullptr},
    };
    for (const link_case& c : kCases) {
        SCOPED_TRACE(c.name);
        hostile_dir d;
        c.make(d);
        const process_result result = run_updater(d.dir);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        const outcome o = d.check();
        count(std::string("linked ZOLT.EXE: ") + c.name, o);
        EXPECT_FALSE(o.outside_changed);
        if (c.code == package::exit_success) {
            EXPECT_FALSE(o.old_release_lost);
            EXPECT_FALSE(fs::is_symlink(d.dir / product_name));
        }
        EXPECT_TRUE(leftover_working_files(d.dir).empty() || c.code != package::exit_success);
        if (c.also) c.also(d);
    }
}

// Special files as the product: refused as no product file at once.
TEST_F(HostileDirectory, SpecialFilesAsTheProductAreNoProduct) {
    struct special_case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool root_only;
    };
    const special_case kCases[] = {
        {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, false},
        {"link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         false},
        {"character device",
         [](const fs::path& p) { ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)); }, true},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, false},
    };
    for (const special_case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.root_only && needs_root()) continue;
        hostile_dir d;
        fs::remove(d.dir / product_name);
        c.make(d.dir / product_name);
        const process_result result = run_updater(d.dir);
        EXPECT_EQ(result.exit_code, package::exit_no_product_file) << result.output;
        EXPECT_TRUE(leftover_working_files(d.dir).empty());
        EXPECT_FALSE(fs::exists(d.dir / backup_file_name));
        count(std::string("special file as ZOLT.EXE: ") + c.name, d.check(false));
    }
}

// Runs the updater with prepare() run in the child just before it starts.
process_result run_prepared(const fs::path& dir, const std::function<int()>& prepare) {
    const std::vector<std::string> words{std::string("./") + updater_name, "UPDATE"};
    child_end end = run_child(dir, words, run_timeout, prepare);
    if (end.signal != 0)
        end.result.output += "[ended by signal " + std::to_string(end.signal) + "]";
    return end.result;
}

TEST_F(HostileDirectory, ClosedStandardStreamsAndAFileSizeLimit) {
    const release_set& set = shared_release_set();
    {
        SCOPED_TRACE("standard streams closed");
        hostile_dir d;
        const process_result result = run_prepared(d.dir, [] {
            ::close(0);
            ::close(1);
            ::close(2);
            return 0;
        });
        EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
        EXPECT_TRUE(file_is(d.dir / product_name, set.files.new_file));
        EXPECT_TRUE(file_is(d.dir / backup_file_name, set.files.old_file));
        EXPECT_TRUE(leftover_working_files(d.dir).empty());
        count("standard streams closed", d.check());
    }
    {
        SCOPED_TRACE("file size limit below the product's size");
        hostile_dir d;
        const rlim_t limit = set.files.old_file.size() / 2;
        const process_result result = run_prepared(d.dir, [limit] {
            const rlimit l{limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &l) == 0 ? 0 : 124;
        });
        EXPECT_TRUE(safe_codes.count(result.exit_code) && result.exit_code != package::exit_success)
            << result.output;
        EXPECT_TRUE(file_is(d.dir / product_name, set.files.old_file));
        EXPECT_TRUE(leftover_working_files(d.dir).empty());
        count("file size limit", d.check());
    }
}

TEST_F(HostileDirectory, TerminationSignalsLeaveNoWorkingFiles) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        for (int delay_ms = 0; delay_ms < 40; delay_ms += 4) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay_ms) +
                         " ms");
            hostile_dir d;
            const pid_t pid = ::fork();
            if (pid == 0) {
                testing::streams_to_null();
                if (::chdir(d.dir.c_str()) != 0) ::_exit(126);
                exec_words({std::string("./") + updater_name, "UPDATE"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const outcome o = d.check();
            count(sig == SIGTERM ? "SIGTERM during the run" : "SIGHUP during the run", o);
            EXPECT_FALSE(o.old_release_lost);
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
                const auto left = leftover_working_files(d.dir);
                EXPECT_TRUE(left.empty()) << left.front();
            }
        }
    }
}

TEST_F(HostileDirectory, OwnerAndSetuidOfTheNewProgram) {
    if (needs_root()) GTEST_SKIP() << "needs root for files of another user";
    const release_set& set = shared_release_set();
    struct owner_case {
        const char* name;
        uid_t product_owner;
        std::optional<uid_t> run_as;
        mode_t expected_mode;
        uid_t expected_owner;
    };
    const owner_case kCases[] = {
        {"another user's setuid program, updated by root", nobody_id, std::nullopt, 04755,
         nobody_id},
        {"root's setuid program, updated by another user", 0, nobody_id, 0755, nobody_id},
    };
    for (const owner_case& c : kCases) {
        SCOPED_TRACE(c.name);
        hostile_dir d;
        ::chmod(d.dir.c_str(), 0777);
        ASSERT_EQ(::chown((d.dir / product_name).c_str(), c.product_owner, c.product_owner), 0);
        ASSERT_EQ(::chmod((d.dir / product_name).c_str(), 04755), 0);
        child_options options;
        options.as_user = c.run_as;
        const process_result result = run_updater(d.dir, options);
        EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
        EXPECT_TRUE(file_is(d.dir / product_name, set.files.new_file));
        struct stat st {};
        ASSERT_EQ(::stat((d.dir / product_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected_mode);
        EXPECT_EQ(st.st_uid, c.expected_owner);
        count("owner and setuid", d.check());
    }
}

// updpack's inputs and outputs must be regular files: a FIFO or a device is
// refused at once with its name, and stays what it was.
TEST_F(HostileDirectory, UpdpackRefusesSpecialFilesAsInputAndOutput) {
    const release_set& set = shared_release_set();
    temp_dir dir(false);
    write_file(dir / "old", set.files.old_file);
    write_file(dir / "new", set.files.new_file);
    write_file(dir / "diff", set.files.diff);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    struct updpack_case {
        std::vector<std::string> arguments;
        std::string named;  // the file the error names
    };
    const updpack_case kCases[] = {
        {{"info", "fifo"}, "fifo"},
        {{"info", "zero"}, "zero"},
        {{"apply", "fifo", "old", "out"}, "fifo"},
        {{"apply", "diff", "zero", "out"}, "zero"},
        {{"diff", "fifo", "new", "out"}, "fifo"},
        {{"diff", "old", "zero", "out"}, "zero"},
        {{"diff", "old", "new", "fifo"}, "fifo"},
        {{"diff", "-f", "old", "new", "fifo"}, "fifo"},
        {{"list", "fifo"}, "fifo"},
    };
    for (const updpack_case& c : kCases) {
        std::string words;
        for (const std::string& w : c.arguments) words += w + " ";
        SCOPED_TRACE(words);
        const process_result result = run_program(dir.path(), program_path("updpack").string(),
                                                  c.arguments, std::chrono::seconds(20));
        EXPECT_NE(result.exit_code, package::exit_success) << result.output;
        EXPECT_NE(result.exit_code, -1) << "it waited on the special file";
        EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// updpack build writing into a folder that another user may write to: the
// other user keeps putting links to a file elsewhere at the output's name,
// at the fixed temporary name of earlier versions and at every temporary
// name it sees appear. The file elsewhere never changes; a build that says
// it succeeded leaves the package itself as a regular file of that name.
TEST_F(HostileDirectory, PlantedLinksOnTheOutputOfBuildChangeNothingOutside) {
    if (needs_root()) GTEST_SKIP() << "needs root for the other user";
    const release_set& set = shared_release_set();
    hostile_dir d;
    const fs::path inputs = d.root / "inputs";
    fs::create_directories(inputs);
    write_file(inputs / "OLD.EXE", set.files.old_file);
    write_file(inputs / "NEW.EXE", set.files.new_file);
    fs::copy_file(updater_binary(), inputs / "updzolt");
    const std::string updpack = program_path("updpack").string();
    const auto build = [&](const fs::path& out) {
        return run_program(inputs, updpack,
                           {"build", "-q", "-f", "--block-size", "16", "--updater", "updzolt",
                            "--target", "NEW.EXE", "--from", "OLD.EXE", "-o", out.string()});
    };
    const fs::path reference = inputs / "REFERENCE.EXE";
    ASSERT_EQ(build(reference).exit_code, 0);
    const bytes package = read_whole(reference);
    ::chmod(d.dir.c_str(), 0777);
    const fs::path victim = d.victim;
    struct planting_case {
        const char* name;
        std::function<void()> plant;
        bool output_is_the_attackers;  // the output's own name is planted on too
    };
    const planting_case kCases[] = {
        {"the output's name and the old fixed temporary name",
         [victim] {
             plant_link("U.EXE", victim);
             plant_link("U.EXE.updpack-new", victim);
         },
         true},
        {"every temporary name that appears",
         [victim] {
             std::error_code error;
             for (const auto& entry : fs::directory_iterator(".", error)) {
                 const std::string name = entry.path().filename().string();
                 if (name.rfind("U.EXE.", 0) == 0) plant_link(name, victim);
             }
         },
         false},
    };
    for (const planting_case& c : kCases) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            std::error_code ignored;
            fs::remove(d.dir / "U.EXE", ignored);
            process_result result;
            {
                attacker planting(d.dir, c.plant);
                result = build(d.dir / "U.EXE");
            }
            outcome o;
            o.outside_changed = d.check(false).outside_changed;
            count("planted link on updpack build's output", o);
            EXPECT_FALSE(o.outside_changed) << result.output;
            if (result.exit_code != 0) {
                EXPECT_NE(result.output.find("updpack: "), std::string::npos) << result.output;
            } else if (!c.output_is_the_attackers) {
                // What build reports as written is the package, not a link.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.dir / "U.EXE"))) << [&] {
                    std::string l;
                    for (const auto& e : fs::directory_iterator(d.dir)) {
                        struct stat st {};
                        ::lstat(e.path().c_str(), &st);
                        l += e.path().filename().string() + " uid " + std::to_string(st.st_uid) +
                             " mode " + std::to_string(st.st_mode) + " ino " +
                             std::to_string(st.st_ino) +
                             (fs::is_symlink(e.symlink_status())
                                  ? " -> " + fs::read_symlink(e.path()).string()
                                  : "") +
                             "\n";
                    }
                    return l;
                }();
                EXPECT_TRUE(file_is(d.dir / "U.EXE", package));
            }
        }
    }
}

// Release names with control characters, printed by the updater without a
// terminal and by updpack list: the lines hold only printable characters,
// and the run ends as it would with a plain name.
TEST_F(HostileDirectory, EscapesInPrintedNames) {
    const release_set& set = shared_release_set();
    const std::string hostile =
        "ZOLT 1\x1b]0;owned\a\x1b[2J\r\n\b\x9b"
        "1m";
    const auto printable_lines = [](const std::string& text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\n' && c != '\a') || byte >= 0x7F) return false;
        }
        return true;
    };
    struct name_case {
        const char* name;
        std::function<void(const hostile_dir&)> setup;
        int code;
        bool updated;
    };
    const name_case kCases[] = {
        {"installed release not listed",
         [&](const hostile_dir& d) { write_file(d.dir / product_name, release_file(hostile, 7)); },
         5, false},
        {"the new release's name",
         [&](const hostile_dir& d) {
             package_row row = set.files.row();
             row.to_release = hostile;
             write_file(d.dir / updater_name, package_file(updater_program_image(), {row}));
         },
         package::exit_success, true},
    };
    for (const name_case& c : kCases) {
        SCOPED_TRACE(c.name);
        hostile_dir d;
        const bytes product = read_whole(d.dir / product_name);
        c.setup(d);
        const bytes before = read_whole(d.dir / product_name);
        const process_result result = run_updater(d.dir);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        EXPECT_TRUE(printable_lines(result.output)) << result.output;
        EXPECT_NE(result.output.find("\\x1B]0;owned"), std::string::npos) << result.output;
        if (c.updated) {
            EXPECT_TRUE(file_is(d.dir / product_name, set.files.new_file));
            EXPECT_TRUE(file_is(d.dir / backup_file_name, product));
        } else {
            EXPECT_TRUE(file_is(d.dir / product_name, before));
        }
        const process_result listed =
            run_program(d.dir, program_path("updpack").string(), {"list", updater_name});
        EXPECT_TRUE(printable_lines(listed.output)) << listed.output;
        count("escapes in printed names", d.check(c.updated));
    }
}

// Every entry of a directory as text: its name, kind, owner and mode, and
// a file's bytes, so that a check that changed anything is seen.
std::string listing(const fs::path& dir) {
    std::string text;
    std::error_code error;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir, error))
        names.insert(entry.path().filename().string());
    for (const std::string& name : names) {
        struct stat st {};
        ::lstat((dir / name).c_str(), &st);
        std::ostringstream line;
        line << name << " mode " << st.st_mode << " owner " << st.st_uid << " size " << st.st_size;
        if (S_ISREG(st.st_mode)) {
            const bytes content = read_whole(dir / name);
            line << " hash "
                 << std::hash<std::string>{}(std::string(content.begin(), content.end()));
        }
        text += line.str() + "\n";
    }
    return text;
}

// A bind mount of path on itself, read-only; undone when it goes.
class read_only_bind {
  public:
    explicit read_only_bind(const fs::path& path) : path_(path) {
        mounted_ = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_)
            read_only_ = ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                 nullptr) == 0;
    }
    ~read_only_bind() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    read_only_bind(const read_only_bind&) = delete;
    read_only_bind& operator=(const read_only_bind&) = delete;
    bool in_place() const { return mounted_ && read_only_; }

  private:
    fs::path path_;
    bool mounted_ = false;
    bool read_only_ = false;
};

// The immutable flag on a file; taken off again when it goes.
class immutable_file {
  public:
    explicit immutable_file(const fs::path& path) : path_(path) { set_ = change(true); }
    ~immutable_file() {
        if (set_) change(false);
    }
    immutable_file(const immutable_file&) = delete;
    immutable_file& operator=(const immutable_file&) = delete;
    bool in_place() const { return set_; }

  private:
    bool change(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    fs::path path_;
    bool set_ = false;
};

// The check says what an update would end with: on every state of a
// directory that others share or that the system refuses, CHECK ends with
// the exit code and the last line that UPDATE then ends with, and changes
// nothing on the way.
TEST_F(HostileDirectory, CheckEndsAsTheUpdateDoesInEveryState) {
    if (needs_root()) GTEST_SKIP() << "needs root for the other user and the mounts";
    const release_set& set = shared_release_set();
    // Held while a case runs; made by setup, released after both runs.
    struct held {
        std::optional<read_only_bind> bind;
        std::optional<immutable_file> immutable;
        base::file lock;
        bool in_place = true;  // the state could be made here
    };
    struct state_case {
        const char* name;
        std::function<void(hostile_dir&, held&)> make;
        bool as_other_user;
        std::optional<rlim_t> file_size;
        int code;
        std::string reason = {};  // the system's reason, told by both
    };
    const auto own_product = [](hostile_dir& d) {
        if (::chown((d.dir / product_name).c_str(), nobody_id, nobody_id) != 0)
            ADD_FAILURE() << "cannot give ZOLT.EXE to the other user";
    };
    const state_case kCases[] = {
        {"a directory as it should be",
         [](hostile_dir&, held&) {},
         false,
         {},
         package::exit_success},
        {"a directory the user cannot write",
         [](hostile_dir&, held&) {},
         true,
         {},
         package::exit_patch_failed,
         std::strerror(EACCES)},
        {"a read-only bind mount of the directory",
         [](hostile_dir& d, held& h) { h.in_place = h.bind.emplace(d.dir).in_place(); },
         false,
         {},
         package::exit_patch_failed,
         std::strerror(EROFS)},
        {"a read-only bind mount on ZOLT.EXE",
         [](hostile_dir& d, held& h) {
             h.in_place = h.bind.emplace(d.dir / product_name).in_place();
         },
         false,
         {},
         package::exit_cannot_replace},
        {"a sticky directory where ZOLT.EXE is another user's",
         [](hostile_dir& d, held&) { ::chmod(d.dir.c_str(), 01777); },
         true,
         {},
         package::exit_cannot_replace},
        {"another user's stale ZOLT.$$2 in a sticky directory",
         [&](hostile_dir& d, held&) {
             ::chmod(d.dir.c_str(), 01777);
             own_product(d);
             write_file(d.dir / "ZOLT.$$2", bytes(10, 's'));
         },
         true,
         {},
         package::exit_cannot_extract},
        {"ZOLT.EXE a link to ZOLT.$$1",
         [](hostile_dir& d, held&) {
             fs::rename(d.dir / product_name, d.dir / "ZOLT.$$1");
             fs::create_symlink("ZOLT.$$1", d.dir / product_name);
         },
         false,
         {},
         package::exit_cannot_replace},
        {"ZOLT.$$1 a directory",
         [](hostile_dir& d, held&) { fs::create_directory(d.dir / "ZOLT.$$1"); },
         false,
         {},
         package::exit_patch_failed},
        {"ZOLT.$$2 a directory",
         [](hostile_dir& d, held&) { fs::create_directory(d.dir / "ZOLT.$$2"); },
         false,
         {},
         package::exit_cannot_extract},
        {"ZOLT.$$3 a directory",
         [](hostile_dir& d, held&) { fs::create_directory(d.dir / "ZOLT.$$3"); },
         false,
         {},
         package::exit_patch_failed},
        {"the backup name a directory",
         [](hostile_dir& d, held&) { fs::create_directory(d.dir / backup_file_name); },
         false,
         {},
         package::exit_cannot_replace},
        {"an immutable backup",
         [](hostile_dir& d, held& h) {
             write_file(d.dir / backup_file_name, bytes(10, 'b'));
             h.in_place = h.immutable.emplace(d.dir / backup_file_name).in_place();
         },
         false,
         {},
         package::exit_cannot_replace},
        {"another update holding the directory",
         [](hostile_dir& d, held& h) {
             h.in_place = base::lock_directory((d.dir / app::directory_lock_file).c_str(),
                                               h.lock) == base::lock_result::locked;
         },
         false,
         {},
         package::exit_another_update},
        {"a file size limit below ZOLT.EXE's size", [](hostile_dir&, held&) {}, false,
         set.files.old_file.size() / 2, package::exit_patch_failed},
    };
    for (const state_case& c : kCases) {
        SCOPED_TRACE(c.name);
        hostile_dir d;
        held h;
        c.make(d, h);
        if (!h.in_place) {
            std::cout << "[ hostile directory ] not made here: " << c.name << "\n";
            continue;
        }
        child_options options;
        if (c.as_other_user) options.as_user = nobody_id;
        options.file_size = c.file_size;
        options.arguments = {"CHECK"};
        const std::string before = listing(d.dir);
        const process_result check = run_updater(d.dir, options);
        EXPECT_EQ(listing(d.dir), before) << "the check changed the directory";
        options.arguments = {"UPDATE"};
        const process_result update = run_updater(d.dir, options);
        EXPECT_EQ(update.exit_code, c.code) << update.output;
        EXPECT_EQ(check.exit_code, update.exit_code) << check.output << update.output;
        if (update.exit_code != package::exit_success) {
            EXPECT_EQ(last_line(check.output), last_line(update.output)) << check.output;
        }
        for (const process_result* run : {&check, &update})
            EXPECT_NE(run->output.find(c.reason), std::string::npos) << c.reason << run->output;
        base::release_directory_lock((d.dir / app::directory_lock_file).c_str(), h.lock);
        count("check and update: " + std::string(c.name), d.check());
    }
}

// Races met at the exact system call: the updater, run by root, is stopped
// there under the tracer while another user acts in the directory, then goes
// on. Each row stops at a call just after a check the updater could have
// made by name, or just before it uses a name.

// The stop at the entry of one of calls whose descriptor argument is open on
// the working file named file.
stop_hook at_call_on(std::set<long> calls, const std::string& file) {
    return [calls, file](pid_t pid, const __ptrace_syscall_info& call) {
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || !calls.count(long(call.entry.nr))) return false;
        const int fd_argument = call.entry.nr == SYS_mmap ? 4 : 0;
        const std::string path =
            descriptor_path(pid, static_cast<long>(call.entry.args[fd_argument]));
        return path.size() >= file.size() + 1 &&
               path.compare(path.size() - file.size() - 1, std::string::npos, "/" + file) == 0;
    };
}

// The stop at the entry of the rename of from (to anything); with
// any_name_from, of any name that begins so.
stop_hook at_rename_of(const std::string& from, bool any_name_from = false) {
    return [from, any_name_from](pid_t pid, const __ptrace_syscall_info& call) {
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
        int name_argument = -1;
        if (call.entry.nr == SYS_rename) name_argument = 0;
        if (call.entry.nr == SYS_renameat || call.entry.nr == SYS_renameat2) name_argument = 1;
        if (name_argument < 0) return false;
        const std::string name = traced_string(pid, call.entry.args[name_argument]);
        return any_name_from ? name.rfind(from, 0) == 0 : name == from;
    };
}

// The stop at the entry of the first open of name.
stop_hook at_open_of(const std::string& name) {
    return [name](pid_t pid, const __ptrace_syscall_info& call) {
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
        int name_argument = -1;
        if (call.entry.nr == SYS_open) name_argument = 0;
        if (call.entry.nr == SYS_openat) name_argument = 1;
        return name_argument >= 0 && traced_string(pid, call.entry.args[name_argument]) == name;
    };
}

// The stop at the entry of the first hard link the updater makes.
stop_hook at_first_link() {
    return [](pid_t, const __ptrace_syscall_info& call) {
        return call.op == PTRACE_SYSCALL_INFO_ENTRY &&
               (call.entry.nr == SYS_linkat || call.entry.nr == SYS_link);
    };
}

// Runs action as the other user in dir and waits for it.
void as_other_user(const fs::path& dir, const std::function<void()>& action) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
            ::_exit(1);
        action();
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
}

// The other user's program, setuid as programs of theirs may be, and a
// difference file that builds it from the old release.
struct attacker_files {
    bytes program = pattern_bytes(shared_release_set().files.new_file.size(), 66);
    bytes diff;
    attacker_files() {
        temp_dir work(false);
        write_file(work / "old", shared_release_set().files.old_file);
        write_file(work / "evil", program);
        (void)run_program(work.path(), program_path("updpack").string(),
                          {"diff", "-q", "old", "evil", "evil.mdf"});
        diff = read_whole(work / "evil.mdf");
    }
};
const attacker_files& attacker_set() {
    static const attacker_files files;
    return files;
}

// The other user puts a file of theirs in the name's place in one rename.
void swap_in(const std::string& name, const bytes& content) {
    const std::string staged = ".staged";
    write_file(staged, content);
    (void)::chmod(staged.c_str(), 04755);
    (void)::rename(staged.c_str(), name.c_str());
}

// The other user moves the name away and writes a file of theirs there.
void move_away_and_write(const std::string& name, const bytes& content) {
    (void)::rename(name.c_str(), (name + ".moved").c_str());
    write_file(name, content);
    (void)::chmod(name.c_str(), 04755);
}

// The other user renames a link to target over the name.
void link_over(const std::string& name, const fs::path& target) {
    (void)::unlink(".staged");
    if (::symlink(target.c_str(), ".staged") == 0) (void)::rename(".staged", name.c_str());
}

struct race_tally {
    int attempts = 0;
    int hit = 0;  // the updater was stopped at the call and the other user acted
    std::map<int, int> exit_codes;
    int outside_changed = 0;
    int attackers_bytes_installed = 0;
    int old_release_lost = 0;
    int foreign_setuid = 0;
};
std::map<std::string, race_tally> race_tallies;

// A file with the setuid bit that the run may have given it: owned by root
// and holding neither release (the old one was setuid root before the run).
int setuid_files_not_ours(const fs::path& dir) {
    const release_set& set = shared_release_set();
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if ((st.st_mode & S_ISUID) == 0 || st.st_uid != 0) continue;
        if (!file_is(entry.path(), set.files.old_file) &&
            !file_is(entry.path(), set.files.new_file))
            ++count;
    }
    return count;
}

TEST_F(HostileDirectory, RacesAtTheExactCallInstallNothingOfTheOtherUser) {
    if (needs_root()) GTEST_SKIP() << "needs root for the other user";
    const release_set& set = shared_release_set();
    const attacker_files& evil = attacker_set();
    ASSERT_FALSE(evil.diff.empty());
    struct race_case {
        const char* name;
        std::function<stop_hook()> stop;
        std::function<void(const hostile_dir&)> act;  // as the other user, in the directory
        int code_open;       // exit code in a directory without the sticky bit
        int code_sticky;     // with it: the other user cannot rename over root's names
        bytes package = {};  // UPDZOLT.EXE when not the usual one
    };
    const bytes mix_package =
        package_file(updater_program_image(), {set.files.mix_difference_row()});
    const race_case kCases[] = {
        {"ZOLT.$$3 swapped for another program at the sync of step 5",
         [] {
             return at_call_on({SYS_fsync, SYS_fdatasync}, "ZOLT.$$3");
         },
         [&](const hostile_dir&) { swap_in("ZOLT.$$3", evil.program); },
         package::exit_cannot_replace, package::exit_success},
        {"ZOLT.$$3 swapped for another program at its rename",
         [] { return at_rename_of("ZOLT.$$3"); },
         [&](const hostile_dir&) { swap_in("ZOLT.$$3", evil.program); },
         package::exit_cannot_replace, package::exit_success},
        {"ZOLT.$$3 moved away and another file written there mid-patch",
         [] { return at_call_on({SYS_write}, "ZOLT.$$3"); },
         [&](const hostile_dir&) { move_away_and_write("ZOLT.$$3", evil.program); },
         package::exit_cannot_replace, package::exit_success},
        {"ZOLT.$$2 swapped for a difference file of another program before validation",
         [] {
             return at_call_on({SYS_pread64, SYS_read}, "ZOLT.$$2");
         },
         [&](const hostile_dir&) { swap_in("ZOLT.$$2", evil.diff); }, package::exit_success,
         package::exit_success},
        {"ZOLT.$$1 swapped for another file before the patch reads it",
         [] {
             return at_call_on({SYS_pread64, SYS_read, SYS_mmap}, "ZOLT.$$1");
         },
         [&](const hostile_dir&) { swap_in("ZOLT.$$1", evil.program); }, package::exit_success,
         package::exit_success},
        {"the backup's temporary name swapped for another program at its rename",
         [] { return at_rename_of("./.updz-", true); },
         [](const hostile_dir&) {
             for (const auto& entry : fs::directory_iterator("."))
                 if (entry.path().filename().string().rfind(".updz-", 0) == 0)
                     swap_in(entry.path().filename().string(), attacker_set().program);
         },
         package::exit_cannot_replace, package::exit_success},
        {"ZOLT.$$1 swapped for another file before a row of mix differences is rebuilt from it",
         [] { return at_open_of("ZOLT.$$2"); },
         [&](const hostile_dir&) { swap_in("ZOLT.$$1", evil.program); }, package::exit_success,
         package::exit_success, mix_package},
        {"ZOLT.EXE replaced by a link to a root-only file at the sync of step 5",
         [] {
             return at_call_on({SYS_fsync, SYS_fdatasync}, "ZOLT.$$3");
         },
         [](const hostile_dir& d) { link_over(product_name, d.victim); },
         package::exit_cannot_replace, package::exit_success},
        {"ZOLT.EXE replaced by a link to a root-only file at the backup link",
         [] { return at_first_link(); },
         [](const hostile_dir& d) { link_over(product_name, d.victim); },
         package::exit_cannot_replace, package::exit_success},
    };
    constexpr int attempts = 3;
    for (const race_case& c : kCases) {
        for (const bool sticky : {false, true}) {
            const std::string row =
                std::string(c.name) + (sticky ? ", sticky directory" : ", shared directory");
            race_tally& t = race_tallies[row];
            for (int attempt = 0; attempt < attempts; ++attempt) {
                SCOPED_TRACE(row + ", attempt " + std::to_string(attempt));
                hostile_dir d;
                if (!c.package.empty()) write_file(d.dir / updater_name, c.package);
                ::chmod(d.dir.c_str(), sticky ? 01777 : 0777);
                // A root-only file elsewhere, and a setuid-root product.
                ::chmod(d.victim.c_str(), 0600);
                ::chmod((d.dir / product_name).c_str(), 04755);
                const stop_hook stop = c.stop();
                const traced_run run = trace_program(
                    d.dir, (d.dir / updater_name).string(), {"UPDATE"}, d.root / "output.txt", 0,
                    false, {}, [&](pid_t pid, const __ptrace_syscall_info& call) {
                        if (!stop(pid, call)) return false;
                        as_other_user(d.dir, [&] { c.act(d); });
                        return true;
                    });
                ::chmod(d.victim.c_str(), 0644);  // as check() expects it
                const outcome o = d.check();
                const bool backup_is_old = file_is(d.dir / backup_file_name, set.files.old_file);
                const bool evil_installed = file_is(d.dir / product_name, evil.program);
                const int stray_setuid = setuid_files_not_ours(d.dir);
                ++t.attempts;
                t.hit += run.hook_done;
                ++t.exit_codes[run.exit_code];
                t.outside_changed += o.outside_changed;
                t.attackers_bytes_installed += evil_installed;
                // The old release counts as kept where the backup holds it.
                t.old_release_lost += o.old_release_lost && !backup_is_old;
                t.foreign_setuid += stray_setuid;

                EXPECT_TRUE(run.started);
                EXPECT_TRUE(run.hook_done) << "the run never reached the call";
                EXPECT_EQ(run.exit_code, sticky ? c.code_sticky : c.code_open)
                    << read_whole(d.root / "output.txt").size();
                EXPECT_FALSE(o.outside_changed);
                EXPECT_FALSE(evil_installed);
                EXPECT_FALSE(o.old_release_lost && !backup_is_old);
                EXPECT_EQ(stray_setuid, 0);
                if (run.exit_code == package::exit_success) {
                    EXPECT_TRUE(file_is(d.dir / product_name, set.files.new_file));
                    EXPECT_TRUE(backup_is_old);
                }
            }
        }
    }
    std::cout << "[ races ] row: attempts, hit, exit codes, files changed outside, other user's "
                 "bytes installed, old release lost, setuid on a file not written by the run\n";
    for (const auto& [name, t] : race_tallies) {
        std::string codes;
        for (const auto& [code, n] : t.exit_codes)
            codes.append(codes.empty() ? "" : " ")
                .append(std::to_string(n))
                .append("x")
                .append(std::to_string(code));
        std::cout << "  " << name << ": " << t.attempts << ", " << t.hit << ", " << codes << ", "
                  << t.outside_changed << ", " << t.attackers_bytes_installed << ", "
                  << t.old_release_lost << ", " << t.foreign_setuid << "\n";
    }
}

// Working copies are owner-only while the run makes them.
TEST_F(HostileDirectory, WorkingFilesAreCreatedOwnerOnly) {
    hostile_dir d;
    write_file(d.dir / "ZOLT.$$1", bytes(3, 's'));
    ::chmod((d.dir / "ZOLT.$$1").c_str(), 0666);
    base::file created = base::create_exclusive((d.dir / "ZOLT.$$1").c_str());
    ASSERT_TRUE(created);
    EXPECT_EQ(created.info()->permissions, 0600u);
}

}  // namespace
}  // namespace updzolt::testing
