// Little-endian numbers of fixed layouts in byte buffers. Reads are checked
// against the view's end: a field that runs past it reads as zeros past the
// end, as a file cut short does, and covers() tells beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace updzolt::base {

class byte_view {
  public:
    explicit byte_view(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    // True when n bytes from offset at lie inside the view.
    bool covers(std::size_t at, std::size_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    uint8_t u8(std::size_t at) const { return byte(at, 0); }
    uint16_t u16(std::size_t at) const {
        return static_cast<uint16_t>(byte(at, 0) | byte(at, 1) << 8);
    }
    uint32_t u32(std::size_t at) const {
        return uint32_t{byte(at, 0)} | uint32_t{byte(at, 1)} << 8 | uint32_t{byte(at, 2)} << 16 |
               uint32_t{byte(at, 3)} << 24;
    }
    int32_t s32(std::size_t at) const { return static_cast<int32_t>(u32(at)); }
    // The n bytes from at, or an empty span when they do not all lie inside.
    std::span<const uint8_t> region(std::size_t at, std::size_t n) const {
        return covers(at, n) ? bytes_.subspan(at, n) : std::span<const uint8_t>{};
    }

  private:
    // Byte i of the field at offset at; no offset wraps around.
    uint8_t byte(std::size_t at, std::size_t i) const {
        return at < bytes_.size() && i < bytes_.size() - at ? bytes_[at + i] : 0;
    }
    std::span<const uint8_t> bytes_;
};

// Writes numbers into a fixed layout; a field that would run past the end
// of the buffer is not written.
class byte_writer {
  public:
    explicit byte_writer(std::span<uint8_t> bytes) : bytes_(bytes) {}

    void u8(std::size_t at, uint8_t v) {
        if (at < bytes_.size()) bytes_[at] = v;
    }
    void u16(std::size_t at, uint16_t v) {
        if (!fits(at, 2)) return;
        u8(at, static_cast<uint8_t>(v));
        u8(at + 1, static_cast<uint8_t>(v >> 8));
    }
    void u32(std::size_t at, uint32_t v) {
        if (!fits(at, 4)) return;
        for (std::size_t i = 0; i < 4; ++i) u8(at + i, static_cast<uint8_t>(v >> (8 * i)));
    }

  private:
    bool fits(std::size_t at, std::size_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    std::span<uint8_t> bytes_;
};

}  // namespace updzolt::base
