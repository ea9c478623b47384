// updpack apply DIFF OLD NEW: applies a difference file with the engine.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "patch/engine.h"
#include "patch/files.h"
#include "patch/secret_memory.h"
#include "tools/packer/file_io.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/password.h"

namespace updzolt::updpack {

namespace {

// The help text in cmd_apply spells this name out, so the two must be changed together.
constexpr const char* password_variable = "UPDPACK_PASSWORD";

// A bar on standard error, moved by the engine's progress calls.
class progress_bar {
  public:
    static constexpr int width = 40;

    // Adding 1 keeps the interval above zero for small files and limits the bar to about a hundred
    // steps: 50 blocks give 1, 250 give 3.
    explicit progress_bar(uint32_t block_count)
        : block_count_(block_count), interval_(block_count / 100u + 1u) {}

    uint32_t interval() const { return interval_; }

    // The k-th call comes before block k * interval.
    void tick() {
        // Counted in 64 bits, because the product with 100 can exceed 32. With 250 blocks and an
        // interval of 3, the third call has 6 blocks done and shows 2%.
        uint64_t done = uint64_t{calls_++} * interval_;
        draw(block_count_ == 0 ? 100 : static_cast<int>(done * 100 / block_count_));
    }

    // After a failure the bar stays where it stopped. The line feed comes in either case, so that
    // a message that follows starts on its own line.
    void finish(bool complete) {
        if (complete) draw(100);
        std::fputc('\n', stderr);
    }

  private:
    void draw(int percent) {
        // The percentage must stay within 0 to 100: above that, width - filled would be negative
        // and turn into a huge string length.
        int filled = percent * width / 100;
        // The carriage return goes back to the start of the line, and the constant length makes
        // each bar cover the one before.
        std::fprintf(stderr, "\rapplying [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), percent);
        std::fflush(stderr);
    }

    uint32_t block_count_;
    uint32_t interval_;
    uint32_t calls_ = 0;
};

}  // namespace

int cmd_apply(int argc, char** argv) {
    CLI::App app{
        "Apply an MDF 1.50 difference file to OLD, writing NEW. "
        "The exit code is the engine's result: 0 success, 2 cannot open DIFF, 3 not a valid "
        "difference file, 4 another format version, 6 OLD is not the expected file, 7 cannot "
        "open OLD, 8 cannot create NEW (also: NEW exists and no --force, or is not a regular "
        "file), 9 the NEW built is corrupted, 10 OLD and NEW are the same file, 11 NEW is already "
        "patched, 12 wrong password, 1 out of memory.",
        "updpack apply"};
    app.footer(
        "The password of a protected file is read, in this order, from --password-file,\n"
        "--password or the environment variable UPDPACK_PASSWORD. A password given with\n"
        "--password is visible to other users in the process list: prefer the file or the\n"
        "variable. " +
        std::string(password_gate_help));
    verbosity level = verbosity::normal;
    add_common_options(app, level);
    std::string diff, old_file, new_file, password, password_file;
    bool force = false;
    app.add_option("DIFF", diff, "the difference file")->required();
    app.add_option("OLD", old_file, "the file to be patched")->required();
    app.add_option("NEW", new_file, "the file to write")->required();
    auto* password_option = app.add_option(
        "--password", password, "password of a file that has one (visible in the process list)");
    auto* file_option = app.add_option("--password-file", password_file,
                                       "read the password from the first line of FILE");
    password_option->excludes(file_option);
    app.add_flag("-f,--force", force, "Replace an existing NEW");
    if (int code = parse_command_line(app, argc, argv); code >= 0) return code;

    // same_as is an index into this list, so OLD must stay first: only a clash with it gives the
    // code for the same file. Other refusals, a NEW that is also DIFF among them, give the code
    // for a NEW that cannot be created.
    if (const auto checked = packer::check_output(
            new_file, {{"OLD", old_file}, {"DIFF", diff}, {"--password-file", password_file}},
            force);
        !checked) {
        print_error(checked.failure().message);
        return checked.failure().same_as == 0 ? patch_result::same_file
                                              : patch_result::cannot_create_new;
    }
    // A FIFO or a device is no file to patch: said with its name, before
    // the engine refuses it with its general message.
    for (const auto& [input, code] : {std::pair{&diff, patch_result::cannot_open_diff},
                                      std::pair{&old_file, patch_result::cannot_open_old}}) {
        const auto info = base::path_info(input->c_str());
        // A path without information is passed over here and left to the engine, which has its own
        // result for a file it cannot open.
        if (!info || info->regular) continue;
        print_error(*input + " is not a regular file");
        return code;
    }

    // The guard stands before the password file and the environment are read, so that the return
    // after a failed read comes under it too.
    const wiped_on_exit forget_password(password);
    forget_password_arguments(password_option, argc, argv, password);
    // The environment counts only when neither option was given. The test is on the option, not on
    // the string, so an empty --password still keeps the variable out.
    if (*file_option) {
        if (const base::result<void> read = read_password_file(password_file, password); !read) {
            print_error("cannot read the password: " + read.failure().message);
            return exit_usage;
        }
    } else if (!*password_option) {
        if (const char* env = std::getenv(password_variable)) password = env;
    }

    PatchEngine engine;
    engine.set_password(password.c_str());
    std::optional<progress_bar> bar;
    patch_info info;
    // DIFF is read for its block count only when a bar can be shown. If it is not valid there is
    // no bar, and the engine reports what is wrong.
    if (level != verbosity::quiet && base::stderr_is_terminal() &&
        read_patch_info(diff.c_str(), info) == info_result::valid) {
        bar.emplace(info.block_count);
        // The callback refers to the local bar, which must stay in place until apply_patch has
        // returned.
        engine.set_progress_callback([&bar] { bar->tick(); }, bar->interval());
    } else {
        engine.set_progress_callback(nullptr, 0);
    }
    // Has to come after set_password, and comes before the patching so that this string does not
    // hold the password during a long run.
    wipe_string(password);

    const patch_result::code result =
        engine.apply_patch(diff.c_str(), old_file.c_str(), new_file.c_str());
    // Ends the bar's line before the error message is printed.
    if (bar) bar->finish(result == patch_result::ok);
    if (result != patch_result::ok)
        print_error(patch_result_message(result));
    else if (level == verbosity::verbose)
        std::printf("%s: written from %s and %s\n", new_file.c_str(), old_file.c_str(),
                    diff.c_str());
    // The engine's result is the exit code, with the meanings listed in the help text above.
    return result;
}

}  // namespace updzolt::updpack
