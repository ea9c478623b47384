// The updater on a file system that fills up, and in directories whose files
// it may not write or whose names are taken: every case ends with its exit
// code and message, and ZOLT.EXE is never lost.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "tests/reliability/updater_runs.h"

namespace updzolt::testing {
namespace {

namespace fs = std::filesystem;

// Releases whose working files differ in size, so that a file size limit
// can stop exactly one step: a difference file larger than the product (a
// new release that shares nothing with the old one) and a new file much
// larger than both (the old release twice over).
struct sized_releases {
    bytes old_file;
    bytes new_file;
    bytes package;
    std::size_t diff_size = 0;
};

sized_releases make_sized(bytes new_file) {
    const release_set& base = shared_release_set();
    sized_releases out{base.files.old_file, std::move(new_file), {}, 0};
    const bytes diff = difference(out.old_file, out.new_file);
    out.diff_size = diff.size();
    out.package = package_file(
        updater_program_image(),
        {{"ZOLT 1.12b", "ZOLT 1.13", static_cast<std::uint32_t>(out.old_file.size()), diff}});
    return out;
}

const sized_releases& large_difference() {
    static const sized_releases r = make_sized(release_file("ZOLT 1.13", 31, 3 * release_size));
    return r;
}

const sized_releases& large_new_file() {
    static const sized_releases r = [] {
        const bytes& old = shared_release_set().files.old_file;
        bytes twice = next_release(old, "ZOLT 1.13");
        twice.insert(twice.end(), old.begin(), old.end());
        return make_sized(std::move(twice));
    }();
    return r;
}

struct fault_case {
    const char* name;
    std::function<const sized_releases&()> files;
    std::function<void(const fs::path&)> setup;  // after the usual layout
    child_options options;
    int code;
    std::string message;
    bool needs_root = false;  // the case needs files of another user than the updater's
};

const sized_releases& usual() {
    static const sized_releases r = [] {
        const release_set& s = shared_release_set();
        return sized_releases{s.files.old_file, s.files.new_file, s.package, s.files.diff.size()};
    }();
    return r;
}

void nothing(const fs::path&) {}
child_options limited(rlim_t bytes_per_file) {
    child_options o;
    o.file_size = bytes_per_file;
    return o;
}
child_options as_nobody() {
    child_options o;
    o.as_user = nobody_id;
    return o;
}
void writable_by_all(const fs::path& dir) {
    ::chmod(dir.c_str(), 0777);
}

std::vector<fault_case> fault_cases() {
    const std::string installed = "ZOLT 1.12b";
    const rlim_t product = release_size;
    return {
        {"disk full in the backup copy", usual, nothing, limited(product / 2),
         package::exit_patch_failed, app::engine_failure_text(7)},
        {"disk full in the extraction", large_difference, nothing, limited(2 * product),
         package::exit_cannot_extract, app::cannot_read_package_text},
        {"disk full in the patch", large_new_file, nothing, limited(product + product / 2),
         package::exit_patch_failed, app::engine_failure_text(9)},
        {"directory where nothing can be written", usual,
         [](const fs::path& dir) { ::chmod(dir.c_str(), 0555); }, as_nobody(),
         package::exit_patch_failed, app::engine_failure_text(7)},
        {"directory with the backup name",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / backup_file_name); },
         {},
         package::exit_cannot_replace,
         app::cannot_replace_text},
        {"directory named ZOLT.$$1",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$1"); },
         {},
         package::exit_patch_failed,
         app::engine_failure_text(7)},
        {"directory named ZOLT.$$2",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$2"); },
         {},
         package::exit_cannot_extract,
         app::cannot_read_package_text},
        {"directory named ZOLT.$$3",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$3"); },
         {},
         package::exit_patch_failed,
         app::engine_failure_text(8)},
        {"read-only ZOLT.EXE of another user", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / product_name).c_str(), 0444);
         },
         as_nobody(), package::exit_success, app::success_line("ZOLT 1.13")},
        {"read-only ZOLT.EXE in a directory that cannot be written", usual,
         [](const fs::path& dir) {
             ::chmod((dir / product_name).c_str(), 0444);
             ::chmod(dir.c_str(), 0555);
         },
         as_nobody(), package::exit_patch_failed, app::engine_failure_text(7)},
        {"unreadable ZOLT.EXE", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / product_name).c_str(), 0);
         },
         as_nobody(), package::exit_no_product_file, package::no_product_file_text},
        {"UPDZOLT.EXE that may be run but not read", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / updater_name).c_str(), 0111);
         },
         as_nobody(), package::exit_cannot_open_updater,
         app::lookup_failure_line(package::lookup_result::cannot_open, installed)},
        {"backup name held by a file of another user in a sticky directory", usual,
         [](const fs::path& dir) {
             write_file(dir / backup_file_name, pattern_bytes(100, 2));
             ::chmod(dir.c_str(), 01777);
         },
         as_nobody(), package::exit_cannot_replace, app::cannot_replace_text, true},
    };
}

TEST(FullDiskAndRefusedFiles, EndWithTheirCodeAndKeepTheProduct) {
    int passed = 0;
    int run = 0;
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        // Root passes every permission check, so those cases run as an
        // unprivileged user; any other user is stopped by them already.
        child_options options = c.options;
        if (options.as_user && !running_as_root()) options.as_user.reset();
        if (c.needs_root && !running_as_root()) continue;
        const sized_releases& files = c.files();
        const temp_dir dir(false);
        lay_out(dir.path(), files.old_file, files.package);
        c.setup(dir.path());
        std::vector<fs::path> directories;  // the user's, which the run must leave alone
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.is_directory()) directories.push_back(entry.path());
        const process_result result = run_updater(dir.path(), options);
        // So that the test, whoever runs it, can check and clean up.
        ::chmod(dir.path().c_str(), 0755);
        ::chmod((dir / product_name).c_str(), 0644);
        ++run;
        bool directories_kept = true;
        for (const fs::path& d : directories)
            directories_kept = directories_kept && fs::is_directory(d);
        EXPECT_TRUE(directories_kept) << "a directory of the user was deleted";

        const bool product_ok =
            product_as_exit_says(dir.path(), result.exit_code, files.old_file, files.new_file);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        EXPECT_EQ(last_line(result.output), c.message);
        EXPECT_TRUE(product_ok) << "ZOLT.EXE lost or changed";
        std::vector<std::string> left;
        for (const std::string& name : leftover_working_files(dir.path()))
            if (!fs::is_directory(dir / name)) left.push_back(name);
        EXPECT_TRUE(left.empty()) << "working files left: " << left.size();
        if (result.exit_code == c.code && last_line(result.output) == c.message && product_ok &&
            left.empty() && directories_kept)
            ++passed;
    }
    std::cout << "[ fault cases ] passed " << passed << " of " << run << "\n";
}

// A small tmpfs mounted over a directory for one test (needs root), so that
// the file system really fills up, all files of the run counted together.
class small_file_system {
  public:
    small_file_system(const fs::path& at, std::size_t size) : at_(at) {
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~small_file_system() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;
    bool mounted() const { return mounted_; }

    // Fills the file system up to `free_bytes` left.
    bool leave_free(std::size_t free_bytes) const {
        struct statvfs info {};
        if (::statvfs(at_.c_str(), &info) != 0) return false;
        const std::size_t free_now = info.f_bavail * info.f_bsize;
        if (free_now < free_bytes) return false;
        write_file(at_ / "FILLER", bytes(free_now - free_bytes, 0));
        return ::statvfs(at_.c_str(), &info) == 0 && info.f_bavail * info.f_bsize == free_bytes;
    }

  private:
    fs::path at_;
    bool mounted_ = false;
};

constexpr std::size_t page = 4096;
std::size_t pages_of(std::size_t size) {
    return (size + page - 1) / page * page;
}

// Runs ./UPDZOLT.EXE in dir without arguments, so that it asks before the
// first step, with standard input a pipe: once the question is out,
// `meanwhile` runs (another process filling the disk), then Y is answered.
process_result run_updater_answering(const fs::path& dir, const std::function<void()>& meanwhile) {
    int in[2], out[2];
    if (::pipe(in) != 0) return {};
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        exec_words({std::string("./") + updater_name});
    }
    ::close(in[0]);
    ::close(out[1]);
    process_result result;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + run_timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (!answered && result.output.find("(Y/N)?") != std::string::npos) {
            meanwhile();
            answered = ::write(in[1], "Y", 1) == 1;
            ::close(in[1]);  // the final key wait then ends at the end of input
        }
    }
    if (!answered) ::close(in[1]);
    ::close(out[0]);
    ::kill(pid, SIGKILL);  // when the run is still going after the timeout
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

// Every file of a directory with its content, to tell that a run left it
// exactly as it was.
std::map<std::string, bytes> directory_contents(const fs::path& dir) {
    std::map<std::string, bytes> contents;
    for (const auto& entry : fs::directory_iterator(dir))
        contents[entry.path().filename().string()] = read_whole(entry.path());
    return contents;
}

// When the file system fills up: before the run starts (the run must see it
// before the first step), or while the run waits at its question (as when
// another process fills the disk), so that a step meets the full disk.
enum class filled { before_the_run, during_the_run };

struct disk_case {
    const char* name;
    std::function<const sized_releases&()> files;
    filled when;
    // Bytes left free, from the sizes of the working copy, the difference
    // file and the new file.
    std::function<std::size_t(std::size_t, std::size_t, std::size_t)> free_bytes;
    int code;
    std::string message;  // for exit_no_disk_space: the need and the free bytes are told
    // Run as another user than the owner of ZOLT.EXE, so that the kernel
    // refuses the hard link and step 5 keeps the old file by a copy.
    bool keeps_by_copy = false;
    // A backup of an earlier run is there: it must stay until a new one is whole.
    bool earlier_backup = false;
    // A line of the plain output that tells the cause, where the message cannot.
    std::string cause = {};
};

// What the run counts a file to take: its pages and the pages that would
// index them on a file system of block pointers (one per 1024 pages).
std::size_t with_index(std::size_t size) {
    const std::size_t pages = pages_of(size) / page;
    return (pages + (pages + 1023) / 1024) * page;
}

// The three working files, and a page for the directory's new names.
std::size_t all_three(std::size_t copy, std::size_t diff, std::size_t made) {
    return with_index(copy) + with_index(diff) + with_index(made) + page;
}

std::vector<disk_case> disk_cases() {
    const std::string installed = "ZOLT 1.12b";
    return {
        {"nothing free", usual, filled::before_the_run,
         [](std::size_t, std::size_t, std::size_t) { return std::size_t{0}; },
         package::exit_no_disk_space, ""},
        {"room for the working copy only", usual, filled::before_the_run,
         [](std::size_t copy, std::size_t, std::size_t) { return pages_of(copy); },
         package::exit_no_disk_space, ""},
        {"one block short for a new file larger than the rest", large_new_file,
         filled::before_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t made) {
             return all_three(copy, diff, made) - page;
         },
         package::exit_no_disk_space, ""},
        {"one block short for a large difference file", large_difference, filled::before_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t made) {
             return all_three(copy, diff, made) - page;
         },
         package::exit_no_disk_space, ""},
        // Putting the new file in place takes no room: links and renames.
        {"just enough", usual, filled::before_the_run, all_three, package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"just enough for a new file larger than the rest", large_new_file, filled::before_the_run,
         all_three, package::exit_success, app::success_line("ZOLT 1.13")},
        // A copy does: it fails, and ZOLT.EXE stays as it was.
        {"just enough, old file kept by a copy", usual, filled::before_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t made) {
             return all_three(copy, diff, made) + pages_of(copy / 2);
         },
         package::exit_cannot_replace, app::cannot_replace_text, true},
        {"just enough, old file kept by a copy, a backup of an earlier run there", usual,
         filled::before_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t made) {
             return all_three(copy, diff, made) + pages_of(copy / 2);
         },
         package::exit_cannot_replace, app::cannot_replace_text, true, true},
        // A copy that cannot be made whole ends the run at once.
        {"filled in the backup copy", usual, filled::during_the_run,
         [](std::size_t copy, std::size_t, std::size_t) { return pages_of(copy / 2); },
         package::exit_patch_failed, app::engine_failure_text(7)},
        {"filled in the extraction", large_difference, filled::during_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t) {
             return pages_of(copy) + pages_of(diff / 2);
         },
         package::exit_cannot_extract, app::cannot_read_package_text},
        {"filled in the patch", usual, filled::during_the_run,
         [](std::size_t copy, std::size_t diff, std::size_t made) {
             return pages_of(copy) + pages_of(diff) + pages_of(made / 2);
         },
         package::exit_patch_failed, app::engine_failure_text(9), false, false,
         std::string("ZOLT.$$3 could not be written: ") + std::strerror(ENOSPC)},
    };
}

TEST(FullDiskAndRefusedFiles, SmallFileSystemTooSmallOrFilledInEachStep) {
    int passed = 0;
    int run = 0;
    for (const disk_case& c : disk_cases()) {
        SCOPED_TRACE(c.name);
        const sized_releases& files = c.files();
        const std::size_t diff_size = files.diff_size;
        const std::size_t needed =
            all_three(files.old_file.size(), diff_size, files.new_file.size());
        const std::size_t room = pages_of(files.old_file.size()) + pages_of(files.package.size()) +
                                 needed + pages_of(files.old_file.size()) + 16 * page;
        const temp_dir dir(false);
        const small_file_system disk(dir.path(), room);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        lay_out(dir.path(), files.old_file, files.package);
        const std::size_t free_bytes =
            c.free_bytes(files.old_file.size(), diff_size, files.new_file.size());
        process_result result;
        std::map<std::string, bytes> before;
        const bytes earlier = pattern_bytes(5000, 31);
        if (c.earlier_backup) write_file(dir / backup_file_name, earlier);
        if (c.when == filled::before_the_run) {
            ASSERT_TRUE(disk.leave_free(free_bytes));
            before = directory_contents(dir.path());
            child_options options;
            if (c.keeps_by_copy) {
                options.as_user = nobody_id;
                ::chmod(dir.path().c_str(), 0777);
            }
            result = run_updater(dir.path(), options);
        } else {
            bool filled_up = false;
            result =
                run_updater_answering(dir.path(), [&] { filled_up = disk.leave_free(free_bytes); });
            EXPECT_TRUE(filled_up);
        }
        ++run;
        const std::string message = c.code == package::exit_no_disk_space
                                        ? app::not_enough_space_line(needed, free_bytes)
                                        : c.message;
        const bool product_ok =
            product_as_exit_says(dir.path(), result.exit_code, files.old_file, files.new_file);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        EXPECT_EQ(last_line(result.output), message);
        EXPECT_TRUE(product_ok) << "ZOLT.EXE lost or changed";
        EXPECT_TRUE(leftover_working_files(dir.path()).empty());
        // Ended before the first step: nothing created, nothing changed.
        const bool unchanged =
            c.code != package::exit_no_disk_space || directory_contents(dir.path()) == before;
        EXPECT_TRUE(unchanged) << "the directory was changed";
        const bool earlier_kept = !c.earlier_backup || file_is(dir / backup_file_name, earlier);
        EXPECT_TRUE(earlier_kept) << "the earlier backup was lost";
        const bool cause_told = c.cause.empty() || result.output.find(c.cause) != std::string::npos;
        EXPECT_TRUE(cause_told) << c.cause << "\n" << result.output;
        if (result.exit_code == c.code && last_line(result.output) == message && product_ok &&
            leftover_working_files(dir.path()).empty() && unchanged && earlier_kept && cause_told)
            ++passed;
    }
    std::cout << "[ full tmpfs ] passed " << passed << " of " << run << "\n";
}

}  // namespace
}  // namespace updzolt::testing
