#include <chrono>
#include <cstdio>

#include "base/file.h"
#include "base/printable.h"
#include "tools/packer/packer.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/encoder_threads.h"
#include "tools/updpack/internal/program_path.h"

namespace updzolt::updpack::internal {

namespace {

// The updater that build takes without --updater.
base::result<std::string> find_installed_updater() {
    const std::string updater = installed_updater_path();
    if (const auto info = updater.empty() ? std::nullopt : base::path_info(updater.c_str());
        info && info->regular)
        return updater;
    return base::error{"no --updater given, and no installed updater at " +
                       (updater.empty() ? std::string(UPDZ_INSTALLED_UPDATER) : updater)};
}

// Expects the options as the build used them, with the updater already filled in, because the
// verbose line names options.updater. Release names and updater texts pass through base::escaped,
// so odd bytes in them cannot break the line layout.
void print_built(const packer::build_options& options, const packer::built_package& result,
                 verbosity level, double seconds) {
    std::printf("%s: %lld bytes, marker block at %lld, package base offset %lld\n",
                options.out.c_str(), static_cast<long long>(result.size),
                static_cast<long long>(result.marker_offset),
                static_cast<long long>(result.base_offset));
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const auto& row = result.rows[i];
        std::printf(
            "  row %zu  %-12s -> %-12s old_size %9u  data_offset %9u  data_length %8u  block size "
            "%3d  %.2f s",
            i, base::escaped(row.record.from_release).c_str(),
            base::escaped(row.record.to_release).c_str(), row.record.old_size,
            row.record.data_offset, row.record.data_length, row.block_size, row.seconds);
        // data_length is the stored length. A row stored as 30000 bytes that unpacks to 50000
        // shows data_length 30000 and then "zstd of 50000".
        if (row.record.compressed()) std::printf("  zstd of %u", row.record.uncompressed_length);
        std::printf("\n");
    }
    if (level == verbosity::verbose)
        std::printf("updater: %s %s (revision %s), announces %s\n", options.updater.c_str(),
                    base::escaped(result.updater.version).c_str(),
                    base::escaped(result.updater.revision).c_str(),
                    base::escaped(result.updater.announces).c_str());
    std::printf("SHA-256: %s\n", result.sha256.c_str());
    std::printf("built in %.2f s\n", seconds);
}

}  // namespace

int cmd_build(int argc, char** argv) {
    CLI::App app{
        "Builds UPDZOLT.EXE: the updater with a package that updates each --from release to the "
        "--target release. It prints the SHA-256 of the file it wrote, for publishing beside it. "
        "The --target release must be the one the updater's texts announce. The package is "
        "written whole or not at all: an existing one stays as it was on any failure. With "
        "--compress, each compressed row is decoded and compared with its difference file "
        "before anything is written.",
        "updpack build"};
    verbosity level = verbosity::normal;
    add_common_options(app, level);
    packer::build_options options;
    app.add_option("--updater", options.updater,
                   "The updater program, build/bin/updzolt in a build (default: the installed "
                   "one, " UPDZ_INSTALLED_UPDATER " from updpack's directory)");
    app.add_option("--target", options.target, "The new release's product file")->required();
    app.add_option("--from", options.olds,
                   "An older release's product file (up to 8, each an earlier release)")
        ->required()
        ->take_all();
    app.add_option("-o,--out", options.out, "The package to write (UPDZOLT.EXE)")->required();
    app.add_flag("-f,--force", options.force,
                 "Replace an existing package file, and build for a --target release that the "
                 "updater's texts do not announce (with a warning)");
    app.add_flag("--allow-downgrade", options.allow_downgrade,
                 "Accept --from releases later than the --target release");
    app.add_option("--block-size", options.block_size,
                   "Block size of the difference files, 1 to 256 (default: for each row the size "
                   "giving the smallest file)")
        ->check(whole_number(1, 256));
    app.add_option("--threads", options.threads, threads_help)->check(whole_number(1, 1024));
    app.add_flag("--compress", options.compress,
                 "Store each difference file compressed (zstd) where that is smaller; only this "
                 "project's updater reads such a package");
    if (const auto code = parse_command_line(app, argc, argv)) return *code;
    options.threads = encoder_threads(options.threads);
    if (options.updater.empty()) {
        const base::result<std::string> installed = find_installed_updater();
        if (!installed) {
            print_error(installed.failure().message);
            return exit_failure;
        }
        options.updater = *installed;
    }
    // Progress lines go to a terminal, or anywhere with -v.
    if (level == verbosity::verbose || (level == verbosity::normal && base::stderr_is_terminal()))
        options.note = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    const auto started = std::chrono::steady_clock::now();
    const base::result<packer::built_package> built = packer::build_package(options);
    if (!built) {
        print_error(built.failure().message);
        return exit_failure;
    }
    const packer::built_package& result = *built;
    for (const std::string& warning : result.warnings) print_warning(warning);
    if (level == verbosity::quiet) return exit_success;
    print_built(options, result, level,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return exit_success;
}

}  // namespace updzolt::updpack::internal
