#include "tools/encoder/encoder.h"

#include <array>

namespace updzolt::encoder {
namespace {

// First plain form: every block is an op_literal block.
uint32_t crc_of(std::span<const uint8_t> data) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

encode_result encode_difference(std::span<const uint8_t> old_data,
                                std::span<const uint8_t> new_data, const encode_options& options) {
    encode_result r;
    int block = options.block_size == 0 ? 256 : options.block_size;
    if (block < 1 || block > 256) return {false, "block size must be 1 to 256", {}, 0};
    if (options.text1.size() > 255 || options.text2.size() > 255 || options.text3.size() > 255 ||
        options.text4.size() > 2047)
        return {false, "a text is too long (texts 1 to 3: 255 bytes, text 4: 2047 bytes)", {}, 0};
    if (!options.password.empty()) return {false, "passwords are not supported yet", {}, 0};
    if (new_data.size() > 0xFFFFFFFFu) return {false, "NEW is larger than 4 GB", {}, 0};
    const uint32_t count = uint32_t((new_data.size() + block - 1) / block);
    const uint32_t bits = count * 2;
    const uint32_t bitmap_length = bits == 0 ? 1 : (bits + 7) / 8;
    std::vector<uint8_t>& f = r.file;
    const size_t texts =
        options.text1.size() + options.text2.size() + options.text3.size() + options.text4.size();
    f.assign(128 + texts + bitmap_length, 0);
    f[0] = 'M', f[1] = 'D', f[2] = 'F', f[3] = 0;
    f[4] = '1', f[5] = '.', f[6] = '5', f[7] = '0', f[8] = 0;
    f[10] = uint8_t(options.text1.size());
    put32(f, 11, crc_of(old_data));
    f[19] = uint8_t(options.text2.size());
    put32(f, 20, uint32_t(options.access_time));
    put32(f, 28, uint32_t(options.modify_time));
    put32(f, 32, crc_of(new_data));
    f[40] = uint8_t(options.text3.size());
    f[41] = uint8_t(block), f[42] = uint8_t(block >> 8);
    put32(f, 43, uint32_t(new_data.size()));
    put32(f, 47, bitmap_length);
    put32(f, 51, count);
    put32(f, 55, uint32_t(f.size()));
    f[59] = uint8_t(options.text4.size()), f[60] = uint8_t(options.text4.size() >> 8);
    size_t at = 128;
    for (const std::string* t : {&options.text1, &options.text2, &options.text3, &options.text4}) {
        std::copy(t->begin(), t->end(), f.begin() + at);
        at += t->size();
    }
    for (uint32_t b = 0; b < bits; ++b) f[at + b / 8] |= uint8_t(1u << (b % 8));
    f.insert(f.end(), new_data.begin(), new_data.end());
    r.ok = true;
    r.block_size = block;
    return r;
}

}  // namespace updzolt::encoder
