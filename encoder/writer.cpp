#include "encoder/writer.h"

#include <algorithm>
#include <cstring>

#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/format.h"

namespace updzolt::encoder {
namespace {

class bit_writer {
  public:
    void put(bool bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
        ++count_;
    }
    void put_bits(uint32_t value, unsigned bits) {
        for (unsigned k = 0; k < bits; ++k) put((value >> k) & 1);
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    void reserve(uint64_t bits) { bytes_.reserve(static_cast<std::size_t>((bits + 7) / 8)); }
    uint64_t count() const { return count_; }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

}  // namespace

base::result<void> check_fields(const file_fields& f) {
    if (f.text1.size() > patch::max_text_length || f.text2.size() > patch::max_text_length ||
        f.text3.size() > patch::max_text_length)
        return base::error{"texts 1 to 3 may hold at most 255 bytes each"};
    if (f.text4.size() > patch::max_text4_length)
        return base::error{"text 4 may hold at most 2047 bytes"};
    if (f.password.size() > max_password_length)
        return base::error{"the password may hold at most 127 characters"};
    if (f.password.find('\0') != std::string::npos)
        return base::error{"the password may not contain a NUL character"};
    return base::success;
}

namespace {

uint32_t crc_of(std::span<const uint8_t> data) {
    return patch::crc32_update(0, data);
}

// Control bits and literals of the plan; false when the plan reads outside OLD.
bool encode_blocks(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                   const block_plan& plan, bit_writer& bits, std::vector<uint8_t>& literals) {
    const uint64_t size = plan.block_size;
    uint64_t old_pos = 0;
    std::size_t next_seek = 0;
    for (uint64_t b = 0; b < plan.ops.size(); ++b) {
        const uint64_t begin = b * size;
        const uint64_t length = std::min(size, new_data.size() - begin);
        const patch::block_op op = plan.ops[b];
        bits.put_bits(static_cast<uint32_t>(op) >> 1, 1);
        bits.put_bits(static_cast<uint32_t>(op) & 1, 1);
        const uint8_t* target = new_data.data() + begin;
        if (op == patch::block_op::op_literal) {
            literals.insert(literals.end(), target, target + length);
            continue;
        }
        if (op == patch::block_op::op_seek_copy) {
            if (next_seek >= plan.seek_offsets.size()) return false;
            old_pos = plan.seek_offsets[next_seek++];
            bits.put_bits(static_cast<uint32_t>(old_pos), patch::seek_offset_bits);
        }
        if (old_pos + length > old_data.size()) return false;
        const uint8_t* source = old_data.data() + old_pos;
        if (op == patch::block_op::op_mix) {
            for (uint64_t k = 0; k < length; ++k) {
                const bool keep = source[k] == target[k];
                bits.put(keep);
                if (!keep) literals.push_back(target[k]);
            }
        } else if (std::memcmp(source, target, length) != 0) {
            return false;
        }
        old_pos += length;
    }
    return true;
}

// Compares what the block loop writes with NEW, keeping nothing.
class comparing_sink final : public patch::new_sink {
  public:
    explicit comparing_sink(std::span<const uint8_t> expected) : expected_(expected) {}
    void write(std::span<const uint8_t> data) override {
        if (!equal_ || data.size() > expected_.size() - written_ ||
            (!data.empty() &&
             std::memcmp(data.data(), expected_.data() + written_, data.size()) != 0)) {
            equal_ = false;
            return;
        }
        written_ += data.size();
    }
    bool matches() const { return equal_ && written_ == expected_.size(); }

  private:
    std::span<const uint8_t> expected_;
    std::size_t written_ = 0;
    bool equal_ = true;
};

}  // namespace

write_result write_difference_file(std::span<const uint8_t> old_data,
                                   std::span<const uint8_t> new_data, const block_plan& plan,
                                   const file_fields& fields) {
    if (const auto fit = check_fields(fields); !fit) return fit.failure();
    if (plan.block_size < 1 || plan.block_size > patch::max_block_size ||
        plan.ops.size() != block_count_for(new_data.size(), plan.block_size))
        return base::error{"internal error: the plan does not fit NEW"};
    if (new_data.size() > UINT32_MAX)
        return base::error{"NEW is larger than a difference file can describe (4 GB)"};
    // The literals are gathered where the file will be, with room before
    // them for what precedes them: so the file is never held twice.
    const std::size_t texts =
        fields.text1.size() + fields.text2.size() + fields.text3.size() + fields.text4.size();
    bit_writer bits;
    bits.reserve(plan.cost.bitmap_bits);
    std::vector<uint8_t> literals;
    literals.reserve(static_cast<std::size_t>(patch::header_size + texts +
                                              (plan.cost.bitmap_bits + 7) / 8 + 1 +
                                              plan.cost.literal_bytes));
    if (!encode_blocks(old_data, new_data, plan, bits, literals))
        return base::error{"internal error: the plan reads outside OLD"};
    std::vector<uint8_t>& bitmap = bits.bytes();
    if (bitmap.empty()) bitmap.push_back(0);  // the engine refuses an empty bitmap

    patch::patch_header h = patch::make_patch_header();
    h.text1_length = static_cast<uint8_t>(fields.text1.size());
    h.text2_length = static_cast<uint8_t>(fields.text2.size());
    h.text3_length = static_cast<uint8_t>(fields.text3.size());
    h.text4_length = static_cast<uint16_t>(fields.text4.size());
    h.old_crc = crc_of(old_data);
    h.new_crc = crc_of(new_data);
    h.access_time = fields.access_time;
    h.modify_time = fields.modify_time;
    h.block_size = static_cast<uint16_t>(plan.block_size);
    h.new_size = static_cast<uint32_t>(new_data.size());
    h.bitmap_length = static_cast<uint32_t>(bitmap.size());
    h.block_count = static_cast<uint32_t>(plan.ops.size());
    const uint64_t literal_offset = patch::bitmap_offset(h) + bitmap.size();
    if (literal_offset > static_cast<uint64_t>(INT32_MAX) ||
        literal_offset + literals.size() > UINT32_MAX)
        return base::error{"the difference file would be larger than its header can describe"};
    h.literal_offset = static_cast<int32_t>(literal_offset);
    h.password_crc = fields.password.empty() ? 0 : patch::string_crc(fields.password.c_str());
    patch::unmask_bitmap(bitmap, patch::bitmap_key(fields.password.c_str()));

    std::vector<uint8_t> front;
    front.reserve(static_cast<std::size_t>(literal_offset));
    const auto header = patch::write_patch_header(h);
    front.assign(header.begin(), header.end());
    for (const std::string* t : {&fields.text1, &fields.text2, &fields.text3, &fields.text4})
        front.insert(front.end(), t->begin(), t->end());
    front.insert(front.end(), bitmap.begin(), bitmap.end());
    std::vector<uint8_t>().swap(bitmap);
    literals.insert(literals.begin(), front.begin(), front.end());
    return literals;
}

base::result<void> verify_difference_file(std::span<const uint8_t> file,
                                          std::span<const uint8_t> old_data,
                                          std::span<const uint8_t> new_data,
                                          const std::string& password) {
    if (file.size() < patch::header_size)
        return base::error{"the difference file is shorter than its header"};
    const patch::patch_header h = patch::parse_patch_header(file);
    if (!patch::has_patch_magic(h) || !patch::has_format_version_150(h))
        return base::error{"the header is not MDF 1.50"};
    if (h.password_crc != (password.empty() ? 0 : patch::string_crc(password.c_str())))
        return base::error{"the password check value does not match"};
    if (h.old_crc != crc_of(old_data)) return base::error{"the checksum of OLD does not match"};
    if (h.new_crc != crc_of(new_data)) return base::error{"the checksum of NEW does not match"};
    const uint64_t bitmap_at = patch::bitmap_offset(h);
    if (h.bitmap_length == 0 || bitmap_at + h.bitmap_length > file.size() || h.literal_offset < 0 ||
        static_cast<uint64_t>(h.literal_offset) > file.size())
        return base::error{"the bitmap or the literal stream lies outside the file"};
    std::vector<uint8_t> bitmap(file.begin() + bitmap_at,
                                file.begin() + bitmap_at + h.bitmap_length);
    patch::unmask_bitmap(bitmap, patch::bitmap_key(password.c_str()));
    patch::span_old_source old_reader(old_data);
    patch::span_literal_source literals(file.subspan(static_cast<std::size_t>(h.literal_offset)));
    comparing_sink sink(new_data);
    const patch::block_loop_result r = patch::run_block_loop(h, bitmap, old_reader, literals, sink);
    if (r.status != patch::block_loop_status::completed)
        return base::error{"the block loop did not complete"};
    if (!sink.matches()) return base::error{"the rebuilt file differs from NEW"};
    return base::success;
}

}  // namespace updzolt::encoder
