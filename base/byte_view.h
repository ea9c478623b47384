// Little-endian numbers of fixed layouts in byte buffers: the project's one
// reader and writer of them. Reads through a view are checked against its
// end: a field that runs past it reads as zeros past the end, as a file cut
// short does, and covers() tells beforehand. Inner loops that have checked
// their bounds themselves use the unchecked loads below, on which the views
// rest.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace updzolt::base {

// The n-byte little-endian number at p (n of 1 to 8), all n bytes readable:
// one load on little-endian hosts.
template <std::size_t n>
uint64_t load_le(const uint8_t* p) {
    static_assert(n >= 1 && n <= 8);
    uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, n);
    } else {
        for (std::size_t k = 0; k < n; ++k) value |= uint64_t{p[k]} << (8 * k);
    }
    return value;
}

inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(load_le<4>(p));
}
inline uint64_t load_le64(const uint8_t* p) {
    return load_le<8>(p);
}

// Stores the low n bytes of value at p, little-endian.
template <std::size_t n>
void store_le(uint8_t* p, uint64_t value) {
    static_assert(n >= 1 && n <= 8);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, n);
    } else {
        for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

inline void store_le64(uint8_t* p, uint64_t value) {
    store_le<8>(p, value);
}

class byte_view {
  public:
    explicit byte_view(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    // True when n bytes from offset at lie inside the view.
    bool covers(std::size_t at, std::size_t n) const {
        return at <= bytes_.size() && n <= bytes_.size() - at;
    }
    uint8_t u8(std::size_t at) const { return static_cast<uint8_t>(field<1>(at)); }
    uint16_t u16(std::size_t at) const { return static_cast<uint16_t>(field<2>(at)); }
    uint32_t u32(std::size_t at) const { return static_cast<uint32_t>(field<4>(at)); }
    int32_t s32(std::size_t at) const { return static_cast<int32_t>(u32(at)); }
    uint64_t u64(std::size_t at) const { return field<8>(at); }
    // The n bytes from at, or an empty span when they do not all lie inside.
    std::span<const uint8_t> region(std::size_t at, std::size_t n) const {
        return covers(at, n) ? bytes_.subspan(at, n) : std::span<const uint8_t>{};
    }

  private:
    // The n-byte field at offset at, zeros past the end; no offset wraps
    // around.
    template <std::size_t n>
    uint64_t field(std::size_t at) const {
        if (covers(at, n)) return load_le<n>(bytes_.data() + at);
        std::array<uint8_t, n> inside{};
        if (at < bytes_.size()) std::memcpy(inside.data(), bytes_.data() + at, bytes_.size() - at);
        return load_le<n>(inside.data());
    }
    std::span<const uint8_t> bytes_;
};

// Writes numbers into a fixed layout; a field that would run past the end
// of the buffer is not written.
class byte_writer {
  public:
    explicit byte_writer(std::span<uint8_t> bytes) : bytes_(bytes) {}

    void u8(std::size_t at, uint8_t v) { field<1>(at, v); }
    void u16(std::size_t at, uint16_t v) { field<2>(at, v); }
    void u32(std::size_t at, uint32_t v) { field<4>(at, v); }

  private:
    template <std::size_t n>
    void field(std::size_t at, uint64_t v) {
        if (at <= bytes_.size() && n <= bytes_.size() - at) store_le<n>(bytes_.data() + at, v);
    }
    std::span<uint8_t> bytes_;
};

}  // namespace updzolt::base
