// Writes the seed corpora of the fuzz targets: sound difference files made
// by the encoder against a fixed OLD (joined with it for apply_patch),
// packages holding them laid out as updpack lays them out, and product-file
// tails with release records.
//
//   make-fuzz-seeds OUTDIR     (OUTDIR/<target>/seed-N)
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/byte_view.h"
#include "encoder/encoder.h"
#include "fuzz/apply_input.h"
#include "fuzz/fuzz_support.h"
#include "package/literal_file.h"
#include "tests/support/package_files.h"
#include "tests/support/test_files.h"
#include "tools/packer/packer.h"

using namespace updzolt;
using fuzzing::bytes;
namespace fs = std::filesystem;

namespace {

void write_seed(const fs::path& dir, int& counter, const bytes& data) {
    fs::create_directories(dir);
    testing::write_file(dir / ("seed-" + std::to_string(counter++)), data);
}

// NEW made from OLD the way a build changes it: bytes inserted, removed,
// moved and patched.
bytes new_file(const bytes& old) {
    bytes out(old.begin(), old.begin() + 1000);
    const bytes inserted = fuzzing::pattern_bytes(300, 3);
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), old.begin() + 5000, old.end());
    out.insert(out.end(), old.begin() + 1500, old.begin() + 2500);
    for (std::size_t i = 200; i < 240; i += 3) out[i] ^= 0x21;
    return out;
}

std::vector<bytes> difference_files() {
    const bytes old = fuzzing::old_file();
    const bytes next = new_file(old);
    std::vector<bytes> out;
    struct variant {
        int block_size;
        const char* text1;
        const char* text4;
        const char* password;
    };
    const variant variants[] = {
        {0, "", "", ""},
        {16, "ZOLT", "release notes", ""},
        {256, "a", "", ""},
        {5, "", "", fuzzing::apply_password},
    };
    for (const variant& v : variants) {
        encoder::encode_options options;
        options.block_size = v.block_size;
        options.text1 = v.text1;
        options.text4 = v.text4;
        options.password = v.password;
        options.threads = 1;
        const auto result = encoder::encode_difference(old, next, options);
        if (!result.ok()) {
            std::fprintf(stderr, "make-fuzz-seeds: %s\n", result.failure().message.c_str());
            std::exit(1);
        }
        out.push_back(result->file);
    }
    // A NEW that shares nothing with OLD: literal blocks only.
    const auto literal = encoder::encode_difference(old, fuzzing::pattern_bytes(700, 11), {});
    if (literal.ok()) out.push_back(literal->file);
    return out;
}

// Image, zero gap, marker block, table, scrambled areas padded to blocks.
bytes package_file(std::size_t image_size, const std::vector<testing::package_row>& rows) {
    return testing::package_file(fuzzing::pattern_bytes(image_size, 5), rows);
}

// A header that claims four billion one-byte blocks over one bitmap byte.
bytes endless_difference() {
    return testing::endless_difference(0, 0);
}

// The same package with its first row marked as stored with mix
// differences (the encoding field of row 0, the table after the marker).
bytes mix_difference_row(bytes file) {
    base::byte_writer(file).u32(
        512 + 76, static_cast<std::uint32_t>(package::row_encoding::zstd_mix_differences));
    return file;
}

// The same with its first row marked as compressed against OLD: a frame
// made without a prefix decodes the same against any.
bytes against_old_row(bytes file) {
    base::byte_writer(file).u32(
        512 + 76, static_cast<std::uint32_t>(package::row_encoding::zstd_against_old));
    return file;
}

// A package whose one row is new_data alone against OLD, with the fields
// that make its decoded length: a frame made without a prefix decodes the
// same against any.
bytes new_against_old_package(const bytes& new_data) {
    testing::package_row row{fuzzing::installed_release, "ZOLT 1.13", fuzzing::installed_size,
                             testing::zstd_frame(new_data)};
    row.encoding = package::row_encoding::zstd_new_against_old;
    row.new_size = static_cast<std::uint32_t>(new_data.size());
    package::update_record record{row.from_release, row.to_release};
    record.new_size = row.new_size;
    row.frame_decodes_to =
        static_cast<std::uint32_t>(package::literal_file_start_length(record) + new_data.size());
    return package_file(0, {row});
}

std::vector<bytes> packages(const std::vector<bytes>& diffs) {
    const std::uint32_t size = fuzzing::installed_size;
    const char* installed = fuzzing::installed_release;
    const char* target = "ZOLT 1.13";
    return {
        package_file(200, {{installed, target, 0xFFFFFFFF, endless_difference()}}),
        package_file(100, {{installed, target, size, diffs[0]}}),
        package_file(700, {{"ZOLT 1.1", target, 1000, diffs[4]},
                           {"ZOLT 1.12", target, size, diffs[1]},
                           {installed, target, size, diffs[2]}}),
        package_file(0, {{installed, target, size + 1, diffs[3]}}),
        package_file(512, {{"ZOLT 1.13", target, size, diffs[0]}}),
        package_file(30, {}),
        package_file(300, {{"ZOLT 1.1", target, 1000, diffs[4], true},
                           {installed, target, size, diffs[0], true}}),
        package_file(0, {{installed, target, size, diffs[1], true}}),
        mix_difference_row(package_file(0, {{installed, target, size, diffs[2], true}})),
        against_old_row(package_file(0, {{installed, target, size, diffs[2], true}})),
        new_against_old_package(bytes(diffs[2].begin() + 128, diffs[2].end())),
    };
}

// Inputs of the release-record target: two bytes of shift, then the tail.
bytes product_tail(std::size_t shift,
                   const std::vector<std::pair<std::size_t, std::string>>& records,
                   std::size_t size) {
    bytes out(fuzzing::version_shift_bytes + size, 0);
    base::byte_writer(out).u16(0, static_cast<std::uint16_t>(shift));
    for (const auto& [at, name] : records) {
        const bytes block = packer::release_record_block(name);
        std::copy(block.begin(), block.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(fuzzing::version_shift_bytes + at));
    }
    return out;
}

std::vector<bytes> product_tails() {
    return {
        product_tail(0, {{0, "ZOLT 1.12b"}}, 512),
        product_tail(512, {{512, "ZOLT 1.1"}, {1024, "ZOLT 1.13"}}, 2048),
        product_tail(100, {{300, "ZOLT 1.11"}}, 1024),
        product_tail(0, {{512, std::string(200, 'x')}}, 1100),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    const std::vector<bytes> diffs = difference_files();
    const std::vector<bytes> packs = packages(diffs);
    int n = 0;
    for (const bytes& d : diffs) write_seed(out / "read_patch_info", n, d);
    n = 0;
    const bytes old = fuzzing::old_file();
    for (const bytes& d : diffs)
        write_seed(out / "apply_patch", n, fuzzing::join_apply_input(d, old));
    for (const char* target : {"find_update_record", "extract_difference_file", "list_package"}) {
        n = 0;
        for (const bytes& p : packs) write_seed(out / target, n, p);
    }
    n = 0;
    for (const bytes& t : product_tails()) write_seed(out / "read_product_version", n, t);
    return 0;
}
