// The package reader of `updpack list` on any file: it ends, and a row it
// calls sound holds a difference file the engine's checks accept.
#include "fuzz/fuzz_support.h"
#include "patch/format.h"
#include "tools/packer/packer.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::scratch_dir::get().write("UPDZOLT.EXE", data, size);
    const packer::list_result listed = packer::list_package(path);
    if (listed.status < 0 || listed.status > 3) std::abort();
    for (const packer::row_check& row : listed.rows) {
        if (!row.used || !row.ok) continue;
        if (row.difference_file.size() != row.record.data_length) std::abort();
        const patch_header header = parse_patch_header(row.difference_file);
        if (!has_patch_magic(header) || !has_format_version_150(header)) std::abort();
        if (header.block_size == 0 || header.block_size > max_block_size) std::abort();
    }
    return 0;
}
