// updpack diff: writes the difference file that rebuilds NEW from OLD.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/output_file.h"
#include "encoder/encoder.h"
#include "patch/format.h"
#include "patch/secret_memory.h"
#include "tools/packer/file_io.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/encoder_threads.h"
#include "tools/updpack/internal/password.h"
#include "tools/updpack/internal/progress_line.h"

namespace updzolt::updpack::internal {
namespace {

// The password, when neither --password nor --password-file gives one (as
// for updpack apply).
constexpr const char* password_variable = "UPDPACK_PASSWORD";

// Both values are already narrowed to the header's field width; times_of makes one only after
// checking the range.
struct file_times {
    int32_t access = 0, modify = 0;
};

// The access and modification times of a file, when they fit the header's
// signed 32-bit fields.
base::result<file_times> times_of(const std::string& path) {
    const auto info = base::path_info(path.c_str());
    if (!info)
        return base::error{"cannot read the times of " + path + ": " + base::last_error_text()};
    // The times are held in 64 bits until the range check is done. 2147483647, in January 2038,
    // still passes; one second more is refused, where a plain cast would have wrapped it to a date
    // in 1901.
    const int64_t access_time = info->access_time, modify_time = info->modify_time;
    if (access_time < INT32_MIN || access_time > INT32_MAX || modify_time < INT32_MIN ||
        modify_time > INT32_MAX)
        return base::error{"the times of " + path +
                           " lie outside 1901 to 2038 and cannot be recorded"};
    return file_times{static_cast<int32_t>(access_time), static_cast<int32_t>(modify_time)};
}

// What the command line gave, before defaults are applied. The optional members tell "not given"
// from "given but empty", which matters for the password: an empty --password is an error, while a
// missing one lets the environment variable count.
struct diff_arguments {
    std::string old_path, new_path, out_path;
    std::optional<int> block_size;
    int threads = 0;
    std::optional<std::string> password, password_file, times_from;
    std::string text1, text2, text3, text4;
    bool force = false;
    verbosity level = verbosity::normal;
};

// Lets an error path in run_diff print and return in one statement.
int fail(const std::string& message) {
    print_error(message);
    return exit_failure;
}

// "-" as OUT: the difference file goes to standard output.
bool to_standard_output(const diff_arguments& args) {
    return args.out_path == "-";
}

base::result<void> write_out(const diff_arguments& args, const std::vector<uint8_t>& file) {
    if (!to_standard_output(args)) return base::write_output(args.out_path, file, 0644);
    if (const base::result<void> written = base::write_standard_output(file); !written)
        return base::error{"cannot write the difference file to standard output: " +
                           written.failure().message};
    return base::success;
}

int run_diff(const diff_arguments& args) {
    if (const auto checked =
            to_standard_output(args)
                ? base::result<void, packer::output_refusal>(base::success)
                : packer::check_output(args.out_path,
                                       {{"OLD", args.old_path},
                                        {"NEW", args.new_path},
                                        {"--times-from", args.times_from.value_or("")},
                                        {"--password-file", args.password_file.value_or("")}},
                                       args.force);
        !checked)
        return fail(checked.failure().message);
    encoder::encode_options options;
    const patch::wiped_on_exit forget_password(options.password);
    options.block_size = args.block_size.value_or(0);
    options.threads = encoder_threads(args.threads);
    options.text1 = args.text1;
    options.text2 = args.text2;
    options.text3 = args.text3;
    options.text4 = args.text4;
    if (args.password) {
        options.password = *args.password;
    } else if (const char* from_environment = std::getenv(password_variable);
               !args.password_file && from_environment != nullptr && *from_environment != '\0') {
        options.password = from_environment;
    }
    if (args.password_file) {
        if (const base::result<void> read =
                read_password_file(*args.password_file, options.password);
            !read)
            return fail(read.failure().message);
    }
    // An empty password would give a file without the gate.
    if ((args.password || args.password_file) && options.password.empty())
        return fail("the password is empty");
    if (!options.password.empty()) print_warning(password_gate_note);
    const base::result<file_times> times = times_of(args.times_from.value_or(args.new_path));
    if (!times) return fail(times.failure().message);
    options.access_time = times->access;
    options.modify_time = times->modify;
    base::result<std::vector<uint8_t>> old_read = base::read_whole_file(args.old_path);
    if (!old_read) return fail(old_read.failure().message);
    base::result<std::vector<uint8_t>> new_read = base::read_whole_file(args.new_path);
    if (!new_read) return fail(new_read.failure().message);
    const std::vector<uint8_t> old_data = std::move(*old_read), new_data = std::move(*new_read);
    progress_line progress("updpack diff", args.level != verbosity::quiet);
    options.progress = [&](double f, std::string_view phase) { progress.show(f, phase); };
    const auto started = std::chrono::steady_clock::now();
    const encoder::encode_result result = encoder::encode_difference(old_data, new_data, options);
    progress.finish();
    if (!result.ok()) return fail(result.failure().message);
    if (const base::result<void> written = write_out(args, result->file); !written)
        return fail(written.failure().message);
    // With the file on standard output, what is told of it goes to standard error.
    std::FILE* report = to_standard_output(args) ? stderr : stdout;
    const double percent = new_data.empty() ? 0.0
                                            : 100.0 * static_cast<double>(result->file.size()) /
                                                  static_cast<double>(new_data.size());
    if (args.level != verbosity::quiet)
        std::fprintf(report,
                     "NEW %zu bytes, difference file %zu bytes (%.2f%% of NEW), block size %d\n",
                     new_data.size(), result->file.size(), percent, result->block_size);
    if (args.level == verbosity::verbose) {
        const patch::patch_header header = patch::parse_patch_header(result->file);
        std::fprintf(
            report, "old_crc %08X, new_crc %08X, %u blocks, encoded in %.2f s\n",
            static_cast<unsigned>(header.old_crc), static_cast<unsigned>(header.new_crc),
            static_cast<unsigned>(header.block_count),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    if (encoder::passes_seek_window(old_data.size(), new_data.size()))
        print_warning(encoder::seek_window_warning(new_data.size(), result->file.size()));
    if (patch::parse_patch_header(result->file).new_crc == 0) {
        // The engine takes a missing NEW, whose checksum also counts as 0,
        // for one that is already patched, and builds nothing.
        print_warning(
            "the CRC-32 of NEW is 0 (as for an empty file); the engine will report such a NEW as "
            "already patched");
    }
    return exit_success;
}

}  // namespace

int cmd_diff(int argc, char** argv) {
    CLI::App app{
        "Writes an MDF 1.50 difference file OUT that rebuilds NEW from OLD. It proves "
        "the file in memory before writing it, and writes OUT whole or not at all: an existing "
        "OUT stays as it was when anything fails. OUT '-' writes the file to standard output "
        "(and what is told of it to standard error); a file named - is ./-.",
        "updpack diff"};
    diff_arguments args;
    add_common_options(app, args.level);
    app.add_flag("-f,--force", args.force, "Replace an existing OUT");
    app.add_option("--block-size", args.block_size,
                   "Block size 1 to 256 (default: the size giving the smallest file)")
        ->check(whole_number(1, 256));
    auto* password = app.add_option("--password", args.password,
                                    "Gate the file with this password (visible to other users "
                                    "of this machine; prefer --password-file)");
    app.add_option("--password-file", args.password_file,
                   "Read the password from the first line of this file (else from "
                   "--password, else from the environment variable UPDPACK_PASSWORD)")
        ->check(CLI::ExistingFile)
        ->excludes(password);
    app.add_option("--text1", args.text1, "Text 1 (at most 255 bytes)");
    app.add_option("--text2", args.text2, "Text 2 (at most 255 bytes)");
    app.add_option("--text3", args.text3, "Text 3 (at most 255 bytes)");
    app.add_option("--text4", args.text4, "Text 4 (at most 2047 bytes)");
    app.add_option("--times-from", args.times_from,
                   "Record the access and modification times of this file (default: NEW)")
        ->check(CLI::ExistingFile);
    app.add_option("--threads", args.threads, threads_help)->check(whole_number(1, 1024));
    app.add_option("OLD", args.old_path, "The old file")->required();
    app.add_option("NEW", args.new_path, "The new file")->required();
    app.add_option("OUT", args.out_path, "The difference file to write (-: standard output)")
        ->required();
    app.footer(password_gate_help);
    if (const auto code = parse_command_line(app, argc, argv)) return *code;
    if (args.password) forget_password_arguments(password, argc, argv, *args.password);
    const int code = run_diff(args);
    if (args.password) patch::wipe_string(*args.password);
    return code;
}

}  // namespace updzolt::updpack::internal
