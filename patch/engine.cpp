#include "patch/engine.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "base/file.h"
#include "base/mapped_file.h"
#include "patch/apply.h"
#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/files.h"
#include "patch/format.h"
#include "patch/internal/file_streams.h"
#include "patch/secret_memory.h"

namespace updzolt::patch {

namespace {

using base::file;

// Compares two paths as texts, taking the letters a to z as A to Z.
bool same_path_text(const char* a, const char* b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (upper(*a) != upper(*b)) return false;
    }
    return *a == *b;
}

// Reads the 128-byte header; a file cut short reads as zeros past its end.
patch_header read_header(file& diff) {
    std::array<uint8_t, header_size> raw{};
    std::size_t got = diff.read_at(0, raw);
    return parse_patch_header(std::span<const uint8_t>(raw.data(), got));
}

// Marks an application as under way for as long as it lives.
class busy_guard {
  public:
    explicit busy_guard(bool& busy) : busy_(busy) { busy_ = true; }
    ~busy_guard() { busy_ = false; }
    busy_guard(const busy_guard&) = delete;
    busy_guard& operator=(const busy_guard&) = delete;

  private:
    bool& busy_;
};

// Whether the blocks of a difference file may seek often: a block takes 2
// control bits, a seek 24 more and a mix one more for each of its bytes, so
// a bitmap of 6 bits a block or more leaves room for a seek every sixth
// block.
bool same_open_file(const file& a, const file& b) {
    const auto x = a.info();
    const auto y = b.info();
    return x && y && x->identity == y->identity;
}

bool many_seeks_likely(const patch_header& header) {
    return uint64_t{header.bitmap_length} * 8 >= uint64_t{header.block_count} * 6;
}

// OLD's checksum through the stream that the blocks will read, which then
// holds OLD's first part; without memory for it, through a plain read (the
// stream is made again for the blocks). An OLD that cannot be opened counts
// as checksum 0, as with file_crc.
uint32_t old_checksum(file& old, bool many_seeks,
                      std::unique_ptr<internal::file_old_source>& source) {
    if (!old) return 0;
    try {
        source = std::make_unique<internal::file_old_source>(old, internal::seek_window_size,
                                                             many_seeks);
        return source->checksum();
    } catch (const std::bad_alloc&) {
        source.reset();
        return file_crc(old);
    }
}

// The unmasked bitmap of a difference file. Without a password it is used
// as the file holds it, mapped: neither copied nor given fresh memory;
// otherwise, or where it cannot be mapped, it is read and unmasked. Either
// way a part that cannot be read gives zero bytes, as a file cut short does.
class bitmap_bytes {
  public:
    // False when there is no memory for it.
    bool load(file& diff, const patch_header& header, uint8_t key) {
        const uint64_t offset = bitmap_offset(header);
        if (key == 0) mapped_ = base::map_file(diff, offset, header.bitmap_length);
        if (mapped_) {
            bits_ = mapped_.bytes();
            return true;
        }
        // bitmap_length was checked against the file's size, so this block
        // is never larger than the difference file.
        read_.reset(new (std::nothrow) uint8_t[header.bitmap_length]);
        if (!read_) return false;
        std::span<uint8_t> bits(read_.get(), header.bitmap_length);
        const std::size_t got = diff.read_at(offset, bits);
        std::fill(bits.begin() + static_cast<std::ptrdiff_t>(got), bits.end(), uint8_t{0});
        unmask_bitmap(bits, key);
        bits_ = bits;
        return true;
    }
    std::span<const uint8_t> bits() const { return bits_; }

  private:
    base::mapped_file mapped_;
    std::unique_ptr<uint8_t[]> read_;
    std::span<const uint8_t> bits_;
};

}  // namespace

struct patch_engine::open_files {
    file diff;
    file old;
    std::unique_ptr<internal::file_old_source> old_source;
    file out;
    patch_header header;
};

patch_engine::~patch_engine() {
    // Leave no password behind in freed memory.
    wipe_memory(password_.data(), password_.size());
}

template <typename Apply>
patch_result::code patch_engine::guarded(Apply apply) {
    if (busy_) return finish(patch_result::busy);
    last_result_ = patch_result::ok;
    last_write_failure_.clear();
    try {
        return finish(apply());
    } catch (const std::bad_alloc&) {
        return finish(patch_result::out_of_memory);
    }
}

patch_result::code patch_engine::apply_patch(const char* diff_path, const char* old_path,
                                             const char* new_path) {
    return guarded([&] { return check_and_apply(diff_path, old_path, new_path); });
}

patch_result::code patch_engine::apply_patch(const base::file& diff, const base::file& old_file,
                                             const base::file& new_file) {
    return guarded([&] { return check_and_apply(diff, old_file, new_file); });
}

// The checks of the header and the password.
patch_result::code patch_engine::check_header(open_files& files) {
    using namespace patch_result;
    const patch_header& header = files.header = read_header(files.diff);
    if (code result = check_patch_header(header, files.diff.size()); result != ok) return result;
    if (header.password_crc == 0) password_.fill('\0');
    if (!password_matches(header, password_.data())) return wrong_password;
    return ok;
}

patch_result::code patch_engine::check_and_apply(const char* diff_path, const char* old_path,
                                                 const char* new_path) {
    using namespace patch_result;
    open_files files;
    files.diff = base::open_regular(diff_path).value_or(base::file());
    if (!files.diff) return cannot_open_diff;
    if (code result = check_header(files); result != ok) return result;
    const patch_header& header = files.header;

    if (file_crc(new_path) == header.new_crc) return already_patched;
    if (!base::entry_exists(old_path)) return cannot_open_old;
    // OLD's first part is read once for its checksum and the blocks.
    files.old = base::open_regular(old_path).value_or(base::file());
    if (old_checksum(files.old, many_seeks_likely(header), files.old_source) != header.old_crc)
        return wrong_old;
    if (!files.old) return cannot_open_old;
    // Creating NEW empties it: it must be neither OLD (by its name, or by
    // another path to the same file) nor the difference file being read.
    if (same_path_text(new_path, old_path) || base::same_file(new_path, old_path)) return same_file;
    if (base::same_file(new_path, diff_path)) return cannot_create_new;
    // NEW is a file of its own, created afresh: a name in the way (a link
    // planted by someone else among them) is removed, never written through.
    files.out = base::create_exclusive(new_path);
    if (!files.out) return cannot_create_new;
    return build_and_prove(files);
}

patch_result::code patch_engine::check_and_apply(const base::file& diff, const base::file& old_file,
                                                 const base::file& new_file) {
    using namespace patch_result;
    // Handles of the engine's own, closed when it is done; the caller's stay.
    open_files files;
    files.diff = diff.duplicate();
    if (!files.diff) return cannot_open_diff;
    if (code result = check_header(files); result != ok) return result;
    const patch_header& header = files.header;

    files.out = new_file.duplicate();
    if (files.out && file_crc(files.out) == header.new_crc) return already_patched;
    files.old = old_file.duplicate();
    if (!files.old) return cannot_open_old;
    if (old_checksum(files.old, many_seeks_likely(header), files.old_source) != header.old_crc)
        return wrong_old;
    if (files.out && same_open_file(files.out, files.old)) return same_file;
    if (!files.out || same_open_file(files.out, files.diff)) return cannot_create_new;
    return build_and_prove(files);
}

patch_result::code patch_engine::build_and_prove(open_files& files) {
    using namespace patch_result;
    const patch_header& header = files.header;
    code result = build_new(files);
    // OLD's window is given back before NEW is read: the two are never in
    // memory at once.
    files.old_source.reset();
    files.old.close();
    files.diff.close();
    // NEW is proven by reading it back through its own handle before its
    // times are set, so that the read does not change the access time. A
    // failure to set the times does not change the result.
    if (result == ok && file_crc(files.out) != header.new_crc) result = new_corrupted;
    (void)files.out.set_times(header.access_time, header.modify_time);
    if (!files.out.close() && result == ok) result = new_corrupted;
    return result;
}

patch_result::code patch_engine::build_new(open_files& files) {
    const patch_header& header = files.header;
    const uint8_t key = bitmap_key(password_.data());
    if (header.bitmap_length == 0) return patch_result::out_of_memory;
    bitmap_bytes bitmap;
    if (!bitmap.load(files.diff, header, key)) return patch_result::out_of_memory;
    busy_guard busy(busy_);

    if (!files.old_source)
        files.old_source = std::make_unique<internal::file_old_source>(files.old);
    internal::file_literal_source literals(files.diff, header.literal_offset);
    internal::file_new_sink sink(files.out, files.old_source->new_buffer());
    progress_hook progress{interval_, [this] {
                               // A copy, so that the callback may replace itself.
                               if (progress_callback call = callback_) call();
                           }};
    block_loop_result loop =
        run_block_loop(header, bitmap.bits(), *files.old_source, literals, sink, progress);
    if (!sink.flush()) last_write_failure_ = sink.failure();
    if (loop.status == block_loop_status::bad_block_size) return patch_result::invalid_diff;
    return patch_result::ok;
}

void patch_engine::set_progress_callback(progress_callback callback, uint32_t interval) {
    callback_ = std::move(callback);
    interval_ = interval;
}

void patch_engine::set_password(const char* text) {
    password_.fill('\0');
    for (std::size_t i = 0; i + 1 < password_.size() && text[i] != '\0'; ++i)
        password_[i] = text[i];
}

}  // namespace updzolt::patch
