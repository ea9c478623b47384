// The block loop: builds NEW from OLD, the control bits of the bitmap and the
// literal stream of a difference file. It works on three small byte
// interfaces, so the same loop serves apply_patch on files and any caller
// that holds the data in memory (the encoder's self-check, the tests).
//
// Control bits are taken from the unmasked bitmap, byte 0 first, each byte
// from bit 0 (value 1) to bit 7. Per block: two operation bits (the first is
// the high bit), then one mask bit per byte for op_mix or 24 offset bits,
// least significant first, for op_seek_copy.
//
// Damaged input never stops the loop early by itself: a short read from OLD
// or from the literal stream fills the rest of the block with zero bytes and
// the block is written at its full length; the checksum of NEW shows the
// damage. Control bits past the end of the bitmap read as 0. So that a
// hostile header (a block_count of billions over a few bitmap bytes) cannot
// make the loop run or write without end, once the bits have run out the
// loop goes on only while zero bits can still describe a correct NEW: it
// stops at the first block of length 0 (NEW's size is reached) or at the
// first block that OLD cannot fill. Before that point each block takes at
// least two real bits, so the number of blocks is bounded by the bitmap, and
// after it by OLD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "patch/format.h"

namespace updzolt::patch {

// The three byte interfaces below each have an optional direct access to
// bytes they hold in memory (view, peek, room). The loop builds blocks
// straight from and into that memory when a block lies inside it, and falls
// back to read and write otherwise; the default gives no direct access, so
// a source or sink that only implements read or write works unchanged. The
// loop may read any byte shown and write any byte of a room, also past the
// blocks it builds there (whole words are faster than exact lengths).

// OLD bytes held in memory: bytes are OLD[start, start + bytes.size()).
struct old_view {
    std::span<const uint8_t> bytes;
    uint64_t start = 0;
};

// OLD: read at a position that reading advances and seek sets.
class old_source {
  public:
    virtual ~old_source() = default;
    // Reads up to out.size() bytes at the current position and advances it
    // by the count read, which is less than that only at the end of OLD.
    virtual std::size_t read(std::span<uint8_t> out) = 0;
    virtual void seek(uint64_t offset) = 0;
    // OLD bytes in memory that contain position (start <= position <
    // start + bytes.size()), or an empty view. Leaves the read position alone. The
    // view stays valid until the next call of read, seek or view.
    virtual old_view view(uint64_t position) {
        (void)position;
        return {};
    }
};

// The literal stream, read strictly in order.
class literal_source {
  public:
    virtual ~literal_source() = default;
    // Reads up to out.size() bytes; fewer only at the end of the stream.
    virtual std::size_t read(std::span<uint8_t> out) = 0;
    // The next bytes of the stream held in memory, not yet consumed (empty
    // when there are none); valid until the next call of any member.
    virtual std::span<const uint8_t> peek() { return {}; }
    // Consumes the first n bytes of what peek showed.
    virtual void consume(std::size_t n) { (void)n; }
};

// NEW, written strictly in order. Write errors are not reported here: the
// checksum of the finished file is the proof.
class new_sink {
  public:
    virtual ~new_sink() = default;
    virtual void write(std::span<const uint8_t> data) = 0;
    // Memory for the next bytes of NEW (empty when the sink has none); valid
    // until the next call of any member. Bytes put there become part of NEW
    // by commit, in order.
    virtual std::span<uint8_t> room() { return {}; }
    // Appends the first n bytes of room.
    virtual void commit(std::size_t n) { (void)n; }
};

// Called before every block b with b % interval == 0 (so first before block
// 0); an interval of 0, or an empty call, means no calls.
struct progress_hook {
    uint32_t interval = 0;
    std::function<void()> call;
};

enum class block_loop_status : uint8_t {
    completed,         // all block_count blocks were built
    bitmap_exhausted,  // the control bits ran out and the loop stopped (see above)
    bad_block_size,    // block_size above max_block_size; nothing was written
};

struct block_loop_result {
    block_loop_status status = block_loop_status::completed;
    uint32_t blocks_built = 0;
    uint64_t bytes_written = 0;
};

// Runs the loop over the header's block_count, block_size and new_size with
// the given UNMASKED bitmap. OLD is read from position 0 on (the loop seeks
// it there first); literals are read from the literal source's current
// position on.
[[nodiscard]] block_loop_result run_block_loop(const patch_header& header,
                                               std::span<const uint8_t> bitmap, old_source& old,
                                               literal_source& literals, new_sink& out,
                                               const progress_hook& progress = {});

// The key that masks the bitmap: the low 8 bits of password_hash.
[[nodiscard]] uint8_t bitmap_key(const char* password);

// XORs every byte with the key; masking and unmasking are the same.
void unmask_bitmap(std::span<uint8_t> bitmap, uint8_t key);

// In-memory byte sources.
class span_old_source final : public old_source {
  public:
    explicit span_old_source(std::span<const uint8_t> data) : data_(data) {}
    std::size_t read(std::span<uint8_t> out) override;
    void seek(uint64_t offset) override { position_ = offset; }
    old_view view(uint64_t position) override;

  private:
    std::span<const uint8_t> data_;
    uint64_t position_ = 0;
};

class span_literal_source final : public literal_source {
  public:
    explicit span_literal_source(std::span<const uint8_t> data) : data_(data) {}
    std::size_t read(std::span<uint8_t> out) override;
    std::span<const uint8_t> peek() override { return data_.subspan(position_); }
    void consume(std::size_t n) override { position_ += n; }

  private:
    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
};

// Appends to a vector; its room is a buffer of its own, so that the loop
// builds blocks in memory, and commit appends from there.
class vector_new_sink final : public new_sink {
  public:
    explicit vector_new_sink(std::vector<uint8_t>& out) : out_(out) {}
    void write(std::span<const uint8_t> data) override {
        out_.insert(out_.end(), data.begin(), data.end());
    }
    std::span<uint8_t> room() override {
        if (room_.empty()) room_.resize(room_size);
        return room_;
    }
    void commit(std::size_t n) override { write(std::span(room_).first(n)); }

  private:
    static constexpr std::size_t room_size = 64 * 1024;
    std::vector<uint8_t>& out_;
    std::vector<uint8_t> room_;
};

}  // namespace updzolt::patch
