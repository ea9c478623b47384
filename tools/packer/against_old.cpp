#include "tools/packer/against_old.h"

#define ZSTD_STATIC_LINKING_ONLY  // the compressor in memory of our own
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "encoder/planner.h"
#include "encoder/writer.h"
#include "package/literal_file.h"
#include "package/row_reader.h"
#include "patch/format.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

namespace {

using bytes = std::vector<std::uint8_t>;

// The control bits of a bitmap, byte 0 first, each byte from bit 0 on;
// past its end every bit is 0.
class bit_reader {
  public:
    explicit bit_reader(std::span<const std::uint8_t> bitmap) : bitmap_(bitmap) {}
    bool bit() {
        const std::uint64_t at = next_++;
        return at / 8 < bitmap_.size() && ((bitmap_[at / 8] >> (at % 8)) & 1u) != 0;
    }
    std::uint32_t bits(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned k = 0; k < count; ++k) value |= std::uint32_t{bit()} << k;
        return value;
    }

  private:
    std::span<const std::uint8_t> bitmap_;
    std::uint64_t next_ = 0;
};

// The header and the texts and times that a rewritten file keeps.
struct read_file {
    patch::patch_header header;
    encoder::file_fields fields;
};

std::optional<read_file> read_fields(std::span<const std::uint8_t> file) {
    if (file.size() < patch::header_size) return std::nullopt;
    read_file read{patch::parse_patch_header(file), {}};
    const patch::patch_header& h = read.header;
    if (!patch::has_patch_magic(h) || !patch::has_format_version_150(h) || h.password_crc != 0 ||
        h.block_size == 0 || h.block_size > patch::max_block_size ||
        patch::bitmap_offset(h) + h.bitmap_length > file.size())
        return std::nullopt;
    std::size_t at = patch::header_size;
    const auto text = [&](std::size_t length) {
        std::string t(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        return t;
    };
    read.fields.text1 = text(h.text1_length);
    read.fields.text2 = text(h.text2_length);
    read.fields.text3 = text(h.text3_length);
    read.fields.text4 = text(h.text4_length);
    read.fields.access_time = h.access_time;
    read.fields.modify_time = h.modify_time;
    return read;
}

// The plan of a file's blocks, with each op_mix an op_literal. The OLD
// position that file's blocks follow (planned) then differs from the one
// the new blocks leave (actual), since a literal does not move it: an
// op_copy where they differ becomes an op_seek_copy to the planned place.
std::optional<encoder::block_plan> plan_without_mixes(std::span<const std::uint8_t> file,
                                                      const patch::patch_header& h,
                                                      std::uint64_t new_size) {
    if (h.new_size != new_size || h.block_count != encoder::block_count_for(new_size, h.block_size))
        return std::nullopt;
    bit_reader in(file.subspan(static_cast<std::size_t>(patch::bitmap_offset(h)), h.bitmap_length));
    encoder::block_plan plan;
    plan.block_size = h.block_size;
    plan.ops.reserve(h.block_count);
    std::uint64_t planned = 0, actual = 0;
    for (std::uint64_t begin = 0; begin < new_size; begin += h.block_size) {
        const std::uint64_t length = std::min<std::uint64_t>(h.block_size, new_size - begin);
        const auto planned_op =
            static_cast<patch::block_op>((unsigned{in.bit()} << 1) | unsigned{in.bit()});
        patch::block_op op = planned_op;
        if (planned_op == patch::block_op::op_seek_copy) {
            planned = in.bits(patch::seek_offset_bits);
            actual = planned;
            plan.seek_offsets.push_back(static_cast<std::uint32_t>(planned));
        } else if (planned_op == patch::block_op::op_mix) {
            (void)in.bits(static_cast<unsigned>(length));  // the mask
            op = patch::block_op::op_literal;
        } else if (planned_op == patch::block_op::op_copy && actual != planned) {
            op = planned <= patch::max_seek_offset ? patch::block_op::op_seek_copy
                                                   : patch::block_op::op_literal;
            if (op == patch::block_op::op_seek_copy) {
                plan.seek_offsets.push_back(static_cast<std::uint32_t>(planned));
                actual = planned;
            }
        }
        if (planned_op != patch::block_op::op_literal) planned += length;
        if (op == patch::block_op::op_copy || op == patch::block_op::op_seek_copy) actual += length;
        plan.ops.push_back(op);
    }
    plan.cost.literal_bytes = new_size;  // at most: room the writer reserves
    return plan;
}

// The file of plan for the pair, proved by the engine's block loop.
bytes proved_file(const encoder::block_plan& plan, const encoder::file_fields& fields,
                  std::span<const std::uint8_t> old, std::span<const std::uint8_t> new_data) {
    encoder::write_result written = encoder::write_difference_file(old, new_data, plan, fields);
    if (!written || !encoder::verify_difference_file(*written, old, new_data, {})) return {};
    return std::move(*written);
}

// The largest block, so that the bitmap is smallest: 2 bits a block.
constexpr int literal_block_size = patch::max_block_size;

}  // namespace

namespace {

bool failed(std::size_t code) {
    return ZSTD_isError(code) != 0;
}

// The binary tree of the high levels' match finder reaches 2^(chainLog - 1)
// positions back: at level 19 (chainLog 24) 8 MiB, so that in a larger
// window only the long-distance matcher, which wants long matches, reaches
// further. The tree of such a frame is made to cover the window, up to
// 2^max_chain_log entries of 4 bytes (128 MiB, half of what a build may
// hold beside NEW). A larger hash table did not pay, nor did level 22's
// longest target length (a tenth slower for a few bytes in ten thousand).
constexpr int max_chain_log = 25;

// The chainLog of the whole-window tree at level; 0 where it is the level's own.
int widened_chain_log(int level, int window_log) {
    const ZSTD_compressionParameters own = ZSTD_getCParams(level, ZSTD_CONTENTSIZE_UNKNOWN, 0);
    const int covering = std::min(window_log + 1, max_chain_log);
    return own.strategy >= ZSTD_btlazy2 && covering > static_cast<int>(own.chainLog) ? covering : 0;
}

bool set_tree_parameters(ZSTD_CCtx_params* params, int level, int window_log, frame_tree tree) {
    const int chain_log = widened_chain_log(level, window_log);
    if (tree == frame_tree::level_own || chain_log == 0) return true;
    return !failed(ZSTD_CCtxParams_setParameter(params, ZSTD_c_chainLog, chain_log));
}

// The parameters of compress_frame, pushed on params; false when zstd refuses one.
bool set_frame_parameters(ZSTD_CCtx_params* params, int level, int window_log, frame_tree tree) {
    return !failed(ZSTD_CCtxParams_init(params, level)) &&
           !failed(ZSTD_CCtxParams_setParameter(params, ZSTD_c_windowLog, window_log)) &&
           !failed(ZSTD_CCtxParams_setParameter(params, ZSTD_c_enableLongDistanceMatching, 1)) &&
           !failed(ZSTD_CCtxParams_setParameter(params, ZSTD_c_checksumFlag, 1)) &&
           !failed(ZSTD_CCtxParams_setParameter(params, ZSTD_c_contentSizeFlag, 1)) &&
           set_tree_parameters(params, level, window_log, tree);
}

bytes compress_with(ZSTD_CCtx* c, const ZSTD_CCtx_params* params,
                    std::span<const std::uint8_t> file, std::span<const std::uint8_t> prefix) {
    if (c == nullptr || failed(ZSTD_CCtx_setParametersUsingCCtxParams(c, params)) ||
        (!prefix.empty() && failed(ZSTD_CCtx_refPrefix(c, prefix.data(), prefix.size()))))
        return {};
    // Room for the worst case, of which only what is written is ever touched.
    const std::size_t bound = ZSTD_compressBound(file.size());
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t n = ZSTD_compress2(c, out.get(), bound, file.data(), file.size());
    if (failed(n)) return {};
    return bytes(out.get(), out.get() + n);
}

// zstd's estimate of the compressor's memory for the frame, which it cannot
// make with long-distance matching on (its parameters are settled only when
// a frame starts): made without, and the matcher's tables added, each
// entry 8 bytes, one for each 128 bytes of the window, twice over for room.
// 0 when zstd cannot tell. With a size hint (the bytes the frame will
// index, prefix included), what zstd sizes its tables to for that much.
std::size_t workspace_size(int level, int window_log, frame_tree tree, std::size_t size_hint) {
    std::unique_ptr<ZSTD_CCtx_params, std::size_t (*)(ZSTD_CCtx_params*)> without(
        ZSTD_createCCtxParams(), &ZSTD_freeCCtxParams);
    if (!without || !set_frame_parameters(without.get(), level, window_log, tree) ||
        failed(ZSTD_CCtxParams_setParameter(without.get(), ZSTD_c_enableLongDistanceMatching, 0)))
        return 0;
    if (size_hint != 0 &&
        failed(ZSTD_CCtxParams_setParameter(
            without.get(), ZSTD_c_srcSizeHint,
            static_cast<int>(std::min<std::size_t>(size_hint, ZSTD_SRCSIZEHINT_MAX)))))
        return 0;
    const std::size_t estimate = ZSTD_estimateCCtxSize_usingCCtxParams(without.get());
    if (failed(estimate)) return 0;
    const std::size_t long_matches = std::size_t{16} << std::max(window_log - 7, 0);
    return estimate + long_matches + (std::size_t{1} << 20);
}

}  // namespace

std::size_t frame_workspace_size(int level, int window_log, frame_tree tree) {
    return workspace_size(level, window_log, tree, 0);
}

bytes compress_frame(std::span<const std::uint8_t> file, std::span<const std::uint8_t> prefix,
                     int level, int window_log, frame_tree tree) {
    std::unique_ptr<ZSTD_CCtx_params, std::size_t (*)(ZSTD_CCtx_params*)> params(
        ZSTD_createCCtxParams(), &ZSTD_freeCCtxParams);
    if (!params || !set_frame_parameters(params.get(), level, window_log, tree)) return {};
    const std::size_t need = frame_workspace_size(level, window_log, tree);
    if (need != 0) {
        const auto workspace = std::make_unique_for_overwrite<std::uint64_t[]>(need / 8 + 1);
        bytes packed =
            compress_with(ZSTD_initStaticCCtx(workspace.get(), need), params.get(), file, prefix);
        if (!packed.empty()) return packed;
    }
    // Where the estimate falls short, zstd's own allocation serves.
    std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                    &ZSTD_freeCCtx);
    return compress_with(context.get(), params.get(), file, prefix);
}

std::size_t frame_memory(std::size_t file_size, std::size_t prefix_size, int level, int window_log,
                         frame_tree tree) {
    // The workspace is allocated at its full size, but zstd touches only
    // the tables it sizes for the bytes it indexes.
    std::size_t tables = workspace_size(level, window_log, tree, file_size + prefix_size);
    if (tables == 0) tables = ZSTD_estimateCCtxSize(level);
    // The output: of the room for the worst case only what is written is
    // touched, and it is copied once; the compressed bytes taken as half
    // the file.
    return tables + file_size;
}

std::size_t against_old_memory(std::size_t file_size, std::size_t old_size, int level) {
    return frame_memory(file_size, old_size, level,
                        pkg::window_log_against_old(old_size, file_size));
}

bytes compress_against_old(std::span<const std::uint8_t> file, std::span<const std::uint8_t> old,
                           int level) {
    return compress_frame(file, old, level, pkg::window_log_against_old(old.size(), file.size()));
}

bytes decode_against_old(std::span<const std::uint8_t> packed, std::span<const std::uint8_t> old,
                         std::size_t expected_size) {
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                    &ZSTD_freeDCtx);
    if (!context) return {};
    ZSTD_DCtx* d = context.get();
    const int window_log = pkg::window_log_against_old(old.size(), expected_size);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, window_log)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, old.data(), old.size())))
        return {};
    bytes decoded(expected_size + 1);
    const std::size_t n =
        ZSTD_decompressDCtx(d, decoded.data(), decoded.size(), packed.data(), packed.size());
    if (ZSTD_isError(n)) return {};
    decoded.resize(n);
    return decoded;
}

bytes without_mixes(std::span<const std::uint8_t> file, std::span<const std::uint8_t> old,
                    std::span<const std::uint8_t> new_data) {
    const std::optional<read_file> read = read_fields(file);
    if (!read) return {};
    const std::optional<encoder::block_plan> plan =
        plan_without_mixes(file, read->header, new_data.size());
    if (!plan) return {};
    return proved_file(*plan, read->fields, old, new_data);
}

bytes all_literal(std::span<const std::uint8_t> file, std::span<const std::uint8_t> old,
                  std::span<const std::uint8_t> new_data) {
    const std::optional<read_file> read = read_fields(file);
    if (!read) return {};
    encoder::block_plan plan;
    plan.block_size = literal_block_size;
    plan.ops.assign(encoder::block_count_for(new_data.size(), literal_block_size),
                    patch::block_op::op_literal);
    plan.cost.literal_bytes = new_data.size();
    return proved_file(plan, read->fields, old, new_data);
}

namespace {

// A text that the update table's release name field gives back as it is.
bool fits_release_name(const std::string& text) {
    return text.size() <= pkg::max_table_release_length && text.find('\0') == std::string::npos;
}

}  // namespace

std::optional<pkg::update_record> literal_row_fields(std::span<const std::uint8_t> file) {
    const std::optional<read_file> read = read_fields(file);
    if (!read) return std::nullopt;
    const patch::patch_header& h = read->header;
    const encoder::file_fields& f = read->fields;
    if (!f.text3.empty() || !f.text4.empty() || f.access_time != f.modify_time ||
        !fits_release_name(f.text1) || !fits_release_name(f.text2))
        return std::nullopt;
    pkg::update_record record{f.text1,
                              f.text2,
                              0,
                              0,
                              0,
                              pkg::row_encoding::zstd_new_against_old,
                              static_cast<std::uint32_t>(file.size())};
    record.old_crc = h.old_crc;
    record.new_crc = h.new_crc;
    record.new_time = static_cast<std::uint32_t>(h.modify_time);
    record.new_size = h.new_size;
    if (file.size() > UINT32_MAX || !pkg::literal_file_fits(record)) return std::nullopt;
    const bytes start = literal_file_start(record);
    if (!std::equal(start.begin(), start.end(), file.begin())) return std::nullopt;
    return record;
}

bytes literal_file_start(const pkg::update_record& record) {
    std::uint8_t head[pkg::literal_head_capacity];
    bytes start(head, head + pkg::write_literal_file_head(record, head));
    const std::uint64_t bitmap = pkg::literal_bitmap_length(record.new_size);
    for (std::uint64_t i = 0; i < bitmap; ++i)
        start.push_back(pkg::literal_bitmap_byte(record.new_size, i));
    return start;
}

}  // namespace updzolt::packer
