// Test fixture: assembles MDF difference files from a list of blocks, and a
// plain model of what those blocks build, written apart from the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patch/crc32.h"
#include "patch/format.h"

namespace updzolt::testing {

using bytes = std::vector<uint8_t>;

inline bytes to_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

struct block_spec {
    patch::block_op op = patch::block_op::op_copy;
    std::string mask;     // op_mix: one '1' (keep OLD) or '0' (literal) per byte
    uint32_t offset = 0;  // op_seek_copy
    bytes literals;       // op_mix and op_literal: the bytes this block takes
};

inline block_spec copy_block() {
    return {patch::block_op::op_copy, "", 0, {}};
}
inline block_spec mix_block(std::string mask, bytes literals) {
    return {patch::block_op::op_mix, std::move(mask), 0, std::move(literals)};
}
inline block_spec seek_block(uint32_t offset) {
    return {patch::block_op::op_seek_copy, "", offset, {}};
}
inline block_spec literal_block(bytes literals) {
    return {patch::block_op::op_literal, "", 0, std::move(literals)};
}

class bit_writer {
  public:
    void put(unsigned bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
        ++count_;
    }
    const bytes& data() const { return bytes_; }

  private:
    bytes bytes_;
    std::size_t count_ = 0;
};

// The unmasked bitmap and the literal stream of a list of blocks.
inline void encode_blocks(const std::vector<block_spec>& blocks, bytes& bitmap, bytes& literals) {
    bit_writer bits;
    literals.clear();
    for (const auto& b : blocks) {
        auto op = static_cast<unsigned>(b.op);
        bits.put(op >> 1);
        bits.put(op & 1);
        if (b.op == patch::block_op::op_mix)
            for (char m : b.mask) bits.put(m == '1');
        if (b.op == patch::block_op::op_seek_copy)
            for (unsigned k = 0; k < 24; ++k) bits.put((b.offset >> k) & 1);
        literals.insert(literals.end(), b.literals.begin(), b.literals.end());
    }
    bitmap = bits.data();
}

// What the blocks build from OLD, by the format's plain meaning.
inline bytes model_new(const std::vector<block_spec>& blocks, const bytes& old, uint16_t block_size,
                       uint32_t new_size) {
    bytes out;
    uint64_t old_pos = 0;
    auto old_byte = [&](uint64_t at) -> uint8_t { return at < old.size() ? old[at] : 0; };
    for (const auto& b : blocks) {
        std::size_t length = std::min<std::size_t>(block_size, new_size - out.size());
        if (b.op == patch::block_op::op_seek_copy) old_pos = b.offset;
        std::size_t literal = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (b.op == patch::block_op::op_literal) {
                out.push_back(literal < b.literals.size() ? b.literals[literal++] : 0);
            } else if (b.op == patch::block_op::op_mix && b.mask.at(i) == '0') {
                out.push_back(literal < b.literals.size() ? b.literals[literal++] : 0);
                ++old_pos;
            } else {
                out.push_back(old_byte(old_pos++));
            }
        }
    }
    return out;
}

// A whole difference file. finish() fills the header from the parts; a test
// may then change any header field before taking bytes().
struct diff_file {
    patch::patch_header header = patch::make_patch_header();
    std::string text1, text2, text3, text4;
    bytes bitmap;  // unmasked
    bytes gap;     // bytes between the bitmap and the literal stream
    bytes literals;
    std::string password;  // masks the bitmap and sets password_crc

    void finish() {
        header.text1_length = static_cast<uint8_t>(text1.size());
        header.text2_length = static_cast<uint8_t>(text2.size());
        header.text3_length = static_cast<uint8_t>(text3.size());
        header.text4_length = static_cast<uint16_t>(text4.size());
        header.bitmap_length = static_cast<uint32_t>(bitmap.size());
        header.literal_offset =
            static_cast<int32_t>(patch::bitmap_offset(header) + bitmap.size() + gap.size());
        header.password_crc = password.empty() ? 0 : patch::string_crc(password.c_str());
    }

    bytes data() const {
        auto head = patch::write_patch_header(header);
        bytes out(head.begin(), head.end());
        for (const auto* t : {&text1, &text2, &text3, &text4})
            out.insert(out.end(), t->begin(), t->end());
        uint8_t key = static_cast<uint8_t>(patch::password_hash(password.c_str()));
        for (uint8_t b : bitmap) out.push_back(b ^ key);
        out.insert(out.end(), gap.begin(), gap.end());
        out.insert(out.end(), literals.begin(), literals.end());
        return out;
    }
};

// A finished difference file that turns old into the NEW the blocks build.
inline diff_file make_diff(const std::vector<block_spec>& blocks, const bytes& old,
                           uint16_t block_size, uint32_t new_size) {
    diff_file d;
    encode_blocks(blocks, d.bitmap, d.literals);
    d.header.block_size = block_size;
    d.header.new_size = new_size;
    d.header.block_count = static_cast<uint32_t>(blocks.size());
    d.header.old_crc = patch::crc32_update(0, old);
    bytes built = model_new(blocks, old, block_size, new_size);
    d.header.new_crc = patch::crc32_update(0, built);
    d.finish();
    return d;
}

}  // namespace updzolt::testing
