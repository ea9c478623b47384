// Buffered file streams of the engine: the byte sources and sink of the
// block loop over files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/file.h"
#include "base/large_buffer.h"
#include "base/mapped_file.h"
#include "patch/block_loop.h"

namespace updzolt::patch::internal {

// Buffers of the engine's file streams: much larger than a block, so that
// reads and writes cost few system calls.
inline constexpr std::size_t stream_buffer_size = 64 * 1024;
// The first read after a seek outside the buffer.
inline constexpr std::size_t min_fill_size = 16 * 1024;
// OLD is cached in aligned chunks of this size, old_cache_chunks of them
// (a fixed amount of memory whatever OLD's size); a sequential miss reads
// up to old_read_ahead chunks at once.
inline constexpr std::size_t old_chunk_size = 8 * 1024;
inline constexpr std::size_t old_cache_chunks = 222;
inline constexpr std::size_t old_read_ahead = 4;
// An op_seek_copy lands in OLD's first 2^24 bytes only: the checksum pass
// keeps that much of OLD (all of it when smaller) in memory, mapped or read,
// so that no seek costs a read; the part beyond streams through mappings
// that move on or, where it cannot be mapped, the chunk cache.
inline constexpr std::size_t seek_window_size = std::size_t{1} << 24;
// From this size on, where the blocks are likely to seek often, the window
// is read into huge pages rather than mapped, where the system offers them.
inline constexpr std::size_t huge_window_size = 2 * base::huge_page_size;
// NEW is written new_write_size bytes at a time (but for its last piece),
// so that every write starts and ends at a multiple of that size in the
// file: the system takes such writes much faster than ones that end inside
// a page (9.4 MB in 256 KiB writes: 2.7 ms; in writes of 250,000 bytes:
// 5 ms). Its buffer holds new_min_room bytes more, so that room() always
// hands out at least that many: what is built past a write stays for the
// next.
inline constexpr std::size_t new_write_size = 256 * 1024;
inline constexpr std::size_t new_min_room = 16 * 1024;
inline constexpr std::size_t new_buffer_size = new_write_size + new_min_room;
// NEW's write buffer follows OLD's seek window in one block of memory when
// the window is read into memory, or the chunk cache when there is no
// window (blocks the system may back with huge pages); beside a mapped
// window it is a buffer of its own. The cache is only made when OLD is read
// beyond the window.
inline constexpr std::size_t old_cache_size = old_cache_chunks * old_chunk_size;
static_assert(old_cache_size + new_buffer_size == 2 * 1024 * 1024);

// A file read in place through one mapping of up to moving_map_size bytes,
// which moves on with the reading (so that its memory stays bounded); its
// starts are aligned to moving_map_alignment.
inline constexpr std::size_t moving_map_size = 2 * 1024 * 1024;
inline constexpr std::size_t moving_map_alignment = 64 * 1024;
class moving_map {
  public:
    explicit moving_map(base::file& file) : file_(file) {}
    // The mapped bytes of the file from position on: at least min_fill_size
    // of them unless the file ends sooner. Empty at or past the end of the
    // file, and once the file cannot be mapped (failed() then).
    std::span<const uint8_t> at(uint64_t position);
    bool failed() const { return failed_; }

  private:
    base::file& file_;
    base::mapped_file map_;
    uint64_t start_ = 0;  // file offset of the mapping's first byte
    uint64_t end_ = 0;    // the file's size when it was mapped
    bool failed_ = false;
};

// Reads an open file at a logical position through one buffer, with reads
// at absolute offsets (the stream's own position is not used). A seek that
// lands inside the buffered range only moves the cursor. Sequential reading
// fills the whole buffer at a time; the first read after a jump is small.
class buffered_input {
  public:
    explicit buffered_input(base::file& file, std::size_t buffer_size = stream_buffer_size);
    std::size_t read(std::span<uint8_t> out);
    void seek(uint64_t offset) { position_ = offset; }
    // The buffered bytes from the position on, reading the file when the
    // position lies outside the buffer; empty at the end of the file.
    std::span<const uint8_t> peek();
    void skip(std::size_t n) { position_ += n; }
    // How many times the file itself was read; lets tests see buffer hits.
    uint64_t file_reads() const { return file_reads_; }

  private:
    bool refill();

    base::file& file_;
    std::size_t capacity_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
    std::size_t buffer_length_ = 0;
    std::size_t fill_size_ = 0;  // bytes asked for by the latest refill
    uint64_t position_ = 0;      // logical position of the next read
    uint64_t file_reads_ = 0;
};

// OLD through its seek window (once checksum has made it) and, beyond the
// window, a moving mapping or, where OLD cannot be mapped, a direct-mapped
// cache of aligned chunks: chunk c lives in slot c % old_cache_chunks.
// Seeks back to recently read places, common in difference files, then
// cost no read of the file.
class file_old_source final : public old_source {
  public:
    // many_seeks: the blocks are likely to seek often, which a window read
    // into huge pages serves faster than a mapped one.
    explicit file_old_source(base::file& file, std::size_t window = seek_window_size,
                             bool many_seeks = false);
    std::size_t read(std::span<uint8_t> out) override;
    void seek(uint64_t offset) override { position_ = offset; }
    // The chunk holding position, joined with the chunks after it that lie
    // in the slots after its slot.
    old_view view(uint64_t position) override;
    // How many times the file itself was read; lets tests see cache hits.
    uint64_t file_reads() const { return file_reads_; }
    // Memory for NEW's write buffer (new_buffer_size bytes), which lives as
    // long as this source; checksum() uses it before the blocks do.
    std::span<uint8_t> new_buffer();
    // The CRC-32 of the whole file, as file_crc gives it (a read error ends
    // it as the end of the file does), taken in one pass that leaves the
    // file's first part in memory for the blocks: its seek window or, when
    // the window cannot be had, its first chunks in the cache. Call it
    // before any other member.
    [[nodiscard]] uint32_t checksum();
    // The bytes of OLD held in the seek window.
    std::size_t window_length() const { return window_length_; }

  private:
    struct slot {
        uint64_t chunk = UINT64_MAX;  // none
        std::size_t length = 0;       // less than a chunk at the end of OLD
    };
    // The slot of chunk, read from the file when it does not hold it.
    const slot& load(uint64_t chunk);
    // Reads count chunks from chunk on into their slots, which must follow
    // each other; returns the count of bytes read.
    std::size_t read_chunks(uint64_t chunk, std::size_t count);
    uint8_t* slot_data(std::size_t index) { return cache_.data() + index * old_chunk_size; }
    // Makes the chunk cache, with room for NEW's buffer after it.
    void make_cache();
    // Reads the window and takes the CRC of it; sets value and offset to
    // where the pass goes on. False when the window cannot be had (a stream
    // of unknown length, no memory).
    bool fill_window(uint32_t& value, uint64_t& offset);
    // fill_window by a mapping of the file, or by reading it into memory
    // (which may end short, where the file does); false when that cannot be
    // had.
    bool map_window(std::size_t capacity, uint32_t& value, uint64_t& offset);
    bool read_window(std::size_t capacity, uint32_t& value, uint64_t& offset);
    // The mapped bytes of OLD from position on beyond the window; empty at
    // the end of OLD and where it cannot be mapped (the chunks then).
    std::span<const uint8_t> beyond_window(uint64_t position);

    base::file& file_;
    moving_map beyond_;         // once checksum has made the window
    base::large_buffer cache_;  // none until OLD is read beyond the window
    std::size_t window_capacity_;
    bool many_seeks_;
    // The window: OLD's first part mapped, or read into memory followed by
    // NEW's buffer.
    base::mapped_file window_map_;
    base::large_buffer window_;
    const uint8_t* window_data_ = nullptr;
    std::unique_ptr<uint8_t[]> own_new_buffer_;
    std::span<uint8_t> new_buffer_;
    std::size_t window_length_ = 0;
    bool window_is_file_ = false;
    bool map_beyond_ = false;  // beyond the window, OLD is read mapped where it can be
    std::array<slot, old_cache_chunks> slots_{};
    uint64_t position_ = 0;
    uint64_t file_reads_ = 0;
};

// The literal stream from an absolute offset of the difference file on; a
// negative offset gives an empty stream.
class file_literal_source final : public literal_source {
  public:
    file_literal_source(base::file& file, int64_t offset);
    std::size_t read(std::span<uint8_t> out) override;
    std::span<const uint8_t> peek() override;
    void consume(std::size_t n) override { position_ += n; }

  private:
    moving_map map_;
    buffered_input input_;  // where the file cannot be mapped
    uint64_t position_;
    bool empty_;
};

// Writes NEW through one buffer. Write errors are remembered, not reported
// per call: the checksum of the finished file is the proof.
class file_new_sink final : public new_sink {
  public:
    explicit file_new_sink(base::file& file);
    // Writes through the given buffer (new_buffer_size bytes), which must
    // outlive the sink.
    file_new_sink(base::file& file, std::span<uint8_t> buffer);
    void write(std::span<const uint8_t> data) override;
    // Writes new_write_size bytes first when less than new_min_room are
    // left.
    std::span<uint8_t> room() override;
    void commit(std::size_t n) override { length_ += n; }
    // Writes all that the buffer holds; false once a write has failed.
    bool flush();
    // The system's reason for the first write that failed, or empty.
    [[nodiscard]] const std::string& failure() const { return failure_; }

  private:
    // Writes the first new_write_size bytes; the rest moves to the front.
    void write_out();
    void note_failure();

    base::file& file_;
    std::unique_ptr<uint8_t[]> own_buffer_;
    std::span<uint8_t> buffer_;
    std::size_t length_ = 0;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace updzolt::patch::internal
