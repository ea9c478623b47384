// Reading a row's data area in clear: unscrambled block by block and, for a
// compressed row, decompressed on the way, in pieces of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/file.h"
#include "package/literal_file.h"
#include "package/update_table.h"

namespace updzolt::package {

// The largest zstd window a compressed row may use (128 MiB): the decoder's
// memory is at most this, or the row's decoded length when that is less.
inline constexpr int max_window_log = 27;

// The largest window log of a row compressed against OLD: the smallest
// whose window holds OLD and the decoded difference file, within zstd's
// bounds, as the frame's matches reach back over all of OLD.
[[nodiscard]] int window_log_against_old(std::uint64_t old_size, std::uint64_t decoded_length);

class row_reader {
  public:
    // Reads the area of record, which starts at byte start of package (the
    // package base offset plus its data_offset). The file stays the
    // caller's and must outlive the reader. A row compressed against OLD
    // is decoded with old, OLD's bytes, which must outlive the reader too;
    // without them it fails. Its frame may ask for a window of at most
    // OLD's size plus the row's decoded length. A row of NEW alone against
    // OLD reads as its difference file: the head and bitmap rebuilt from
    // the row's fields, then the frame's NEW.
    row_reader(base::file& package, std::int64_t start, const update_record& record,
               std::optional<std::span<const std::uint8_t>> old = std::nullopt);
    ~row_reader();
    row_reader(const row_reader&) = delete;
    row_reader& operator=(const row_reader&) = delete;

    // Up to out.size() decoded bytes into out; reads at most one more block of
    // the package when some output is ready. Returns 0 only at the end of
    // the data or once it failed.
    std::size_t read(std::span<std::uint8_t> out);

    // The data cannot be decoded: the package ends inside the area, the
    // encoding is unknown, or the compressed data is damaged or decodes to
    // another length than the row says.
    // For a compressed row, before the first read: takes the area's first
    // block and checks that its frame states the row's decoded length.
    [[nodiscard]] bool frame_states_length();

    bool failed() const { return state_ == state::failed; }
    // Every byte was read and was sound.
    bool finished() const { return state_ == state::finished; }
    // Bytes of the package read so far, whole blocks (for progress).
    std::int64_t stored_read() const { return stored_read_; }

  private:
    enum class state { reading, finished, failed };
    bool next_block();
    std::size_t read_plain(std::span<std::uint8_t> out);
    std::size_t read_compressed(std::span<std::uint8_t> out);
    std::size_t read_literal_start(std::span<std::uint8_t> out);
    bool start_frame();
    bool set_up_decoder(std::optional<std::span<const std::uint8_t>> old);
    std::size_t fail();

    base::file& package_;
    std::uint64_t position_ = 0;  // in the package, of the next block
    update_record record_;
    std::int64_t stored_read_ = 0;
    std::int64_t stored_kept_ = 0;  // of the area's data_length bytes
    std::uint8_t block_[package_block_size];
    std::size_t block_size_ = 0;  // bytes of block_ that belong to the area
    std::size_t block_used_ = 0;
    std::uint64_t decoded_ = 0;  // by the frame
    // The length the frame decodes to: the row's decoded length, less the
    // rebuilt start of a row of NEW against OLD (its head, then its bitmap).
    std::uint64_t frame_length_ = 0;
    std::uint8_t literal_head_[literal_head_capacity];
    std::size_t literal_head_length_ = 0;
    std::uint64_t literal_start_length_ = 0;
    std::uint64_t literal_start_read_ = 0;
    struct decoder;
    std::unique_ptr<decoder> decoder_;
    state state_ = state::reading;
};

// Opens path and seeks to the area of package.table[row]; null when the row
// is out of range, the file cannot be opened, or the area does not start at a
// 32-bit position.
struct row_file {
    base::file file;
    std::int64_t start = 0;
};
[[nodiscard]] row_file open_row(const char* package_path, const package_facts& package, int row);

// True when package.table[row] is compressed and its frame's header, in the
// area's first block, states the row's decoded length: what can be told of
// a row compressed against OLD without OLD.
[[nodiscard]] bool row_frame_states_length(const char* package_path, const package_facts& package,
                                           int row);

// The first count bytes of the difference file of package.table[row], in
// clear (fewer when the file is shorter): its header, for a check that does
// not extract the whole file. False when the row cannot be read or is
// damaged within those bytes.
[[nodiscard]] bool read_row_start(const char* package_path, const package_facts& package, int row,
                                  std::size_t count, std::vector<std::uint8_t>& out);

}  // namespace updzolt::package
