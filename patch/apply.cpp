#include "patch/apply.h"

#include <algorithm>
#include <new>

namespace updzolt::patch {

namespace {

// The literal stream: from literal_offset to the end of the file; empty for
// an offset before the file or past its end.
std::span<const uint8_t> literal_stream(std::span<const uint8_t> diff, int32_t literal_offset) {
    if (literal_offset < 0 || static_cast<uint64_t>(literal_offset) > diff.size()) return {};
    return diff.subspan(static_cast<std::size_t>(literal_offset));
}

patch_result::code build_new(std::span<const uint8_t> diff, std::span<const uint8_t> old,
                             const patch_header& header, const char* password,
                             std::vector<uint8_t>& new_file, const progress_hook& progress) {
    if (header.bitmap_length == 0) return patch_result::out_of_memory;
    // check_patch_header found the bitmap inside the file.
    std::vector<uint8_t> bitmap(header.bitmap_length);
    std::copy_n(diff.begin() + static_cast<std::ptrdiff_t>(bitmap_offset(header)), bitmap.size(),
                bitmap.begin());
    unmask_bitmap(bitmap, bitmap_key(password));
    span_old_source old_source(old);
    span_literal_source literals(literal_stream(diff, header.literal_offset));
    vector_new_sink sink(new_file);
    const block_loop_result loop =
        run_block_loop(header, bitmap, old_source, literals, sink, progress);
    if (loop.status == block_loop_status::bad_block_size) return patch_result::invalid_diff;
    if (crc32_update(0, new_file) != header.new_crc) return patch_result::new_corrupted;
    return patch_result::ok;
}

}  // namespace

patch_result::code apply_patch_in_memory(std::span<const uint8_t> diff,
                                         std::span<const uint8_t> old, const char* password,
                                         std::vector<uint8_t>& new_file,
                                         const progress_hook& progress) {
    new_file.clear();
    const patch_header header = parse_patch_header(diff);
    if (const patch_result::code result = check_patch_header(header, diff.size());
        result != patch_result::ok)
        return result;
    if (header.password_crc == 0) password = "";
    if (!password_matches(header, password)) return patch_result::wrong_password;
    if (crc32_update(0, old) != header.old_crc) return patch_result::wrong_old;
    try {
        return build_new(diff, old, header, password, new_file, progress);
    } catch (const std::bad_alloc&) {
        return patch_result::out_of_memory;
    }
}

}  // namespace updzolt::patch
