// What `updpack build --compress` stores in a row for OLD -> NEW: the
// difference file made with the block size that compresses best, compressed
// when that is smaller. Writes the row's data (unpadded, unscrambled) to
// OUT, and prints its encoding, stored and uncompressed length. FORM zstd
// keeps to the zstd encoding (the row before mix differences); FORM best
// (the default) lets mix differences compete, as build does.
//
// With --restore, turns a row's data stored with mix differences back into
// the plain difference file, as the updater's extraction does.
//
// usage: compressed_row OLD NEW OUT [zstd|best]
//        compressed_row --restore OLD ROW OUT
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/encoder/bench_inputs.h"
#include "encoder/encoder.h"
#include "tools/packer/mix_rows.h"
#include "tools/packer/packer.h"

using namespace updzolt;

namespace {

bool write_out(const char* path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (out.flush()) return true;
    std::fprintf(stderr, "compressed_row: cannot write %s\n", path);
    return false;
}

int restore(const char* old_path, const char* row_path, const char* out_path) {
    std::vector<uint8_t> old_data, row;
    if (!bench::read_pair(old_path, row_path, old_data, row)) return 1;
    const unsigned long long size = ZSTD_getFrameContentSize(row.data(), row.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return 1;
    std::vector<uint8_t> stored(size);
    const std::size_t n = ZSTD_decompress(stored.data(), stored.size(), row.data(), row.size());
    if (ZSTD_isError(n) || n != size) return 1;
    const std::vector<uint8_t> file = packer::restore_mix_differences(stored, old_data);
    if (file.empty()) return 1;
    return write_out(out_path, file) ? 0 : 1;
}

const char* encoding_name(package::row_encoding encoding) {
    return encoding == package::row_encoding::zstd_mix_differences ? "mix" : "zstd";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--restore") == 0)
        return restore(argv[2], argv[3], argv[4]);
    const std::string form = argc == 5 ? argv[4] : "best";
    if ((argc != 4 && argc != 5) || (form != "zstd" && form != "best")) {
        std::fprintf(stderr,
                     "usage: compressed_row OLD NEW OUT [zstd|best]\n"
                     "       compressed_row --restore OLD ROW OUT\n");
        return 64;
    }
    std::vector<uint8_t> old_data, new_data;
    if (!bench::read_pair(argv[1], argv[2], old_data, new_data)) return 1;
    encoder::encode_options options;
    packer::row_compression compression;
    if (form == "best")
        compression.set_measures(options, old_data);
    else
        compression.set_measures(options);
    const encoder::encode_result encoded = encoder::encode_difference(old_data, new_data, options);
    if (!encoded.ok()) {
        std::fprintf(stderr, "compressed_row: %s\n", encoded.failure().message.c_str());
        return 1;
    }
    packer::row_compression::form packed = compression.smallest(encoded->file);
    const bool compressed = !packed.data.empty() && packed.data.size() < encoded->file.size();
    const std::vector<uint8_t>& row = compressed ? packed.data : encoded->file;
    if (!write_out(argv[3], row)) return 1;
    std::printf("%s %zu %zu block size %d\n", compressed ? encoding_name(packed.encoding) : "plain",
                row.size(), encoded->file.size(), encoded->block_size);
    return 0;
}
