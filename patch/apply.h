// What applying a difference file means apart from files: the checks that
// its header decides, and the whole application to an OLD held in memory.
// The engine (patch/engine.h) makes the same checks, in the same order,
// around those that need files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "patch/result.h"

namespace updzolt::patch {

// The first checks of an application, on the header of a difference file of
// diff_size bytes: the magic (invalid_diff), the format version
// (version_mismatch), then a block size the loop can build and a bitmap
// inside the file (invalid_diff).
[[nodiscard]] inline patch_result::code check_patch_header(const patch_header& header,
                                                           uint64_t diff_size) {
    if (!has_patch_magic(header)) return patch_result::invalid_diff;
    if (!has_format_version_150(header)) return patch_result::version_mismatch;
    if (!patch_sizes_fit(header, diff_size)) return patch_result::invalid_diff;
    return patch_result::ok;
}

// True when the password is the one the header's check value stands for
// (the empty text for a header without a password).
[[nodiscard]] inline bool password_matches(const patch_header& header, const char* password) {
    return string_crc(password) == header.password_crc;
}

// Builds NEW from OLD by a difference file, all three in memory, with the
// checks of apply_patch that need no files, in its order: the header, the
// password (a file without one takes any), OLD's checksum (wrong_old), a
// bitmap (out_of_memory without one), then the blocks and NEW's checksum
// (new_corrupted). There is no NEW beforehand, so never already_patched.
// new_file holds what the blocks built, also when the result is not ok.
[[nodiscard]] patch_result::code apply_patch_in_memory(std::span<const uint8_t> diff,
                                                       std::span<const uint8_t> old,
                                                       const char* password,
                                                       std::vector<uint8_t>& new_file,
                                                       const progress_hook& progress = {});

}  // namespace updzolt::patch
