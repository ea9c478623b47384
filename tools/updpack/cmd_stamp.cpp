#include <cstdio>

#include "base/printable.h"
#include "tools/packer/packer.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"

namespace updzolt::updpack::internal {

int cmd_stamp(int argc, char** argv) {
    CLI::App app{
        "Writes the release record for release NAME into product FILE, in the 512-byte block at "
        "offset 0x120000 + 512 * K. The block must hold zeros or an earlier record: the product "
        "keeps it free. For a program that keeps no block free, --append adds the block after "
        "the end of the file: the file grows by 512 to 1023 bytes, and a file shorter than "
        "0x120000 bytes to 0x120200 bytes. The stamped file is written whole as a new file "
        "beside FILE that then takes its name, with FILE's owner and permissions; on any "
        "failure FILE stays as it was. FILE must be the file itself: a symbolic link is "
        "refused, and so is a file of several names (hard links) unless --force. A FILE that "
        "holds the record already is left as it is, and that is a success.",
        "updpack stamp"};
    verbosity level = verbosity::normal;
    add_common_options(app, level);
    std::string file, name;
    packer::stamp_options options;
    app.add_option("FILE", file, "Product file to stamp")->required();
    app.add_option("NAME", name, "Release name, for example \"ZOLT 1.13\"")->required();
    auto* block = app.add_option("--block", options.block, "Block K, 0 or more (default 0)");
    app.add_flag("--append", options.append,
                 "Add the record after the end of FILE, padded with zeros to its place, in the "
                 "first block from there")
        ->excludes(block);
    app.add_flag("--force", options.force,
                 "Write over a block that holds other data than zeros or a release record, and "
                 "stamp a file of several names (only FILE's name gets the stamped file)");
    if (const auto code = parse_command_line(app, argc, argv)) return *code;

    const base::result<packer::stamped_record> stamped =
        packer::stamp_release_record(file, name, options);
    if (!stamped) {
        print_error(stamped.failure().message);
        return exit_failure;
    }
    const packer::stamped_record& result = *stamped;
    if (result.unchanged) {
        if (level != verbosity::quiet)
            std::printf(
                "%s: already has the release record \"%s\" at offset %lld (0x%llX), block %u; "
                "nothing written\n",
                file.c_str(), name.c_str(), static_cast<long long>(result.offset),
                static_cast<unsigned long long>(result.offset), result.block);
        return exit_success;
    }
    if (result.links > 1)
        print_warning(file + " had " + std::to_string(result.links) + " names (hard links): only " +
                      file + " has the record, the other names keep the file as it was (--force)");
    if (result.forced) print_warning("the record was written over data of " + file + " (--force)");
    if (level == verbosity::quiet) return exit_success;
    std::printf("%s: release record \"%s\" at offset %lld (0x%llX), block %u\n", file.c_str(),
                name.c_str(), static_cast<long long>(result.offset),
                static_cast<unsigned long long>(result.offset), result.block);
    if (result.appended > 0)
        std::printf("%s: %lld bytes added (%lld of zeros before the record)\n", file.c_str(),
                    static_cast<long long>(result.appended),
                    static_cast<long long>(result.appended - 512));
    if (level == verbosity::verbose && !result.replaced.empty())
        std::printf("%s: it replaces the record \"%s\"\n", file.c_str(),
                    base::escaped(result.replaced).c_str());
    return exit_success;
}

}  // namespace updzolt::updpack::internal
