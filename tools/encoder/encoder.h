// The difference-file encoder: turns an OLD and a NEW file into an MDF 1.50
// difference file that rebuilds NEW from OLD exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace updzolt::encoder {

struct encode_options {
    int block_size = 0;    // 0: choose the size giving the smallest file; else 1..256
    std::string password;  // empty: none
    std::string text1, text2, text3, text4;
    int32_t access_time = 0, modify_time = 0;
    std::function<void(double fraction)> progress;  // optional, called from the calling thread
    int threads = 0;                                // 0: as many as the machine has
    // Optional: the size that counts for a difference file, for example once
    // it is compressed. With block_size 0 the block size is then chosen by
    // it rather than by the raw size: the files of a range of block sizes are
    // made and measured, and the smallest wins. Called from several threads
    // at once.
    std::function<uint64_t(std::span<const uint8_t> file)> measure;
};

struct encode_result {
    bool ok = false;
    std::string error;          // set when !ok
    std::vector<uint8_t> file;  // the whole difference file when ok
    int block_size = 0;         // the block size used
};

// Builds the difference file in memory and proves it by applying it with the
// engine's block loop before returning it. The output depends only on the
// inputs and options, never on the number of threads.
encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options);

}  // namespace updzolt::encoder
