#include <cstdio>

#include "tools/packer/packer.h"
#include "tools/updpack/cli.h"
#include "tools/updpack/commands.h"

namespace updzolt::updpack {

namespace {

void print_row(std::size_t index, const packer::row_check& row) {
    if (!row.used) {
        std::printf("%3zu  (empty)\n", index);
        return;
    }
    const auto& r = row.record;
    std::printf("%3zu  %-12s %-12s %10u %12u %12u  %-5s %12u  ", index, r.from_release.c_str(),
                r.to_release.c_str(), r.old_size, r.data_offset, r.data_length,
                packer::encoding_name(r).substr(0, 5).c_str(), r.decoded_length());
    if (row.ok)
        std::printf("ok: MDF 1.50, block size %u, %u blocks, new size %u\n", row.header.block_size,
                    row.header.block_count, row.header.new_size);
    else
        std::printf("DAMAGED: %s\n", row.problem.c_str());
}

// The signature or other bytes after the package, if any.
void print_after_package(const packer::after_package& after) {
    const packer::pe_signature& signature = after.signature;
    if (signature.present) {
        std::string kinds;
        for (const std::uint16_t type : signature.certificate_types)
            kinds += (kinds.empty() ? "" : ", ") + packer::certificate_type_name(type);
        if (kinds.empty()) kinds = "no readable certificate";
        std::printf("signature: %s, %lld bytes at %lld (0x%llX)%s\n", kinds.c_str(),
                    static_cast<long long>(signature.size),
                    static_cast<long long>(signature.offset),
                    static_cast<unsigned long long>(signature.offset),
                    signature.problem.empty() ? ", after the package" : "");
        if (!signature.problem.empty())
            std::fprintf(stderr, "updpack list: warning: %s\n", signature.problem.c_str());
    } else if (after.size > 0) {
        std::printf("after the package: %lld bytes at %lld (0x%llX), no signature\n",
                    static_cast<long long>(after.size), static_cast<long long>(after.package_end),
                    static_cast<unsigned long long>(after.package_end));
    }
}

}  // namespace

int cmd_list(int argc, char** argv) {
    CLI::App app{
        "Shows the update table of UPDZOLT.EXE and checks that each row's data is a sound "
        "difference file. Exit code 0 when all rows are sound, 1 when one is damaged, 2 "
        "when the file holds no readable package.",
        "updpack list"};
    std::string path;
    app.add_option("UPDZOLT.EXE", path, "the package to check")->required();
    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;

    const packer::list_result result = packer::list_package(path);
    if (result.status != 0) {
        std::fprintf(stderr, "updpack list: %s\n", result.error.c_str());
        return 2;
    }
    std::printf("%s: %lld bytes, marker block at %lld (0x%llX), package base offset %d (0x%X)\n",
                path.c_str(), static_cast<long long>(result.file_size),
                static_cast<long long>(result.marker_offset),
                static_cast<unsigned long long>(result.marker_offset), result.base_offset,
                static_cast<unsigned>(result.base_offset));
    std::printf(
        "row  from_release to_release     old_size  data_offset  data_length  enc.  "
        "uncompressed  check\n");
    std::size_t damaged = 0;
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        print_row(i, result.rows[i]);
        if (!result.rows[i].ok) ++damaged;
    }
    print_after_package(result.after);
    if (damaged != 0) {
        std::fprintf(stderr, "updpack list: %zu row%s damaged\n", damaged, damaged == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace updzolt::updpack
