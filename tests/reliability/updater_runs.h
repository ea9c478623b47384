// Shared pieces of the reliability tests: a run directory laid out like a
// user's (the product and UPDZOLT.EXE), and the real updater run as a child
// process without a terminal, optionally as an unprivileged user, under a
// file size limit, and always under a timeout.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/update_run.h"
#include "tests/support/update_fixture.h"
#include "tests/support/updater_process.h"

namespace updzolt::testing {

// The whole file in one read (the byte-wise stream reader is slow in
// sanitized builds, and these tests compare megabytes hundreds of times).
inline bytes read_whole(const std::filesystem::path& path) {
    bytes data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return data;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(file);
    return data;
}

inline constexpr const char* product_name = "ZOLT.EXE";
inline constexpr const char* updater_name = "UPDZOLT.EXE";
inline constexpr const char* backup_file_name = "ZOLT112b.EXE";  // of ZOLT 1.12b
inline const std::vector<std::string> working_file_names = {"ZOLT.$$1", "ZOLT.$$2", "ZOLT.$$3"};

inline const bytes& updater_program_image() {
    static const bytes image = read_whole(updater_binary());
    return image;
}

// The updater's start-up cost is what it is; these runs must not hang.
inline constexpr std::chrono::seconds run_timeout{60};

struct child_options {
    std::optional<uid_t> as_user;     // run with this user and group id (needs root)
    std::optional<rlim_t> file_size;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::vector<std::string> arguments{"UPDATE"};
};

// The unprivileged user that runs the updater where permissions matter.
inline constexpr uid_t nobody_id = 65534;
inline bool running_as_root() {
    return ::geteuid() == 0;
}

// In the child: the file size limit and the user of the options.
inline int limit_child(const child_options& options) {
    if (options.file_size) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*options.file_size, *options.file_size};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 124;
    }
    if (options.as_user) {
        const gid_t group = static_cast<gid_t>(*options.as_user);
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.as_user) != 0)
            return 123;
    }
    return 0;
}

// Runs ./UPDZOLT.EXE in dir with standard input at its end.
inline process_result run_updater(const std::filesystem::path& dir,
                                  const child_options& options = {}) {
    std::vector<std::string> words{std::string("./") + updater_name};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    child_end end = run_child(dir, words, run_timeout, [&] { return limit_child(options); });
    if (end.timed_out) end.result.output += "\n[killed: no end within the timeout]";
    if (end.signal != 0)
        end.result.output += "\n[ended by signal " + std::to_string(end.signal) + "]";
    return end.result;
}

// The fixture's releases (ZOLT 1.12b to 1.13) and their package, made once.
struct release_set {
    releases files;
    bytes package = files.package(updater_program_image());
};

inline const release_set& shared_release_set() {
    static const release_set set;
    return set;
}

// A directory that the unprivileged user may enter and read, with the
// product and the updater in it.
inline void lay_out(const std::filesystem::path& dir, const bytes& product, const bytes& package) {
    ::chmod(dir.c_str(), 0755);
    write_file(dir / product_name, product);
    ::chmod((dir / product_name).c_str(), 0644);
    write_file(dir / updater_name, package);
    ::chmod((dir / updater_name).c_str(), 0755);
}

inline bool file_is(const std::filesystem::path& path, const bytes& content) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    if (std::filesystem::file_size(path, error) != content.size()) return false;
    return read_whole(path) == content;
}

// ZOLT.EXE in dir as a run that ended with status must leave it: the new
// release with the old one kept as its backup after a success, else the old
// release as it was.
inline bool product_as_exit_says(const std::filesystem::path& dir, int status,
                                 const bytes& old_file, const bytes& new_file) {
    if (status == package::exit_success)
        return file_is(dir / product_name, new_file) && file_is(dir / backup_file_name, old_file);
    return file_is(dir / product_name, old_file);
}

// Working files left in dir.
inline std::vector<std::string> leftover_working_files(const std::filesystem::path& dir) {
    std::vector<std::string> left;
    for (const std::string& name : working_file_names) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(dir / name, error)))
            left.push_back(name);
    }
    return left;
}

}  // namespace updzolt::testing
