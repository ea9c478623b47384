// updpack lets a password go once it has used it. The run is stopped at its
// exit under ptrace: its command line (what the process list shows) no longer
// holds the password, and, for a password read from a file, no readable and
// writable memory (heap, stack, data) does. A password given on the command
// line also passes through the option parser's own working strings, freed
// without a wipe where updpack cannot reach them; that form is visible to
// other users anyway, and the help says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "patch/crc32.h"
#include "patch/format.h"
#include "tests/support/encoder_test_support.h"
#include "tests/support/null_streams.h"

namespace updzolt::encoder {
namespace {

using testing::bytes;

std::string updpack_path() {
    const char* bin = std::getenv("UPDZ_BIN_DIR");
    return std::string(bin ? bin : ".") + "/updpack";
}

// True when the memory [start, end) of the process holds needle. Read in
// pieces that overlap by the needle's length; pages that cannot be read
// (reserved, never touched) are passed over.
bool holds(pid_t pid, std::uintptr_t start, std::uintptr_t end, const std::string& needle) {
    constexpr std::size_t piece = 1 << 20;
    std::string memory(piece + needle.size(), '\0');
    for (std::uintptr_t at = start; at < end; at += piece) {
        const std::size_t size = std::min<std::uintptr_t>(memory.size(), end - at);
        iovec local{memory.data(), size};
        iovec remote{reinterpret_cast<void*>(at), size};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n > 0 &&
            std::string_view(memory.data(), std::size_t(n)).find(needle) != std::string_view::npos)
            return true;
    }
    return false;
}

// The lines of /proc/PID/maps of the writable regions that hold needle.
std::vector<std::string> places_holding(pid_t pid, const std::string& needle) {
    std::vector<std::string> places;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The sanitizers' shadow memory: terabytes reserved, no program data.
        if (end - start > (std::uintptr_t{1} << 32)) continue;
        if (holds(pid, start, end, needle)) places.push_back(line);
    }
    return places;
}

struct traced_end {
    bool stopped_at_exit = false;
    int exit_code = -1;
    std::vector<std::string> places;  // memory regions that held the secret at the exit
    bool in_command_line = false;     // /proc/PID/cmdline held it at the exit
};

std::string command_line_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Runs updpack with the arguments, stops it as it exits and searches its
// memory for `secret`.
traced_end run_and_search(const std::vector<std::string>& arguments, const std::string& secret) {
    traced_end end;
    const pid_t pid = ::fork();
    if (pid == 0) {
        updzolt::testing::streams_to_null();
        // LeakSanitizer cannot run in a traced process.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") +
                                    (asan != nullptr ? ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        const std::string program = updpack_path();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return end;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    int deliver = 0;
    while (::ptrace(PTRACE_CONT, pid, nullptr, deliver) == 0) {
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            end.stopped_at_exit = true;
            end.places = places_holding(pid, secret);
            end.in_command_line = command_line_of(pid).find(secret) != std::string::npos;
        } else if (WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);
        }
    }
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    return end;
}

TEST(PasswordInMemory, NoCopyLeftAtTheEndOfDiffAndApply) {
    testing::temp_dir dir;
    std::mt19937 rng(5);
    const bytes old_data = testing::code_like_bytes(rng, 20000);
    testing::write_file(dir.file("old"), old_data);
    testing::write_file(dir.file("new"), testing::edited_copy(old_data, rng, 10));
    // Made at run time, so that updpack's image cannot hold it; long, so that
    // a freed copy keeps its end past what the allocator writes over.
    std::string password = "Zq";
    while (password.size() < 60) password += std::to_string(rng());
    const std::string end_of_password = password.substr(password.size() - 32);
    testing::write_file(dir.file("password"), bytes(password.begin(), password.end()));
    const std::string diff = dir.file("d.mdf");
    struct password_case {
        const char* name;
        std::vector<std::string> arguments;
        bool memory_searched;
    };
    const password_case cases[] = {
        {"diff, password file",
         {"diff", "-f", "--password-file", dir.file("password"), dir.file("old"), dir.file("new"),
          diff},
         true},
        {"diff, command line",
         {"diff", "-f", "--password", password, dir.file("old"), dir.file("new"), diff},
         false},
        {"diff, command line with =",
         {"diff", "-f", "--password=" + password, dir.file("old"), dir.file("new"), diff},
         false},
        {"apply, password file",
         {"apply", "--password-file", dir.file("password"), diff, dir.file("old"),
          dir.file("rebuilt1")},
         true},
        {"apply, command line",
         {"apply", "--password", password, diff, dir.file("old"), dir.file("rebuilt2")},
         false},
    };
    for (const password_case& c : cases) {
        SCOPED_TRACE(c.name);
        const traced_end end = run_and_search(c.arguments, end_of_password);
        if (!end.stopped_at_exit) GTEST_SKIP() << "cannot trace a process here";
        EXPECT_EQ(end.exit_code, 0);
        std::string regions;
        for (const std::string& place : end.places) regions += "\n  " + place;
        EXPECT_FALSE(end.in_command_line);
        if (c.memory_searched) {
            EXPECT_TRUE(end.places.empty()) << "the password is still in" << regions;
        }
        EXPECT_EQ(patch::parse_patch_header(testing::read_file(diff)).password_crc,
                  patch::string_crc(password.c_str()));
    }
}

}  // namespace
}  // namespace updzolt::encoder
