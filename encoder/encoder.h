// The difference-file encoder: turns an OLD and a NEW file into an MDF 1.50
// difference file that rebuilds NEW from OLD exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "encoder/block_prices.h"

namespace updzolt::encoder {

// A size that counts for a difference file, and the memory it takes to find.
struct file_measure {
    // Called from several threads at once.
    std::function<uint64_t(std::span<const uint8_t> file)> size;
    // Optional: the bytes that size() holds beside a file of n bytes while it
    // runs, so that no more trials run at once than memory allows.
    std::function<uint64_t(uint64_t n)> memory;
    explicit operator bool() const { return static_cast<bool>(size); }
};

struct encode_options {
    int block_size = 0;    // 0: choose the size giving the smallest file; else 1..256
    std::string password;  // empty: none
    std::string text1, text2, text3, text4;
    int32_t access_time = 0, modify_time = 0;
    // Optional, called from the calling thread with rising fractions and the
    // phase of the work ("indexing OLD", "planning blocks" ...).
    std::function<void(double fraction, std::string_view phase)> progress;
    // At most this many threads run at once; 0: as many as the machine has
    // processors, at most default_thread_limit.
    int threads = 0;
    // Optional: the size that counts for a difference file, for example once
    // it is compressed. With block_size 0 the block size is then chosen by
    // it rather than by the raw size: the files of a range of block sizes are
    // made and measured, and the smallest wins.
    file_measure measure;
    // Optional beside measure: a far cheaper size that ranks files about as
    // measure does (a fast compression level for a slow one). The range of
    // block sizes is then ranked by it, and measure decides only between
    // the few whose estimates are too close to tell apart.
    file_measure estimate;
    // With measure and block_size 0: the diagonals the planner follows at
    // once, 1 to 16 (more find more alignments, in more time); 0: its default.
    int slots = 0;
    // What the planner minimises when it plans a block size: the raw size
    // by default.
    block_prices prices;
    // With measure and block_size 0: the block size ranked best is planned
    // again with each of these prices too, and whichever plan gives the
    // smallest file by measure wins.
    std::vector<block_prices> other_prices;
};

// The thread count used when none is asked for: more threads than this
// gain little, as the tasks then wait on memory.
inline constexpr int default_thread_limit = 8;

// The memory that an encoding by measure keeps within where it can, OLD and
// NEW included: NEW's size and 256 MiB. Its trials run at once as far as
// what the inputs leave of it allows (a trial that needs more runs alone).
inline constexpr uint64_t memory_bound_beside_new = uint64_t{256} << 20;
inline uint64_t memory_bound(uint64_t new_size) {
    return new_size + memory_bound_beside_new;
}
// What the bound leaves beside `held` bytes; 0 when they pass it.
inline uint64_t memory_left(uint64_t held, uint64_t new_size) {
    const uint64_t bound = memory_bound(new_size);
    return held < bound ? bound - held : 0;
}

struct encoded_difference {
    std::vector<uint8_t> file;  // the whole difference file
    int block_size = 0;         // the block size used
};
using encode_result = base::result<encoded_difference>;

// Builds the difference file in memory and proves it by applying it with the
// engine's block loop before returning it. The output depends only on the
// inputs and options, never on the number of threads.
encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options);

// The size of the difference file that the same search would give if
// op_seek_copy could reach all of OLD: a bound that no file of the format
// can beat by this encoder's search, to measure what the limit costs. For
// benchmarks: it indexes all of OLD (4 bytes a byte) and writes nothing.
uint64_t size_without_seek_limit(std::span<const uint8_t> old_data,
                                 std::span<const uint8_t> new_data, const encode_options& options);

// op_seek_copy reaches only OLD's first 16,777,215 bytes; past them OLD is read
// only onward from the last seek. True when OLD or NEW is larger than 16 MiB,
// so that parts of NEW may lie where no operation can reach what matches them.
[[nodiscard]] bool passes_seek_window(uint64_t old_size, uint64_t new_size);

// The one-line warning for such a pair (without a program prefix): the limit
// and the size of the difference file as a share of NEW.
std::string seek_window_warning(uint64_t new_size, uint64_t file_size);

// The size of a difference file as a share of NEW: in percent rounded to
// two decimals (57.65), and as the text "57.65% of NEW".
double share_of_new_percent(uint64_t new_size, uint64_t file_size);
std::string share_of_new(uint64_t new_size, uint64_t file_size);

}  // namespace updzolt::encoder
