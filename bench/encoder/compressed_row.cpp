// What `updpack build --compress` stores in a row for OLD -> NEW: the
// difference file made with the block size that compresses best, compressed
// when that is smaller. Writes the row's data (unpadded, unscrambled) to
// OUT, and prints its encoding, stored and uncompressed length. FORM zstd
// keeps to the zstd encoding (the row before mix differences); FORM mix
// lets mix differences compete (the row before the forms against OLD);
// FORM best (the default) lets every form compete, as build does.
//
// With --restore, turns a row's data stored with mix differences (or, with
// --restore-against, compressed against OLD; with --restore-new, NEW alone
// against OLD) back into the plain difference file, as the updater's
// extraction does.
//
// usage: compressed_row OLD NEW OUT [zstd|mix|best]
//        compressed_row --restore|--restore-against|--restore-new OLD ROW OUT
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "bench/encoder/bench_inputs.h"
#include "encoder/encoder.h"
#include "patch/crc32.h"
#include "tools/packer/against_old.h"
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

// The file of literals only for NEW, decoded against OLD, with the fields
// this tool's rows have: no texts, no times.
std::vector<uint8_t> literal_file(const std::vector<uint8_t>& old_data,
                                  const std::vector<uint8_t>& new_data) {
    package::update_record record;
    record.old_crc = patch::crc32_update(0, old_data);
    record.new_crc = patch::crc32_update(0, new_data);
    record.new_size = static_cast<uint32_t>(new_data.size());
    std::vector<uint8_t> file = packer::literal_file_start(record);
    file.insert(file.end(), new_data.begin(), new_data.end());
    return file;
}

int restore(const char* old_path, const char* row_path, const char* out_path, const char* how) {
    std::vector<uint8_t> old_data, row;
    if (!bench::read_pair(old_path, row_path, old_data, row)) return 1;
    const unsigned long long size = ZSTD_getFrameContentSize(row.data(), row.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return 1;
    if (std::strcmp(how, "--restore-new") == 0) {
        const std::vector<uint8_t> new_data = packer::decode_against_old(row, old_data, size);
        if (new_data.size() != size) return 1;
        return write_out(out_path, literal_file(old_data, new_data)) ? 0 : 1;
    }
    if (std::strcmp(how, "--restore-against") == 0) {
        const std::vector<uint8_t> file = packer::decode_against_old(row, old_data, size);
        if (file.size() != size) return 1;
        return write_out(out_path, file) ? 0 : 1;
    }
    std::vector<uint8_t> stored(size);
    const std::size_t n = ZSTD_decompress(stored.data(), stored.size(), row.data(), row.size());
    if (ZSTD_isError(n) || n != size) return 1;
    const std::vector<uint8_t> file = packer::restore_mix_differences(stored, old_data);
    if (file.empty()) return 1;
    return write_out(out_path, file) ? 0 : 1;
}

const char* encoding_name(package::row_encoding encoding) {
    switch (encoding) {
        case package::row_encoding::zstd_mix_differences:
            return "mix";
        case package::row_encoding::zstd_against_old:
            return "old";
        case package::row_encoding::zstd_new_against_old:
            return "new";
        default:
            return "zstd";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool restoring = argc == 5 && (std::strcmp(argv[1], "--restore") == 0 ||
                                         std::strcmp(argv[1], "--restore-against") == 0 ||
                                         std::strcmp(argv[1], "--restore-new") == 0);
    if (restoring) return restore(argv[2], argv[3], argv[4], argv[1]);
    const std::string form = argc == 5 ? argv[4] : "best";
    if ((argc != 4 && argc != 5) || (form != "zstd" && form != "mix" && form != "best")) {
        std::fprintf(stderr,
                     "usage: compressed_row OLD NEW OUT [zstd|mix|best]\n"
                     "       compressed_row --restore|--restore-against|--restore-new OLD "
                     "ROW OUT\n");
        return 64;
    }
    base::return_freed_memory_promptly();  // as build --compress does
    std::vector<uint8_t> old_data, new_data;
    if (!bench::read_pair(argv[1], argv[2], old_data, new_data)) return 1;
    encoder::encode_options options;
    packer::row_compression compression;
    if (form == "best")
        compression.set_measures(options, old_data, new_data);
    else if (form == "mix")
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
    // The form may hold another difference file for the pair than the planned one.
    const std::vector<uint8_t>& file =
        compressed && !packed.file.empty() ? packed.file : encoded->file;
    std::printf("%s %zu %zu block size %d\n", compressed ? encoding_name(packed.encoding) : "plain",
                row.size(), file.size(), file[41] | file[42] << 8);
    return 0;
}
