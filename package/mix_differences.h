// Difference files whose op_mix literals are stored as differences from OLD.
//
// An op_mix block keeps the OLD bytes whose mask bit is 1 and takes the
// others from the literal stream. Those literals mostly sit where code has
// moved a little: thousands of addresses change by the same small amount.
// Stored as (literal - OLD byte at its place) mod 256 they become a few
// repeated values that compress to almost nothing. Every other byte of the
// file, op_literal bytes included, is stored as it is. An OLD byte past the
// end of OLD counts as 0, as the block loop fills a short read with zeros.
//
// The walk reads the control bits from the bitmap in the difference file and
// OLD through positioned reads, a small buffer of each, so that it runs in
// fixed memory for files of any size. Only files without a password (bitmap
// key 0) are handled: the rows of a package never carry one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/file.h"

namespace updzolt::package {

// The header fields of a difference file that the walk needs.
struct mix_layout {
    std::uint64_t bitmap_offset = 0;
    std::uint32_t bitmap_length = 0;
    std::uint32_t literal_offset = 0;
    std::uint16_t block_size = 0;
    std::uint32_t block_count = 0;
    std::uint32_t new_size = 0;
};

inline constexpr std::size_t mix_header_size = 128;

// The layout of a header (its first 128 bytes), or none when the file cannot
// be walked: a block size of 0 or above 256, a password, or a literal stream
// that starts inside the header, texts or bitmap.
[[nodiscard]] std::optional<mix_layout> parse_mix_layout(
    std::span<const std::uint8_t, mix_header_size> header);

// Bytes at a position; fewer than n only at the end.
class positioned_bytes {
  public:
    virtual ~positioned_bytes() = default;
    virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

class span_bytes final : public positioned_bytes {
  public:
    explicit span_bytes(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;

  private:
    std::span<const std::uint8_t> data_;
};

class file_bytes final : public positioned_bytes {
  public:
    explicit file_bytes(base::file& file) : file_(file) {}
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        return file_.read_at(offset, {out, n});
    }

  private:
    base::file& file_;
};

// Turns the literal stream of a difference file into differences (store) or
// back (restore), piece by piece in order. The file bytes source must hold
// the whole bitmap before the first piece.
class mix_literal_walker {
  public:
    enum class direction { store, restore };
    mix_literal_walker(const mix_layout& layout, positioned_bytes& file, positioned_bytes& old,
                       direction way);
    // The next n bytes of the literal stream, changed in place. Bytes past
    // the last block's literals stay as they are.
    void transform(std::uint8_t* data, std::size_t n);

  private:
    enum class block_kind { none, mix, literal, done };
    bool next_bit();
    std::uint32_t take_bits(unsigned count);
    void next_block();
    std::uint8_t old_byte(std::uint64_t position);

    mix_layout layout_;
    positioned_bytes& file_;
    positioned_bytes& old_;
    direction way_;
    std::uint64_t bit_ = 0;  // of the bitmap, the next control bit
    std::uint64_t bitmap_bits_ = 0;
    std::uint64_t bits_start_ = 0;  // first bit of bits_
    std::size_t bits_bytes_ = 0;
    std::uint8_t bits_[4096];
    std::uint32_t block_ = 0;  // the next block to start
    std::uint64_t produced_ = 0;
    std::uint64_t old_position_ = 0;
    block_kind kind_ = block_kind::none;
    std::uint32_t left_ = 0;  // bytes of the current block still to walk
    std::uint32_t at_ = 0;    // place in the current block
    std::uint64_t window_start_ = 0;
    std::size_t window_bytes_ = 0;
    std::uint8_t window_[16384];
};

// The difference file of a row stored with mix differences, rebuilt in the
// plain form as its decoded bytes arrive: they are written to out as they
// come, and once the literal stream begins the bitmap is read back from out
// (which must be open for reading too) while OLD gives the bytes to add.
class mix_difference_writer {
  public:
    mix_difference_writer(base::file& out, base::file& old) : out_(out), old_(old) {}
    mix_difference_writer(const mix_difference_writer&) = delete;
    mix_difference_writer& operator=(const mix_difference_writer&) = delete;
    // False when out cannot be written or the header cannot be walked.
    [[nodiscard]] bool write(std::uint8_t* data, std::size_t n);
    // True when a whole header arrived (a file of fewer bytes is damaged).
    [[nodiscard]] bool finished() const { return header_bytes_ == mix_header_size; }
    // True when a whole header arrived and cannot be walked.
    [[nodiscard]] bool header_refused() const { return finished() && !layout_; }

  private:
    bool take_header(const std::uint8_t* data, std::size_t n);

    base::file& out_;
    base::file& old_;
    std::uint64_t written_ = 0;
    std::uint8_t header_[mix_header_size];
    std::size_t header_bytes_ = 0;
    std::optional<mix_layout> layout_;
    file_bytes out_bytes_{out_};
    file_bytes old_bytes_{old_};
    std::unique_ptr<mix_literal_walker> walker_;  // once the literal stream starts
};

}  // namespace updzolt::package
