// What `updpack build --compress` stores in a row for OLD -> NEW: the
// difference file made with the block size that compresses best, compressed
// when that is smaller. Writes the row's data (unpadded, unscrambled) to
// OUT, and prints its encoding, stored and uncompressed length.
//
// usage: compressed_row OLD NEW OUT
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench/encoder/bench_inputs.h"
#include "tools/encoder/encoder.h"
#include "tools/packer/packer.h"

using namespace updzolt;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: compressed_row OLD NEW OUT\n");
        return 64;
    }
    std::vector<uint8_t> old_data, new_data;
    if (!bench::read_pair(argv[1], argv[2], old_data, new_data)) return 1;
    encoder::encode_options options;
    packer::row_compression compression;
    compression.set_measures(options);
    const encoder::encode_result encoded = encoder::encode_difference(old_data, new_data, options);
    if (!encoded.ok()) {
        std::fprintf(stderr, "compressed_row: %s\n", encoded.failure().message.c_str());
        return 1;
    }
    const std::vector<uint8_t> packed = compression.compressed(encoded->file);
    const bool compressed = !packed.empty() && packed.size() < encoded->file.size();
    const std::vector<uint8_t>& row = compressed ? packed : encoded->file;
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "compressed_row: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s %zu %zu block size %d\n", compressed ? "zstd" : "plain", row.size(),
                encoded->file.size(), encoded->block_size);
    return 0;
}
