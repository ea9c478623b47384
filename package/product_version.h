// The release record of the product file: which release ZOLT.EXE is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "package/progress.h"

namespace updzolt::package {

struct product_facts {
    std::string installed_release;  // at most 99 characters, empty until found
    std::int32_t product_file_size = 0;
};

inline constexpr const char* no_product_file_text = "No ZOLT.EXE file present in current directory";

// If the block (at most 512 bytes, fewer at the end of a file) begins with
// the release marker and its NUL, stores the release name that follows (cut
// at 99 characters, or at the end of the block) and returns true.
[[nodiscard]] bool parse_release_record(std::span<const std::uint8_t> block,
                                        std::string& release_name);

// Results of read_product_version.
enum class version_result : int {
    no_record = 0,
    found = 1,
    no_product_file = 7,  // the run was ended (returned only if its ending returns)
};

// Reads the product file's size and scans its blocks from 0x120000 on for the
// release record (the size is set whether it is found or not). A file larger
// than 2 GiB - 1 bytes is no product file of this format: no record, found
// without a byte read. When the file
// cannot be opened it ends the run with exit code 7.
[[nodiscard]] version_result read_product_version(const char* path, product_facts& product,
                                                  const run_ending& finish_run);

}  // namespace updzolt::package
