// updpack apply DIFF OLD NEW: applies a difference file with the engine.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/output_file.h"
#include "patch/apply.h"
#include "patch/engine.h"
#include "patch/files.h"
#include "patch/format.h"
#include "patch/secret_memory.h"
#include "tools/packer/file_io.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/password.h"

namespace updzolt::updpack::internal {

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

// The header of the difference file, read as the engine reads it: zeros
// past the end of a short file.
patch::patch_header read_header(base::file& diff) {
    std::array<uint8_t, patch::header_size> bytes{};
    const std::size_t got = diff.read_at(0, bytes);
    return patch::parse_patch_header(std::span(bytes.data(), got));
}

// The engine's checks that come before it looks at NEW, then whether NEW is
// already the patched file (11); header receives the difference file's
// header. NEW is built under another name, where the engine cannot see the
// existing one: this keeps its answer and its order. Standard output ("-")
// has no NEW to compare.
patch::patch_result::code check_before_new(const std::string& diff, const std::string& new_file,
                                           const std::string& password,
                                           patch::patch_header& header) {
    auto opened = base::open_regular(diff.c_str());
    if (!opened) return patch::patch_result::cannot_open_diff;
    base::file& file = *opened;
    header = read_header(file);
    if (const auto checked = patch::check_patch_header(header, file.size());
        checked != patch::patch_result::ok)
        return checked;
    if (header.password_crc != 0 && !patch::password_matches(header, password.c_str()))
        return patch::patch_result::wrong_password;
    if (new_file != "-" && base::path_info(new_file.c_str()) &&
        patch::file_crc(new_file.c_str()) == header.new_crc)
        return patch::patch_result::already_patched;
    return patch::patch_result::ok;
}

// The engine closes the NEW it built: it is opened again by its name, and
// taken only when that name still leads to a file of this user's alone that
// holds what the difference file describes.
base::result<base::file> reopen_built(const std::string& temporary, uint32_t expected) {
    auto built = base::open_regular_no_follow(temporary.c_str(), true);
    const auto info = built ? built->info() : std::nullopt;
    if (!info || !base::owned_by_this_process(*info) || info->links != 1 ||
        patch::file_crc(*built) != expected)
        return base::error{temporary + " was replaced by another file while it was written"};
    return std::move(*built);
}

// Copies the built file to standard output.
base::result<void> copy_to_standard_output(base::file& built) {
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t at = 0;
    for (;;) {
        const std::size_t n = built.read_at(at, buffer);
        if (n == 0) return base::success;
        if (const auto written = base::write_standard_output(std::span(buffer.data(), n)); !written)
            return base::error{"cannot write NEW to standard output: " + written.failure().message};
        at += n;
    }
}

// Why path cannot be opened for reading, in the system's words; empty when
// it can.
std::string open_reason(const std::string& path) {
    const auto opened = base::open_regular(path.c_str());
    if (opened) return {};
    const base::open_error& why = opened.failure();
    if (why.kind == base::open_error::not_regular) return path + " is not a regular file";
    return path + ": " + why.reason();
}

// The engine's text of a result, with the system's reason where a file
// could not be opened.
std::string result_message(patch::patch_result::code result, const std::string& diff,
                           const std::string& old_file) {
    std::string message = patch::patch_result_message(result);
    const std::string reason = result == patch::patch_result::cannot_open_diff ? open_reason(diff)
                               : result == patch::patch_result::cannot_open_old
                                   ? open_reason(old_file)
                                   : std::string();
    if (!reason.empty()) message += " (" + reason + ")";
    return message;
}

// The result of an application and, when it is not the engine's own
// message, what to tell.
struct applied {
    patch::patch_result::code result = patch::patch_result::ok;
    std::string message;
};

// Builds NEW under a temporary name beside it (or, for standard output, in
// the directory of temporary files) and puts it in place only when the
// engine has proven it: an existing NEW is untouched by any failure.
applied apply_whole(patch::patch_engine& engine, const std::string& diff,
                    const std::string& old_file, const std::string& new_file, uint32_t new_crc) {
    const bool to_standard_output = new_file == "-";
    const std::string place = to_standard_output
                                  ? (std::filesystem::temp_directory_path() / "updpack").string()
                                  : new_file;
    base::output_file out;
    // The name is taken here, so that a directory that refuses it is told
    // with its reason; the engine puts a file of its own in its place.
    if (const base::result<void> created = out.create(place); !created)
        return {patch::patch_result::cannot_create_new, created.failure().message};
    const std::string temporary = out.temporary_name();
    (void)out.handle().close();
    const patch::patch_result::code result =
        engine.apply_patch(diff.c_str(), old_file.c_str(), temporary.c_str());
    if (result == patch::patch_result::new_corrupted && !engine.last_write_failure().empty())
        return {result, std::string(patch::patch_result_message(result)) + " (" + new_file +
                            " could not be written: " + engine.last_write_failure() + ")"};
    if (result != patch::patch_result::ok) return {result, {}};
    base::result<base::file> built = reopen_built(temporary, new_crc);
    if (!built) return {patch::patch_result::cannot_create_new, built.failure().message};
    if (to_standard_output) {
        if (const base::result<void> copied = copy_to_standard_output(*built); !copied)
            return {patch::patch_result::cannot_create_new, copied.failure().message};
        return {};
    }
    out.adopt(new_file, temporary, std::move(*built));
    if (const base::result<void> committed = out.commit({}); !committed)
        return {patch::patch_result::cannot_create_new, committed.failure().message};
    return {};
}

}  // namespace

int cmd_apply(int argc, char** argv) {
    CLI::App app{
        "Apply an MDF 1.50 difference file to OLD, writing NEW. "
        "The exit code is the engine's result: 0 success, 2 cannot open DIFF, 3 not a valid "
        "difference file, 4 another format version, 6 OLD is not the expected file, 7 cannot "
        "open OLD, 8 cannot create NEW (also: NEW exists and no --force, or is not a regular "
        "file), 9 the NEW built is corrupted, 10 OLD and NEW are the same file, 11 NEW is already "
        "patched, 12 wrong password, 1 out of memory. NEW is written whole or not at all: it is "
        "built under a temporary name beside it and replaces an existing NEW only once proven "
        "and on the disk. NEW '-' writes it to standard output; a file named - is ./-.",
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
    app.add_option("NEW", new_file, "the file to write (-: standard output)")->required();
    auto* password_option = app.add_option(
        "--password", password, "password of a file that has one (visible in the process list)");
    auto* file_option = app.add_option("--password-file", password_file,
                                       "read the password from the first line of FILE");
    password_option->excludes(file_option);
    app.add_flag("-f,--force", force, "Replace an existing NEW");
    if (const auto code = parse_command_line(app, argc, argv)) return *code;

    const bool to_standard_output = new_file == "-";
    if (const auto checked =
            to_standard_output
                ? base::result<void, packer::output_refusal>(base::success)
                : packer::check_output(
                      new_file,
                      {{"OLD", old_file}, {"DIFF", diff}, {"--password-file", password_file}},
                      force);
        !checked) {
        print_error(checked.failure().message);
        return checked.failure().same_as == 0 ? patch::patch_result::same_file
                                              : patch::patch_result::cannot_create_new;
    }
    // A FIFO or a device is no file to patch: said with its name, before
    // the engine refuses it with its general message.
    for (const auto& [input, code] : {std::pair{&diff, patch::patch_result::cannot_open_diff},
                                      std::pair{&old_file, patch::patch_result::cannot_open_old}}) {
        const auto info = base::path_info(input->c_str());
        if (!info || info->regular) continue;
        print_error(*input + " is not a regular file");
        return code;
    }

    const patch::wiped_on_exit forget_password(password);
    forget_password_arguments(password_option, argc, argv, password);
    if (*file_option) {
        if (const base::result<void> read = read_password_file(password_file, password); !read) {
            print_error("cannot read the password: " + read.failure().message);
            return exit_usage;
        }
    } else if (!*password_option) {
        if (const char* env = std::getenv(password_variable)) password = env;
    }

    patch::patch_engine engine;
    engine.set_password(password.c_str());
    std::optional<progress_bar> bar;
    patch::patch_info info;
    if (level != verbosity::quiet && base::stderr_is_terminal() &&
        patch::read_patch_info(diff.c_str(), info) == patch::info_result::valid) {
        bar.emplace(info.block_count);
        engine.set_progress_callback([&bar] { bar->tick(); }, bar->interval());
    } else {
        engine.set_progress_callback(nullptr, 0);
    }
    applied done;
    patch::patch_header header{};
    done.result = check_before_new(diff, new_file, password, header);
    patch::wipe_string(password);
    if (done.result == patch::patch_result::ok)
        done = apply_whole(engine, diff, old_file, new_file, header.new_crc);
    const patch::patch_result::code result = done.result;
    if (bar) bar->finish(result == patch::patch_result::ok);
    if (result != patch::patch_result::ok)
        print_error(done.message.empty() ? result_message(result, diff, old_file) : done.message);
    else if (level == verbosity::verbose)
        std::fprintf(to_standard_output ? stderr : stdout, "%s: written from %s and %s\n",
                     to_standard_output ? "standard output" : new_file.c_str(), old_file.c_str(),
                     diff.c_str());
    return result;
}

}  // namespace updzolt::updpack::internal
