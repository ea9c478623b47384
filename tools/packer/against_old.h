// Rows compressed against OLD (package::row_encoding::zstd_against_old):
// one zstd frame whose matches reach into OLD, given to zstd as the frame's
// prefix. zstd then finds moved text in OLD itself, so the difference file
// it compresses best is often not the planned one: with its op_mix blocks
// turned into op_literal blocks, or with every block a literal (its literal
// stream is NEW, and the row is about zstd's own delta of NEW against OLD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "package/update_table.h"

namespace updzolt::packer {

// The binary tree of the match finder at the high levels: the level's own,
// or one that reaches back over the whole window (up to 64 MiB more than
// the level's own, 128 MiB in all), which finds more of the short matches
// far back in a large window.
enum class frame_tree { level_own, whole_window };

// One zstd frame of file with its length and checksum, at level with
// long-distance matching in a window of window_log, and prefix (when not
// empty) as the frame's prefix; empty when zstd fails. The compressor's
// tables are one block of memory of its own, given back to the system as
// soon as the frame is made: compressions follow each other on several
// threads, and tables freed into one thread's heap would stay there, out
// of reach of the next compression on another thread.
std::vector<std::uint8_t> compress_frame(std::span<const std::uint8_t> file,
                                         std::span<const std::uint8_t> prefix, int level,
                                         int window_log,
                                         frame_tree tree = frame_tree::whole_window);

// The memory that compress_frame holds for its tables at level in a
// window of window_log (the input and output aside); 0 when zstd cannot
// tell.
std::size_t frame_workspace_size(int level, int window_log,
                                 frame_tree tree = frame_tree::whole_window);

// The memory that compress_frame holds beside its input and prefix for a
// file of file_size bytes: the compressor's tables and its output, at most.
std::size_t frame_memory(std::size_t file_size, std::size_t prefix_size, int level, int window_log,
                         frame_tree tree = frame_tree::whole_window);

// file compressed at level with old as its prefix, in a window that holds
// both (what the updater accepts for the pair); empty when zstd fails.
std::vector<std::uint8_t> compress_against_old(std::span<const std::uint8_t> file,
                                               std::span<const std::uint8_t> old, int level);

// What compress_against_old holds beside its input and old.
std::size_t against_old_memory(std::size_t file_size, std::size_t old_size, int level);

// The bytes that packed decodes to with old as its prefix, one byte more
// than expected_size at most (so that a longer output shows); empty when it
// does not decode, or its window passes what the updater accepts.
std::vector<std::uint8_t> decode_against_old(std::span<const std::uint8_t> packed,
                                             std::span<const std::uint8_t> old,
                                             std::size_t expected_size);

// Another difference file for the same OLD and NEW as file: the same blocks
// with each op_mix an op_literal of its NEW bytes, and each op_copy that the
// change leaves reading elsewhere an op_seek_copy (an op_literal where the
// offset is out of reach). Empty when file cannot be read as a difference
// file without a password, or the new file does not rebuild new_data.
std::vector<std::uint8_t> without_mixes(std::span<const std::uint8_t> file,
                                        std::span<const std::uint8_t> old,
                                        std::span<const std::uint8_t> new_data);

// The difference file of file's texts and times whose blocks of 256 bytes
// are all op_literal; empty as above.
std::vector<std::uint8_t> all_literal(std::span<const std::uint8_t> file,
                                      std::span<const std::uint8_t> old,
                                      std::span<const std::uint8_t> new_data);

// The fields of a row of NEW against OLD
// (package::row_encoding::zstd_new_against_old) from which the reader
// rebuilds file, a difference file of literals only: its release names,
// CRCs, time and sizes. None when the reader would rebuild another file:
// file is not all literals in blocks of 256 bytes, has a third or fourth
// text or a password, two different times, or a text that a release name
// of the update table does not hold.
std::optional<package::update_record> literal_row_fields(std::span<const std::uint8_t> file);

// What the reader puts before the decoded NEW of such a row: the head and
// the bitmap.
std::vector<std::uint8_t> literal_file_start(const package::update_record& record);

}  // namespace updzolt::packer
