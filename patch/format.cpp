#include "patch/format.h"

#include <algorithm>

namespace updzolt {

namespace {

// Reads little-endian numbers from a 128-byte copy of the header.
class header_reader {
  public:
    explicit header_reader(std::span<const uint8_t> bytes) {
        std::copy_n(bytes.begin(), std::min(bytes.size(), header_size), buffer_.begin());
    }
    uint8_t u8(std::size_t at) const { return buffer_[at]; }
    uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }
    uint32_t u32(std::size_t at) const {
        return uint32_t{u8(at)} | uint32_t{u8(at + 1)} << 8 | uint32_t{u8(at + 2)} << 16 |
               uint32_t{u8(at + 3)} << 24;
    }
    int32_t s32(std::size_t at) const { return static_cast<int32_t>(u32(at)); }
    template <std::size_t n>
    std::array<char, n> text(std::size_t at) const {
        std::array<char, n> out{};
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(buffer_[at + i]);
        return out;
    }

  private:
    std::array<uint8_t, header_size> buffer_{};
};

class header_writer {
  public:
    void u8(std::size_t at, uint8_t v) { buffer_[at] = v; }
    void u16(std::size_t at, uint16_t v) {
        u8(at, static_cast<uint8_t>(v));
        u8(at + 1, static_cast<uint8_t>(v >> 8));
    }
    void u32(std::size_t at, uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) u8(at + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void s32(std::size_t at, int32_t v) { u32(at, static_cast<uint32_t>(v)); }
    template <std::size_t n>
    void text(std::size_t at, const std::array<char, n>& t) {
        for (std::size_t i = 0; i < n; ++i) u8(at + i, static_cast<uint8_t>(t[i]));
    }
    const std::array<uint8_t, header_size>& bytes() const { return buffer_; }

  private:
    std::array<uint8_t, header_size> buffer_{};
};

}  // namespace

patch_header parse_patch_header(std::span<const uint8_t> bytes) {
    namespace at = header_offset;
    header_reader r(bytes);
    patch_header h;
    h.magic = r.text<4>(at::magic);
    h.format_version = r.text<5>(at::format_version);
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
    header_writer w;
    w.text(at::magic, h.magic);
    w.text(at::format_version, h.format_version);
    w.u8(at::text1_length, h.text1_length);
    w.u32(at::old_crc, h.old_crc);
    w.u8(at::text2_length, h.text2_length);
    w.s32(at::access_time, h.access_time);
    w.s32(at::modify_time, h.modify_time);
    w.u32(at::new_crc, h.new_crc);
    w.u8(at::text3_length, h.text3_length);
    w.u16(at::block_size, h.block_size);
    w.u32(at::new_size, h.new_size);
    w.u32(at::bitmap_length, h.bitmap_length);
    w.u32(at::block_count, h.block_count);
    w.s32(at::literal_offset, h.literal_offset);
    w.u16(at::text4_length, h.text4_length);
    w.u32(at::password_crc, h.password_crc);
    return w.bytes();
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

bool has_format_version_150(const patch_header& header) {
    return header.format_version == format_version_150;
}

}  // namespace updzolt
