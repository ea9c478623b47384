#include <cstdio>

#include "tools/packer/packer.h"
#include "tools/updpack/cli.h"
#include "tools/updpack/commands.h"

namespace updzolt::updpack {

int cmd_stamp(int argc, char** argv) {
    CLI::App app{
        "Writes the release record for release NAME into product FILE, in the 512-byte "
        "block at offset 0x120000 + 512 * K.",
        "updpack stamp"};
    std::string file, name;
    std::uint32_t block = 0;
    app.add_option("FILE", file, "product file to stamp")->required();
    app.add_option("NAME", name, "release name, for example \"ZOLT 1.13\"")->required();
    app.add_option("--block", block, "block K after offset 0x120000 (default 0)");
    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;

    const packer::stamp_result result = packer::stamp_release_record(file, name, block);
    if (!result.ok) {
        std::fprintf(stderr, "updpack stamp: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%s: release record \"%s\" at offset %lld (0x%llX)\n", file.c_str(), name.c_str(),
                static_cast<long long>(result.offset),
                static_cast<unsigned long long>(result.offset));
    return 0;
}

}  // namespace updzolt::updpack
