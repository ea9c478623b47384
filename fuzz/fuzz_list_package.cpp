// The package reader of `updpack list` on any file: it ends, and a row it
// calls sound holds a difference file the engine's checks accept, whose
// header the updater's row reader yields alike.
#include "fuzz/fuzz_support.h"
#include "package/row_reader.h"
#include "package/update_table.h"
#include "patch/format.h"
#include "tools/packer/packer.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::scratch_dir::get().write("UPDZOLT.EXE", data, size);
    const packer::list_result listed = packer::list_package(path);
    if (!listed) {
        const int status = static_cast<int>(listed.failure().status);
        if (status < 0 || status > static_cast<int>(package::lookup_result::short_table))
            std::abort();
        return 0;
    }
    package::package_facts package;
    package.package_base_offset = listed->base_offset;
    for (std::size_t row = 0; row < listed->rows.size(); ++row) {
        const packer::row_check& check = listed->rows[row];
        if (!check.used || !check.ok) continue;
        package.table[row] = check.record;
        // A row compressed against OLD is checked as a frame only: its
        // header must state the row's decoded length.
        if (check.frame_only) {
            if (!package::row_frame_states_length(path.c_str(), package, static_cast<int>(row)))
                std::abort();
            continue;
        }
        const patch::patch_header& header = check.header;
        if (!patch::has_patch_magic(header) || !patch::has_format_version_150(header)) std::abort();
        if (header.block_size == 0 || header.block_size > patch::max_block_size) std::abort();
        std::vector<std::uint8_t> start;
        if (!package::read_row_start(path.c_str(), package, static_cast<int>(row),
                                     patch::header_size, start) ||
            start.size() != patch::header_size ||
            patch::parse_patch_header(start).new_crc != header.new_crc)
            std::abort();
    }
    return 0;
}
