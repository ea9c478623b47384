#include "tools/packer/internal/difference_check.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>

namespace updzolt::packer::internal {

namespace {

// Passes over n bytes of the stream; the count passed, less than n only
// where the stream ended.
std::uint64_t skip(byte_stream& in, std::uint64_t n) {
    std::uint8_t scrap[4096];
    std::uint64_t done = 0;
    while (done < n) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof scrap));
        const std::size_t got = in.read(scrap, want);
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool read_exact(byte_stream& in, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const std::size_t got = in.read(out, n);
        if (got == 0) return false;
        out += got;
        n -= got;
    }
    return true;
}

// The control bits of the bitmap in the block loop's order (byte 0 first,
// each byte from bit 0 on), taken from the stream through a window of fixed
// size. Past the end of the bitmap every bit is 0 and exhausted() turns
// true, as in the loop.
class streamed_bits {
  public:
    streamed_bits(byte_stream& in, std::uint64_t bitmap_length)
        : in_(in), window_(std::make_unique<std::uint8_t[]>(window_size)), unread_(bitmap_length) {}

    // n bits (at most 32), the first taken in bit 0 of the result.
    std::uint32_t take(unsigned n) {
        fill(n);
        if (held_ < n) {
            exhausted_ = true;
            const auto value = static_cast<std::uint32_t>(bits_);
            bits_ = 0;
            held_ = 0;
            return value;
        }
        const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        drop(n);
        return value;
    }

    // How many of the next blocks, up to limit, are op_copy (two 0 bits
    // each), counting only bits inside the bitmap; takes their bits.
    std::uint64_t take_copies(std::uint64_t limit) {
        std::uint64_t count = 0;
        while (count < limit) {
            fill(57);
            if (held_ < 2) break;
            const unsigned zeros =
                bits_ == 0 ? held_ : std::min<unsigned>(held_, std::countr_zero(bits_));
            const bool one_held = bits_ != 0;  // it ends the run
            const std::uint64_t pairs = std::min<std::uint64_t>(zeros / 2, limit - count);
            drop(static_cast<unsigned>(pairs * 2));
            count += pairs;
            if (one_held) break;
        }
        return count;
    }

    bool exhausted() const { return exhausted_; }
    // The stream ended inside the bitmap.
    bool failed() const { return failed_; }

    // Passes over the rest of the bitmap; false when the stream ends first.
    bool drain() {
        next_ = end_ = 0;
        if (!failed_ && skip(in_, unread_) != unread_) failed_ = true;
        unread_ = 0;
        return !failed_;
    }

  private:
    static constexpr std::size_t window_size = 64 * 1024;

    // Holds at least n bits (n at most 57) unless the bitmap ends first.
    void fill(unsigned n) {
        while (held_ < n) {
            if (next_ == end_ && !refill()) return;
            bits_ |= std::uint64_t{window_[next_++]} << held_;
            held_ += 8;
        }
    }

    bool refill() {
        if (unread_ == 0 || failed_) return false;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(unread_, window_size));
        const std::size_t got = in_.read(window_.get(), want);
        if (got == 0) {
            failed_ = true;
            return false;
        }
        unread_ -= got;
        next_ = 0;
        end_ = got;
        return true;
    }

    void drop(unsigned n) {
        bits_ = n < 64 ? bits_ >> n : 0;
        held_ -= n;
    }

    byte_stream& in_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t next_ = 0, end_ = 0;  // the window's bytes not yet taken
    std::uint64_t unread_;            // bitmap bytes not yet in the window
    std::uint64_t bits_ = 0;          // taken from the window, not yet from the bitmap
    unsigned held_ = 0;
    bool exhausted_ = false;
    bool failed_ = false;
};

// Reads of an OLD of size bytes whose content does not matter: a read moves
// the position on by what OLD holds there.
class old_reads {
  public:
    explicit old_reads(std::uint64_t size) : size_(size) {}
    // True when OLD holds all n bytes.
    bool read(std::uint64_t n) {
        const std::uint64_t count = std::min(n, room());
        position_ += count;
        if (count < n) overrun = true;
        return count == n;
    }
    void seek(std::uint64_t offset) { position_ = offset; }
    std::uint64_t room() const { return position_ < size_ ? size_ - position_ : 0; }
    bool overrun = false;

  private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

struct walk_result {
    bool exhausted = false;  // the loop stopped where the control bits ran out
    std::uint64_t written = 0;
    bool old_overrun = false;
    std::uint64_t literals = 0;  // literal bytes the blocks take
};

// The blocks of the block loop, counted instead of built: what each takes
// from OLD and from the literal stream, and where the loop stops.
class block_walk {
  public:
    block_walk(const patch::patch_header& header, streamed_bits& bits, std::uint32_t old_size)
        : header_(header), bits_(bits), old_(old_size) {}

    walk_result run() {
        const std::uint64_t block_size = header_.block_size;
        for (std::uint64_t b = 0; b < header_.block_count && !bits_.failed();) {
            const std::uint64_t left =
                header_.new_size - std::min<std::uint64_t>(result_.written, header_.new_size);
            // Past the bitmap every block is a copy, and the loop goes on
            // while whole blocks fit in OLD and NEW.
            const std::uint64_t run = bits_.exhausted()
                                          ? std::min({header_.block_count - b, left / block_size,
                                                      old_.room() / block_size})
                                          : bits_.take_copies(header_.block_count - b);
            if (run > 0) {
                const std::uint64_t length = std::min(run * block_size, left);
                (void)old_.read(length);
                result_.written += length;
                b += run;
                continue;
            }
            const std::uint64_t length = std::min(block_size, left);
            const bool complete = block(length);
            result_.written += length;
            ++b;
            if (bits_.exhausted() && (length == 0 || !complete)) {
                result_.exhausted = true;
                break;
            }
        }
        result_.old_overrun = old_.overrun;
        return result_;
    }

  private:
    // One block by its operation; false when OLD lacks bytes it wanted.
    bool block(std::uint64_t length) {
        const std::uint32_t pair = bits_.take(2);  // the first bit is the high one
        switch (static_cast<patch::block_op>((pair & 1u) << 1 | pair >> 1)) {
            case patch::block_op::op_copy:
                return old_.read(length);
            case patch::block_op::op_mix: {
                std::uint64_t kept = 0;
                for (std::uint64_t i = 0; i < length; i += 32)
                    kept += std::popcount(
                        bits_.take(static_cast<unsigned>(std::min<std::uint64_t>(32, length - i))));
                result_.literals += length - kept;
                return old_.read(length);
            }
            case patch::block_op::op_seek_copy:
                old_.seek(bits_.take(patch::seek_offset_bits));
                return old_.read(length);
            case patch::block_op::op_literal:
                result_.literals += length;
                return true;
        }
        return true;
    }

    const patch::patch_header& header_;
    streamed_bits& bits_;
    old_reads old_;
    walk_result result_;
};

}  // namespace

base::result<void> check_stream(byte_stream& in, std::uint64_t length, std::uint32_t old_size,
                                patch::patch_header& header) {
    std::uint8_t head[patch::header_size];
    if (length < patch::header_size || !read_exact(in, head, patch::header_size))
        return base::error{"shorter than a difference file's header"};
    header = patch::parse_patch_header(head);
    if (!patch::has_patch_magic(header))
        return base::error{"no MDF magic: not a difference file (wrong key or damage)"};
    if (!patch::has_format_version_150(header)) return base::error{"format version is not 1.50"};
    if (header.block_size == 0 || header.block_size > patch::max_block_size)
        return base::error{"block size " + std::to_string(header.block_size) +
                           " is outside 1 to 256"};
    if (header.password_crc != 0)
        return base::error{"has a password; the updater applies files without one"};
    const std::uint64_t bitmap_at = patch::bitmap_offset(header);
    const std::uint64_t bitmap_end = bitmap_at + header.bitmap_length;
    if (bitmap_end > length) return base::error{"texts and bitmap run past the end of the file"};
    if (header.literal_offset < 0 ||
        static_cast<std::uint64_t>(header.literal_offset) < bitmap_end ||
        static_cast<std::uint64_t>(header.literal_offset) > length)
        return base::error{"literal stream offset " + std::to_string(header.literal_offset) +
                           " is out of place"};
    const auto literal_offset = static_cast<std::uint64_t>(header.literal_offset);

    // Every block takes at least its two operation bits. A file whose blocks
    // outnumber its bits relies on the zeros read past the bitmap, which the
    // updater treats as damage.
    if (std::uint64_t{header.block_count} * 2 > std::uint64_t{header.bitmap_length} * 8)
        return base::error{"control bits end too early"};
    const std::string unreadable = "cannot be read to its end";
    if (skip(in, bitmap_at - patch::header_size) != bitmap_at - patch::header_size)
        return base::error{unreadable};
    streamed_bits bits(in, header.bitmap_length);
    const walk_result walk = block_walk(header, bits, old_size).run();
    if (!bits.drain() || skip(in, literal_offset - bitmap_end) != literal_offset - bitmap_end)
        return base::error{unreadable};
    // The literals the blocks take, read as the loop reads them.
    const std::uint64_t literal_length = length - literal_offset;
    const std::uint64_t wanted = std::min(walk.literals, literal_length);
    const std::uint64_t taken = skip(in, wanted);
    if (walk.exhausted) return base::error{"control bits end too early"};
    if (walk.written != header.new_size)
        return base::error{"blocks make " + std::to_string(walk.written) +
                           " bytes, not the new size " + std::to_string(header.new_size)};
    if (walk.old_overrun) return base::error{"blocks read past the end of the old file"};
    if (walk.literals > literal_length || taken < wanted)
        return base::error{"blocks read past the end of the literal stream"};
    if (skip(in, literal_length - taken) != literal_length - taken) return base::error{unreadable};
    return base::success;
}

}  // namespace updzolt::packer::internal
