// The updater killed with SIGKILL at hundreds of points of a real run: the
// product is always there, byte for byte the old release or the new one,
// and a second run always finishes the update, even when a run between was
// killed as well.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "tests/reliability/syscall_tracer.h"
#include "tests/reliability/updater_runs.h"

namespace updzolt::testing {
namespace {

// Where a run stands, from what it has written: before the step list (start
// and identification), in step 1 to 5, or past step 5 (the outcome).
constexpr int phase_count = 7;
const char* const phase_names[phase_count] = {"start-up and identification",
                                              "step 1 backup copy",
                                              "step 2 difference file",
                                              "step 3 validation",
                                              "step 4 patch",
                                              "step 5 replacement",
                                              "outcome"};

constexpr const char* steps_heading = "Steps to be performed";
constexpr const char* step_done = "Done: ";

int phase_of_output(const std::string& output) {
    if (output.find(steps_heading) == std::string::npos) return 0;
    int done = 0;
    for (std::size_t at = output.find(step_done); at != std::string::npos;
         at = output.find(step_done, at + 1))
        ++done;
    return std::min(done + 1, phase_count - 1);
}

std::string read_text(const std::filesystem::path& path) {
    const bytes data = read_whole(path);
    return std::string(data.begin(), data.end());
}

// The phase of every syscall stop of a whole run, from the writes to
// standard output that the tracer saw.
std::vector<int> phases_of_stops(const traced_run& run) {
    std::vector<int> phases(static_cast<std::size_t>(run.stops) + 1, 0);
    std::string output;
    std::size_t next_write = 0;
    for (long stop = 1; stop <= run.stops; ++stop) {
        // A write's text counts from its exit stop on, when it has been made.
        while (next_write < run.output_writes.size() &&
               run.output_writes[next_write].first < stop) {
            output += run.output_writes[next_write].second;
            ++next_write;
        }
        phases[static_cast<std::size_t>(stop)] = phase_of_output(output);
    }
    return phases;
}

// The call's family ("rename" for rename, renameat and renameat2), before or after.
std::string stop_name(const syscall_stop& stop) {
    const char* name = file_call_name(stop.number);
    std::string family = name != nullptr ? name : "syscall " + std::to_string(stop.number);
    for (const char* base : {"rename", "unlink", "link", "open", "chmod"}) {
        if (family.rfind(base, 0) == 0) {
            family = base;
            break;
        }
    }
    return family + (stop.entry ? " (before)" : " (after)");
}

// A stop as it can be found again in another run of the same update. The
// ordinal of a stop in the whole run cannot: the sanitizer run time and the
// allocator map and unmap memory when they need it, so two runs differ in
// the number of calls between the program's own. Within a phase the
// program's own calls come in the same order, so a stop is named by its
// phase, its call, before or after, whether it writes to the console, and
// how many stops of that kind the phase had up to it.
struct stop_key {
    int phase = 0;
    long number = -1;
    bool entry = true;
    bool console = false;
    long ordinal = 0;
    auto operator<=>(const stop_key&) const = default;
};

std::string key_text(const stop_key& key) {
    return "the " + std::to_string(key.ordinal) + ". stop of " +
           stop_name(syscall_stop{key.number, key.entry}) + (key.console ? " to the console" : "") +
           " in " + phase_names[key.phase];
}

// Names every stop of a traced run as it comes, following the run's phase
// from what it writes to the console.
class stop_namer {
  public:
    stop_key name(pid_t pid, const __ptrace_syscall_info& call) {
        const bool entry = call.op == PTRACE_SYSCALL_INFO_ENTRY;
        if (entry) {
            number_ = static_cast<long>(call.entry.nr);
            console_ = number_ == SYS_write && (call.entry.args[0] == 1 || call.entry.args[0] == 2);
            writing_ = console_ ? traced_bytes(pid, call.entry.args[1], call.entry.args[2]) : "";
        } else {
            output_ += writing_;  // a write's text counts from its exit stop on
            writing_.clear();
        }
        const int phase = phase_of_output(output_);
        if (phase != phase_) {
            seen_.clear();
            phase_ = phase;
        }
        const long ordinal = ++seen_[{number_, entry, console_}];
        return stop_key{phase, number_, entry, console_, ordinal};
    }

  private:
    long number_ = -1;
    bool console_ = false;
    std::string writing_;
    std::string output_;
    int phase_ = 0;
    std::map<std::tuple<long, bool, bool>, long> seen_;
};

// Kill points: evenly spread over the run, a few more inside every
// phase (short ones would fall between the even points), and every stop of
// a file-system call in step 5, before and after the call.
std::vector<long> kill_points(const traced_run& run, const std::vector<int>& phases,
                              long spread_count) {
    // The even spread starts at the program's first line of output: what the
    // C and sanitizer run times do before main touches no file of ours.
    const long first = run.output_writes.empty() ? 1 : run.output_writes.front().first;
    std::set<long> points;
    for (long i = 0; i < spread_count; ++i)
        points.insert(first + i * (run.stops - first) / (spread_count - 1));
    for (int phase = 0; phase < phase_count; ++phase) {
        std::vector<long> in_phase;
        for (long stop = 1; stop <= run.stops; ++stop)
            if (phases[static_cast<std::size_t>(stop)] == phase) in_phase.push_back(stop);
        constexpr std::size_t per_phase = 6;
        for (std::size_t k = 0; k < per_phase && !in_phase.empty(); ++k)
            points.insert(in_phase[k * (in_phase.size() - 1) / (per_phase - 1)]);
    }
    for (long stop = 1; stop <= run.stops; ++stop) {
        const syscall_stop& s = run.log[static_cast<std::size_t>(stop - 1)];
        if (phases[static_cast<std::size_t>(stop)] == 5 && file_call_name(s.number) != nullptr)
            points.insert(stop);
    }
    return {points.begin(), points.end()};
}

// The releases of a run: the fixture's, or, when UPDZ_CRASH_RELEASES names
// the output directory of demo/build-package, the demo's ZOLT 1.12b and 1.13
// with their UPDZOLT.EXE (for runs by hand on the full package).
struct crash_releases {
    bytes old_file;
    bytes new_file;
    bytes package;
};

const crash_releases& releases_to_crash() {
    static const crash_releases made = [] {
        const char* demo = std::getenv("UPDZ_CRASH_RELEASES");
        if (demo == nullptr || *demo == '\0') {
            const release_set& set = shared_release_set();
            return crash_releases{set.files.old_file, set.files.new_file, set.package};
        }
        const std::filesystem::path dir(demo);
        return crash_releases{read_whole(dir / "releases" / "ZOLT-1.12b.EXE"),
                              read_whole(dir / "releases" / "ZOLT-1.13.EXE"),
                              read_whole(dir / updater_name)};
    }();
    return made;
}

// How step 5 keeps the old file: by a hard link, or, where the file system
// refuses the link (here: ZOLT.EXE belongs to another user, which the
// kernel's protected_hardlinks rule makes unlinkable), by a synced copy.
struct crash_variant {
    const char* name;
    bool as_other_user;
};

void PrintTo(const crash_variant& variant, std::ostream* out) {
    *out << variant.name;
}

class CrashAtAnyPoint : public ::testing::TestWithParam<crash_variant> {
  protected:
    const crash_releases& set = releases_to_crash();

    std::optional<uid_t> user() const {
        return GetParam().as_other_user ? std::optional<uid_t>(nobody_id) : std::nullopt;
    }

    // A directory as a user has it; every other point also has a stale file
    // under the backup name, which the update must replace.
    void prepare(const temp_dir& dir, long point) const {
        lay_out(dir.path(), set.old_file, set.package);
        if (point % 2 == 1) write_file(dir / backup_file_name, pattern_bytes(300, 5));
        if (GetParam().as_other_user) ::chmod(dir.path().c_str(), 0777);
    }
};

// A break key that comes at the first file the program touches, before it
// has opened anything of its own, has no effect: the run goes on to its end.
TEST(BreakKeysAtTheStart, HaveNoEffectFromTheFirstFileCall) {
#ifndef UPDZ_STATIC_UPDATER
    GTEST_SKIP() << "a dynamically linked updater: its loader opens files before the program runs";
#endif
    for (const int signal_number : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signal_number));
        const temp_dir dir(false), logs(false);
        const release_set& set = shared_release_set();
        lay_out(dir.path(), set.files.old_file, set.package);
        const traced_run run = trace_program(
            dir.path(), std::string("./") + updater_name, {"UPDATE"}, logs / "out.txt", 0, false,
            {}, [&](pid_t pid, const __ptrace_syscall_info& call) {
                if (call.op != PTRACE_SYSCALL_INFO_ENTRY ||
                    file_call_name(static_cast<long>(call.entry.nr)) == nullptr)
                    return false;
                ::kill(pid, signal_number);
                return true;
            });
        if (!run.started) GTEST_SKIP() << "ptrace is not available here";
        EXPECT_TRUE(run.hook_done);
        EXPECT_EQ(run.exit_code, package::exit_success) << read_text(logs / "out.txt");
        EXPECT_TRUE(file_is(dir / product_name, set.files.new_file));
    }
}

TEST_P(CrashAtAnyPoint, ProductSurvivesAndASecondRunFinishes) {
    if (GetParam().as_other_user && !running_as_root())
        GTEST_SKIP() << "needs root to run the updater as another user";
    const std::string program = std::string("./") + updater_name;
    child_options second_options;
    second_options.as_user = user();
    const temp_dir logs(false);

    // A whole run first, to learn its system calls and where each phase lies.
    traced_run whole;
    std::vector<stop_key> whole_keys;
    {
        const temp_dir dir(false);
        prepare(dir, 0);
        stop_namer namer;
        whole = trace_program(dir.path(), program, {"UPDATE"}, logs / "whole.txt", 0, true, user(),
                              [&](pid_t pid, const __ptrace_syscall_info& call) {
                                  whole_keys.push_back(namer.name(pid, call));
                                  return false;
                              });
        if (!whole.started) GTEST_SKIP() << "ptrace is not available here";
        ASSERT_EQ(whole.exit_code, package::exit_success) << read_text(logs / "whole.txt");
        ASSERT_TRUE(file_is(dir / product_name, set.new_file));
    }
    const std::vector<int> phases = phases_of_stops(whole);
    const std::vector<long> points = kill_points(whole, phases, 220);
    ASSERT_GE(points.size(), 200u);

    std::map<int, int> tried_per_phase;
    std::map<int, int> survived_per_phase;
    std::map<std::string, int> step5_calls;
    int survived = 0;
    int double_kills = 0;
    int not_reached = 0;
    std::vector<std::string> moved;  // stops found at another number than in the whole run
    for (const long point : points) {
        const stop_key target = whole_keys[static_cast<std::size_t>(point - 1)];
        SCOPED_TRACE("killed at " + key_text(target) + ", syscall stop " + std::to_string(point) +
                     " of " + std::to_string(whole.stops) + " in the whole run");
        const temp_dir dir(false);
        prepare(dir, point);
        stop_namer namer;
        const traced_run first = trace_program(
            dir.path(), program, {"UPDATE"}, logs / "first.txt", 0, false, user(),
            [&](pid_t pid, const __ptrace_syscall_info& call) {
                return namer.name(pid, call) == target;
            },
            true);
        if (!first.killed) ++not_reached;
        if (first.killed && first.stops != point)
            moved.push_back(key_text(target) + ": stop " + std::to_string(point) +
                            " in the whole run, " + std::to_string(first.stops) + " here");
        // The program's own file operations in step 5 come in every run.
        EXPECT_TRUE(first.killed || target.phase != 5 || file_call_name(target.number) == nullptr)
            << "no such stop in this run";
        const int phase = phase_of_output(read_text(logs / "first.txt"));
        ++tried_per_phase[phase];
        if (phase == 5 && first.killed) ++step5_calls[stop_name(first.killed_at)];

        bool was_old = file_is(dir / product_name, set.old_file);
        bool was_new = file_is(dir / product_name, set.new_file);
        EXPECT_TRUE(was_old || was_new) << "ZOLT.EXE is neither release in " << phase_names[phase]
                                        << " at " << stop_name(first.killed_at);
        if (!first.killed) {
            EXPECT_EQ(first.exit_code, package::exit_success);
        }
        // Every third time the run that recovers is killed too, at another point.
        if (point % 3 == 0) {
            const long again = std::max(1L, whole.stops - point);
            (void)trace_program(dir.path(), program, {"UPDATE"}, logs / "again.txt", again, false,
                                user());
            ++double_kills;
            was_old = file_is(dir / product_name, set.old_file);
            was_new = file_is(dir / product_name, set.new_file);
            EXPECT_TRUE(was_old || was_new)
                << "ZOLT.EXE is neither release after a second kill at " << again;
        }

        const process_result second = run_updater(dir.path(), second_options);
        const int expected = was_new ? package::exit_already_current : package::exit_success;
        EXPECT_EQ(second.exit_code, expected) << second.output;
        const bool finished = file_is(dir / product_name, set.new_file) &&
                              file_is(dir / backup_file_name, set.old_file) &&
                              leftover_working_files(dir.path()).empty();
        EXPECT_TRUE(finished) << "after the last run, in " << phase_names[phase];
        if ((was_old || was_new) && second.exit_code == expected && finished) {
            ++survived;
            ++survived_per_phase[phase];
        }
    }

    std::cout << "[ kill points, " << GetParam().name << " ] survived " << survived << " of "
              << points.size() << " (a whole run makes " << whole.stops << " syscall stops; "
              << double_kills << " of them with the next run killed as well; " << not_reached
              << " not reached, " << moved.size() << " found at another stop number)\n";
    for (const std::string& line : moved) std::cout << "  " << line << "\n";
    for (int phase = 0; phase < phase_count; ++phase)
        std::cout << "  " << phase_names[phase] << ": " << survived_per_phase[phase] << " of "
                  << tried_per_phase[phase] << "\n";
    std::cout << "  step 5 kills by file operation:\n";
    for (const auto& [name, count] : step5_calls)
        std::cout << "    " << name << ": " << count << "\n";

    for (int phase = 0; phase < phase_count; ++phase)
        EXPECT_GT(tried_per_phase[phase], 0) << "no kill point in " << phase_names[phase];
    // Every file operation of step 5 was interrupted both before and after it.
    std::vector<std::string> step5_operations = {"rename", "fsync", "fchmod"};
    step5_operations.push_back(GetParam().as_other_user ? "write" : "link");
    for (const std::string& call : step5_operations) {
        EXPECT_GT(step5_calls[call + " (before)"], 0) << call;
        EXPECT_GT(step5_calls[call + " (after)"], 0) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(StepFive, CrashAtAnyPoint,
                         ::testing::Values(crash_variant{"hard link", false},
                                           crash_variant{"copy", true}),
                         [](const auto& info) {
                             return std::string(info.param.as_other_user ? "Copy" : "HardLink");
                         });

}  // namespace
}  // namespace updzolt::testing
