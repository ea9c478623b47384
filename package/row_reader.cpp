#include "package/row_reader.h"

#include <zstd.h>

#include <algorithm>

#include "package/extraction.h"

namespace updzolt::package {

namespace {

constexpr std::int64_t max_position = 0x7FFFFFFF;

}  // namespace

int window_log_against_old(std::uint64_t old_size, std::uint64_t decoded_length) {
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (std::uint64_t{1} << log) < old_size + decoded_length) ++log;
    return log;
}

struct row_reader::decoder {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~decoder() { ZSTD_freeDCtx(context); }
    bool frame_started = false;
};

row_reader::row_reader(base::file& package, std::int64_t start, const update_record& record,
                       std::optional<std::span<const std::uint8_t>> old)
    : package_(package), record_(record) {
    const std::int64_t end = start + record.data_length;
    if (!package || !is_known_encoding(record.encoding) || start < 0 || end > max_position) {
        state_ = state::failed;
        return;
    }
    position_ = static_cast<std::uint64_t>(start);
    frame_length_ = record.uncompressed_length;
    if (record.encoding == row_encoding::zstd_new_against_old) {
        if (!literal_file_fits(record)) {
            state_ = state::failed;
            return;
        }
        literal_head_length_ = write_literal_file_head(record, literal_head_);
        literal_start_length_ = literal_file_start_length(record);
        frame_length_ = record.new_size;
    }
    if (record.compressed() && !set_up_decoder(old)) state_ = state::failed;
}

bool row_reader::set_up_decoder(std::optional<std::span<const std::uint8_t>> old) {
    decoder_ = std::make_unique<decoder>();
    ZSTD_DCtx* context = decoder_->context;
    if (!context) return false;
    if (!decodes_against_old(record_.encoding))
        return !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, max_window_log));
    if (!old) return false;
    const int window_log = window_log_against_old(old->size(), record_.uncompressed_length);
    return !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, window_log)) &&
           !ZSTD_isError(ZSTD_DCtx_refPrefix(context, old->data(), old->size()));
}

// Defaulted here because unique_ptr needs the complete decoder type to delete it.
row_reader::~row_reader() = default;

std::size_t row_reader::fail() {
    state_ = state::failed;
    return 0;
}

// The next block of the area, unscrambled, into block_. False at the end of
// the area, or when the package ends before it (then failed).
bool row_reader::next_block() {
    const std::int64_t left = std::int64_t{record_.data_length} - stored_kept_;
    if (left <= 0) return false;
    const std::size_t n = package_.read_at(position_, block_);
    position_ += n;
    const bool cut = n == 0 || (static_cast<std::int64_t>(n) < left && n < sizeof block_);
    if (cut) {
        fail();
        return false;
    }
    // A short last block is unscrambled as the start of a whole one.
    std::fill(block_ + n, block_ + sizeof block_, std::uint8_t{0});
    scramble_block(block_);
    block_size_ = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(n)));
    block_used_ = 0;
    stored_read_ += static_cast<std::int64_t>(n);
    stored_kept_ += static_cast<std::int64_t>(block_size_);
    return true;
}

std::size_t row_reader::read(std::span<std::uint8_t> out) {
    if (state_ != state::reading || out.empty()) return 0;
    if (literal_start_read_ < literal_start_length_) return read_literal_start(out);
    return record_.compressed() ? read_compressed(out) : read_plain(out);
}

std::size_t row_reader::read_literal_start(std::span<std::uint8_t> out) {
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), literal_start_length_ - literal_start_read_));
    for (std::size_t i = 0; i < count; ++i, ++literal_start_read_)
        out[i] =
            literal_start_read_ < literal_head_length_
                ? literal_head_[literal_start_read_]
                : literal_bitmap_byte(record_.new_size, literal_start_read_ - literal_head_length_);
    return count;
}

std::size_t row_reader::read_plain(std::span<std::uint8_t> out) {
    if (block_used_ == block_size_ && !next_block()) {
        if (state_ == state::reading) state_ = state::finished;
        return 0;
    }
    const std::size_t count = std::min(out.size(), block_size_ - block_used_);
    std::copy_n(block_ + block_used_, count, out.begin());
    block_used_ += count;
    if (block_used_ == block_size_ && stored_kept_ == record_.data_length) state_ = state::finished;
    return count;
}

// The frame must say that it decodes to the row's length, and its window
// must be within bounds, before the decoder sets up its buffers.
bool row_reader::start_frame() {
    const unsigned long long size = ZSTD_getFrameContentSize(block_, block_size_);
    if (size != frame_length_) return false;
    decoder_->frame_started = true;
    return true;
}

bool row_reader::frame_states_length() {
    if (state_ != state::reading || !record_.compressed() || decoder_->frame_started) return false;
    return next_block() && start_frame();
}

std::size_t row_reader::read_compressed(std::span<std::uint8_t> out) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    bool took_block = false;
    while (output.pos < output.size) {
        if (block_used_ == block_size_ && stored_kept_ < record_.data_length) {
            if (took_block && output.pos > 0) break;
            if (!next_block()) return fail();
            if (!decoder_->frame_started && !start_frame()) return fail();
            took_block = true;
        }
        ZSTD_inBuffer input{block_, block_size_, block_used_};
        const std::size_t before = output.pos;
        const std::size_t hint = ZSTD_decompressStream(decoder_->context, &output, &input);
        block_used_ = input.pos;
        if (ZSTD_isError(hint)) return fail();
        decoded_ += output.pos - before;
        if (decoded_ > frame_length_) return fail();
        const bool input_left = block_used_ < block_size_ || stored_kept_ < record_.data_length;
        if (hint == 0) {
            // The frame is complete: nothing may follow it in the area.
            if (input_left || decoded_ != frame_length_) return fail();
            state_ = state::finished;
            break;
        }
        if (!input_left && output.pos < output.size) return fail();  // the frame is cut short
    }
    if (!decoder_->frame_started) return fail();  // an empty area holds no frame
    return output.pos;
}

row_file open_row(const char* package_path, const package_facts& package, int row) {
    row_file opened;
    if (row < 0 || row >= static_cast<int>(package.table.size())) return opened;
    const update_record& record = package.table[static_cast<std::size_t>(row)];
    const std::int64_t start = std::int64_t{package.package_base_offset} + record.data_offset;
    if (start < 0 || start + record.data_length > max_position) return opened;
    opened.file = base::open_regular(package_path).value_or(base::file());
    opened.start = start;
    return opened;
}

bool row_frame_states_length(const char* package_path, const package_facts& package, int row) {
    row_file opened = open_row(package_path, package, row);
    if (!opened.file) return false;
    row_reader reader(opened.file, opened.start, package.table[static_cast<std::size_t>(row)],
                      std::span<const std::uint8_t>());
    return reader.frame_states_length();
}

bool read_row_start(const char* package_path, const package_facts& package, int row,
                    std::size_t count, std::vector<std::uint8_t>& out) {
    out.clear();
    row_file opened = open_row(package_path, package, row);
    if (!opened.file) return false;
    row_reader reader(opened.file, opened.start, package.table[static_cast<std::size_t>(row)]);
    out.resize(count);
    std::size_t have = 0;
    while (have < count) {
        const std::size_t n = reader.read(std::span(out).subspan(have));
        if (n == 0) break;
        have += n;
    }
    out.resize(have);
    return !reader.failed();
}

}  // namespace updzolt::package
