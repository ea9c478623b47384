#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tools/packer/packer.h"
#include "tools/updpack/cli.h"
#include "tools/updpack/commands.h"
#include "tools/updpack/program_path.h"

namespace updzolt::updpack {

namespace {

// The updater that build takes without --updater.
bool find_installed_updater(std::string& updater) {
    updater = installed_updater_path();
    std::error_code error;
    if (!updater.empty() && std::filesystem::is_regular_file(updater, error)) return true;
    std::fprintf(stderr, "updpack build: no --updater given, and no installed updater at %s\n",
                 updater.empty() ? UPDZ_INSTALLED_UPDATER : updater.c_str());
    return false;
}

}  // namespace

int cmd_build(int argc, char** argv) {
    CLI::App app{
        "Builds UPDZOLT.EXE: the updater with a package that updates each --from release "
        "to the --target release.",
        "updpack build"};
    packer::build_options options;
    bool quiet = false;
    app.add_option("--updater", options.updater,
                   "the updater program (default: the installed one, " UPDZ_INSTALLED_UPDATER
                   " from updpack's directory)");
    app.add_option("--target", options.target, "the new release's product file")->required();
    app.add_option("--from", options.olds, "an older release's product file (up to 8)")
        ->required()
        ->take_all();
    app.add_option("-o,--out", options.out, "the package to write (UPDZOLT.EXE)")->required();
    app.add_option("--block-size", options.block_size,
                   "block size of the difference files, 1 to 256 (default: the best)")
        ->check(CLI::Range(0, 256));
    app.add_option("--threads", options.threads, "encoder threads (default: all cores)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--compress", options.compress,
                 "store each difference file compressed (zstd) where that is smaller; only "
                 "this project's updater reads such a package");
    app.add_flag("-q,--quiet", quiet, "print nothing but errors");
    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;
    if (options.updater.empty() && !find_installed_updater(options.updater)) return 1;
    if (!quiet)
        options.note = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    const auto started = std::chrono::steady_clock::now();
    const packer::build_result result = packer::build_package(options);
    if (!result.ok) {
        std::fprintf(stderr, "updpack build: %s\n", result.error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (quiet) return 0;
    std::printf("%s: %lld bytes, marker block at %lld, package base offset %lld\n",
                options.out.c_str(), static_cast<long long>(result.size),
                static_cast<long long>(result.marker_offset),
                static_cast<long long>(result.base_offset));
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const auto& row = result.rows[i];
        std::printf(
            "  row %zu  %-12s -> %-12s old_size %9u  data_offset %9u  data_length %8u  block size "
            "%3d  %.2f s",
            i, row.record.from_release.c_str(), row.record.to_release.c_str(), row.record.old_size,
            row.record.data_offset, row.record.data_length, row.block_size, row.seconds);
        if (row.record.compressed()) std::printf("  zstd of %u", row.record.uncompressed_length);
        std::printf("\n");
    }
    std::printf("built in %.2f s\n", seconds);
    return 0;
}

}  // namespace updzolt::updpack
