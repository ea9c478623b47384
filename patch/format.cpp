#include "patch/format.h"

#include <algorithm>

#include "base/byte_view.h"

namespace updzolt::patch {

namespace {

// The header's texts are fixed-size character fields.
template <std::size_t n>
std::array<char, n> text_at(const base::byte_view& bytes, std::size_t at) {
    // Copies all n bytes, NUL or not, so a field from a bad file may lack its terminator: compare
    // it as an array or bound the scan by its size.
    std::array<char, n> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(bytes.u8(at + i));
    return out;
}

template <std::size_t n>
void put_text(base::byte_writer& out, std::size_t at, const std::array<char, n>& text) {
    for (std::size_t i = 0; i < n; ++i) out.u8(at + i, static_cast<uint8_t>(text[i]));
}

}  // namespace

patch_header parse_patch_header(std::span<const uint8_t> bytes) {
    namespace at = header_offset;
    // Past the end of a header cut short, every field reads as zeros. The
    // fields are read from a whole header, so that no read needs the view's
    // check of a field that runs past its end.
    std::array<uint8_t, header_size> whole{};
    // The min keeps the copy inside a short or empty input. With 20 bytes given, old_crc at 11 is
    // read in full, while block_size at 41 comes out as 0.
    std::copy_n(bytes.begin(), std::min(bytes.size(), header_size), whole.begin());
    const base::byte_view r(whole);
    patch_header h;
    h.magic = text_at<4>(r, at::magic);
    h.format_version = text_at<5>(r, at::format_version);
    h.text1_length = r.u8(at::text1_length);
    h.old_crc = r.u32(at::old_crc);
    h.text2_length = r.u8(at::text2_length);
    h.access_time = r.s32(at::access_time);
    h.modify_time = r.s32(at::modify_time);
    h.new_crc = r.u32(at::new_crc);
    h.text3_length = r.u8(at::text3_length);
    h.block_size = r.u16(at::block_size);
    h.new_size = r.u32(at::new_size);
    h.bitmap_length = r.u32(at::bitmap_length);
    h.block_count = r.u32(at::block_count);
    h.literal_offset = r.s32(at::literal_offset);
    h.text4_length = r.u16(at::text4_length);
    h.password_crc = r.u32(at::password_crc);
    return h;
}

std::array<uint8_t, header_size> write_patch_header(const patch_header& h) {
    namespace at = header_offset;
    // Starting from zeros is what clears the reserved bytes, since no write below reaches them.
    std::array<uint8_t, header_size> bytes{};
    base::byte_writer w(bytes);
    put_text(w, at::magic, h.magic);
    put_text(w, at::format_version, h.format_version);
    w.u8(at::text1_length, h.text1_length);
    w.u32(at::old_crc, h.old_crc);
    w.u8(at::text2_length, h.text2_length);
    // Signed fields travel as their two's complement bits: -1 is stored as 0xFFFFFFFF and s32
    // reads it back as -1.
    w.u32(at::access_time, static_cast<uint32_t>(h.access_time));
    w.u32(at::modify_time, static_cast<uint32_t>(h.modify_time));
    w.u32(at::new_crc, h.new_crc);
    w.u8(at::text3_length, h.text3_length);
    w.u16(at::block_size, h.block_size);
    w.u32(at::new_size, h.new_size);
    w.u32(at::bitmap_length, h.bitmap_length);
    w.u32(at::block_count, h.block_count);
    w.u32(at::literal_offset, static_cast<uint32_t>(h.literal_offset));
    w.u16(at::text4_length, h.text4_length);
    w.u32(at::password_crc, h.password_crc);
    return bytes;
}

patch_header make_patch_header() {
    patch_header h;
    h.magic = patch_magic;
    h.format_version = format_version_150;
    return h;
}

bool has_patch_magic(const patch_header& header) {
    return header.magic == patch_magic;
}

bool has_magic_ignoring_case(const patch_header& header) {
    // Folds ASCII letters only, independent of the locale.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(header.magic[0]) == 'M' && upper(header.magic[1]) == 'D' &&
           upper(header.magic[2]) == 'F' && header.magic[3] == '\0';
}

bool has_format_version_150(const patch_header& header) {
    return header.format_version == format_version_150;
}

bool patch_sizes_fit(const patch_header& header, uint64_t file_size) {
    if (header.block_size > max_block_size) return false;
    const uint64_t start = bitmap_offset(header);
    // Subtracting only when the file reaches past start keeps the unsigned difference from
    // wrapping. With 30 bytes of texts start is 158, so a file of 200 bytes leaves 42: a
    // bitmap_length of 42 passes and 43 fails.
    const uint64_t left = file_size > start ? file_size - start : 0;
    return header.bitmap_length <= left;
}

}  // namespace updzolt::patch
