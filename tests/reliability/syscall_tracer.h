// Runs a program under ptrace, stopping it at every system call entry and
// exit, so that a test can kill it with SIGKILL at an exact point of its
// run. The updater is linked statically, so interposing a library cannot
// reach its calls; the tracer sees them all.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updzolt::testing {

// One stop of the traced program: the call's number and whether it is about
// to be made (entry) or has been made (exit).
struct syscall_stop {
    long number = -1;
    bool entry = true;
};

// Called at every syscall stop while the program is stopped there, with its
// process and the call; returns true once it has done what it waits for, and
// is not called again. So a test can act at an exact point of a run, or,
// with kill_when_hook_done, have the program killed there.
using stop_hook = std::function<bool(pid_t pid, const __ptrace_syscall_info& call)>;

struct traced_run {
    bool started = false;           // the tracer could trace the program at all
    bool hook_done = false;         // the stop hook returned true
    bool killed = false;            // killed at kill_at or where the hook asked
    int exit_code = -1;             // when it ended by itself
    long stops = 0;                 // syscall stops seen
    syscall_stop killed_at;         // the stop at which it was killed
    std::vector<syscall_stop> log;  // every stop, when asked for
    // Stop index (from 1) of each write to standard output and its text,
    // when the log is asked for.
    std::vector<std::pair<long, std::string>> output_writes;
};

// The file-system calls whose places matter for a crash.
inline const char* file_call_name(long number) {
    switch (number) {
#ifdef SYS_open
        case SYS_open:
            return "open";
#endif
        case SYS_openat:
            return "openat";
        case SYS_read:
            return "read";
        case SYS_write:
            return "write";
        case SYS_close:
            return "close";
        case SYS_lseek:
            return "lseek";
        case SYS_fsync:
            return "fsync";
        case SYS_fdatasync:
            return "fdatasync";
#ifdef SYS_unlink
        case SYS_unlink:
            return "unlink";
#endif
        case SYS_unlinkat:
            return "unlinkat";
#ifdef SYS_link
        case SYS_link:
            return "link";
#endif
        case SYS_linkat:
            return "linkat";
#ifdef SYS_rename
        case SYS_rename:
            return "rename";
#endif
        case SYS_renameat:
            return "renameat";
        case SYS_renameat2:
            return "renameat2";
#ifdef SYS_chmod
        case SYS_chmod:
            return "chmod";
#endif
        case SYS_fchmod:
            return "fchmod";
        case SYS_fchmodat:
            return "fchmodat";
        case SYS_utimensat:
            return "utimensat";
        case SYS_ftruncate:
            return "ftruncate";
        case SYS_newfstatat:
            return "newfstatat";
        case SYS_fstat:
            return "fstat";
#ifdef SYS_stat
        case SYS_stat:
            return "stat";
#endif
#ifdef SYS_lstat
        case SYS_lstat:
            return "lstat";
#endif
        default:
            return nullptr;
    }
}

// size bytes of the traced process's memory at address, empty when they
// cannot be read.
inline std::string traced_bytes(pid_t pid, std::uint64_t address, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    iovec local{text.data(), text.size()};
    iovec remote{reinterpret_cast<void*>(address), text.size()};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) < 0 ? std::string() : text;
}

// Runs program with arguments in dir, standard input /dev/null, standard
// output and error into output_file. With kill_at > 0 the program is killed
// with SIGKILL at that syscall stop (counted from 1); with keep_log every
// stop is recorded; with as_user it runs as that user (and group) id; with
// kill_when_hook_done it is killed at the stop where at_stop returns true.
inline traced_run trace_program(const std::filesystem::path& dir, const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::filesystem::path& output_file, long kill_at,
                                bool keep_log = false, std::optional<uid_t> as_user = {},
                                const stop_hook& at_stop = {}, bool kill_when_hook_done = false) {
    traced_run run;
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // LeakSanitizer cannot run in a traced process; a sanitized updater
        // still checks everything else.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") +
                                    (asan != nullptr ? ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (as_user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 || ::setuid(*as_user) != 0))
            ::_exit(123);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
        return run;
    }
    run.started =
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) {
            run.exit_code = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) return run;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
            run.started = false;
            break;
        }
        syscall_stop stop;
        stop.entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
        // An exit stop belongs to the call whose entry came last.
        stop.number = stop.entry ? static_cast<long>(info.entry.nr) : run.killed_at.number;
        ++run.stops;
        if (keep_log) {
            run.log.push_back(stop);
            if (stop.entry && stop.number == SYS_write && info.entry.args[0] == 1) {
                run.output_writes.emplace_back(
                    run.stops, traced_bytes(pid, info.entry.args[1], info.entry.args[2]));
            }
        }
        const bool hook_was_done = run.hook_done;
        if (at_stop && !run.hook_done) run.hook_done = at_stop(pid, info);
        run.killed_at = stop;  // the latest stop; the kill point when it is the last
        const bool hook_asks_kill = kill_when_hook_done && run.hook_done && !hook_was_done;
        if ((kill_at > 0 && run.stops == kill_at) || hook_asks_kill) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.killed = true;
            return run;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
}

// What the traced process's descriptor fd is open on (its path), empty when
// it cannot be told.
inline std::string descriptor_path(pid_t pid, long fd) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

// A text of the traced process's memory up to its NUL (at most 4096 bytes).
inline std::string traced_string(pid_t pid, uint64_t address) {
    std::string text(4096, '\0');
    iovec local{text.data(), text.size()};
    iovec remote{reinterpret_cast<void*>(address), text.size()};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) return {};
    text.resize(static_cast<std::size_t>(got));
    return text.substr(0, text.find('\0'));
}

}  // namespace updzolt::testing
