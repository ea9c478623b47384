// Runs the real updater binary as a child process in a directory, without a
// terminal: standard input at its end, standard output captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace updzolt::testing {

// The build's programs: by default the native ones in UPDZ_BIN_DIR. For
// another system's build (Windows), UPDZ_PROGRAM_SUFFIX is their suffix
// (".exe") and UPDZ_LAUNCHER the program that runs them (wine).
inline const char* launcher() {
    const char* program = std::getenv("UPDZ_LAUNCHER");
    return program != nullptr && *program != '\0' ? program : nullptr;
}

inline std::filesystem::path program_path(const std::string& name) {
    const char* dir = std::getenv("UPDZ_BIN_DIR");
    const char* suffix = std::getenv("UPDZ_PROGRAM_SUFFIX");
    return std::filesystem::path(dir != nullptr ? dir : "build/bin") /
           (name + (suffix != nullptr ? suffix : ""));
}

inline std::filesystem::path updater_binary() {
    return program_path("updzolt");
}

// The words that start program with the arguments, through the launcher
// when there is one.
inline std::vector<std::string> command_line(const std::string& program,
                                             const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    if (launcher() != nullptr) words.emplace_back(launcher());
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// In a child process: becomes words[0] with the rest as its arguments, or
// ends with 127.
[[noreturn]] inline void exec_words(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

struct process_result {
    int exit_code = -1;  // -1: killed or timed out
    std::string output;  // standard output and standard error
};

// How a child run ended, for callers that report more than the exit code.
struct child_end {
    process_result result;
    bool timed_out = false;  // killed after the timeout
    int signal = 0;          // the signal that ended the child, or 0
    long peak_rss_kib = 0;   // the most memory the child held at once
};

// Runs words (words[0] the program) in dir with standard input at its end
// and standard output and error captured. In the child, prepare() runs after
// the change of directory and before the program starts; a result other than
// 0 ends the child with that code. A run longer than the timeout is killed.
template <typename Prepare>
child_end run_child(const std::filesystem::path& dir, const std::vector<std::string>& words,
                    std::chrono::milliseconds timeout, Prepare prepare) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (const int code = prepare(); code != 0) ::_exit(code);
        exec_words(words);
    }
    ::close(out[1]);
    child_end end;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            end.timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        end.result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    end.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) end.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// Runs program (a path, or a name in dir such as "./UPDZOLT.EXE") with the
// arguments in dir. A run that takes longer than the timeout is killed.
inline process_result run_program(const std::filesystem::path& dir, const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return run_child(dir, command_line(program, arguments), timeout, [] { return 0; }).result;
}

// The last line of a text that is not empty, without the bells that the
// updater writes to standard output around its outcome.
inline std::string last_line(std::string text) {
    std::erase(text, '\a');
    std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace updzolt::testing
