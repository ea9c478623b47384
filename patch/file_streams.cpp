#include "patch/internal/file_streams.h"

#include <algorithm>
#include <cstring>

#include "patch/crc32.h"
#include "patch/files.h"

namespace updzolt::patch::internal {

// Returns the mapped bytes from position to the end of the current mapping. Moving the mapping
// replaces it, so a span from an earlier call must not be kept.
std::span<const uint8_t> moving_map::at(uint64_t position) {
    if (map_ && position >= start_ && position - start_ < map_.bytes().size()) {
        const auto at = static_cast<std::size_t>(position - start_);
        // A short rest is accepted only when the mapping reaches the end of the file; elsewhere
        // the map moves, so that a caller is not fed a few bytes at a time.
        if (map_.bytes().size() - at >= min_fill_size || start_ + map_.bytes().size() == end_)
            return map_.bytes().subspan(at);
    }
    if (failed_) return {};
    end_ = file_.size();
    if (position >= end_) return {};
    start_ = position - position % moving_map_alignment;
    map_ = base::map_file(
        file_, start_,
        static_cast<std::size_t>(std::min<uint64_t>(moving_map_size, end_ - start_)));
    if (!map_) {
        // One refusal is final: later calls stop at the failed_ test without asking the system
        // again.
        failed_ = true;
        return {};
    }
    return map_.bytes().subspan(static_cast<std::size_t>(position - start_));
}

buffered_input::buffered_input(base::file& file, std::size_t buffer_size)
    : file_(file),
      capacity_(buffer_size),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size)) {}

bool buffered_input::refill() {
    // Reading on where the buffer ends doubles the next read, up to the
    // buffer; a jump elsewhere starts again small, since after a seek only a
    // few blocks may be wanted from there.
    bool sequential = buffer_length_ != 0 && position_ == buffer_start_ + buffer_length_;
    fill_size_ =
        sequential ? std::min(capacity_, fill_size_ * 2) : std::min(capacity_, min_fill_size);
    ++file_reads_;
    buffer_start_ = position_;
    buffer_length_ = file_.read_at(position_, {buffer_.get(), fill_size_});
    return buffer_length_ > 0;
}

std::size_t buffered_input::read(std::span<uint8_t> out) {
    const std::size_t n = out.size();
    std::size_t done = 0;
    while (done < n) {
        bool inside = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_;
        if (!inside && !refill()) break;
        std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
        std::size_t count = std::min(n - done, buffer_length_ - at);
        std::memcpy(out.data() + done, buffer_.get() + at, count);
        done += count;
        position_ += count;
    }
    return done;
}

// Lends the buffered bytes without moving position_; the next refill() overwrites them.
std::span<const uint8_t> buffered_input::peek() {
    bool inside = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_;
    if (!inside && !refill()) return {};
    std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
    return {buffer_.get() + at, buffer_length_ - at};
}

file_old_source::file_old_source(base::file& file, std::size_t window, bool many_seeks)
    : file_(file), beyond_(file), window_capacity_(window), many_seeks_(many_seeks) {}

void file_old_source::make_cache() {
    if (!cache_) cache_ = base::allocate_large_buffer(old_cache_size + new_buffer_size);
}

std::span<uint8_t> file_old_source::new_buffer() {
    if (!new_buffer_.empty()) return new_buffer_;
    if (window_map_) {
        // The cache's memory block is not needed for a window that is all of OLD.
        own_new_buffer_ = std::make_unique_for_overwrite<uint8_t[]>(new_buffer_size);
        new_buffer_ = {own_new_buffer_.get(), new_buffer_size};
    } else {
        make_cache();
        new_buffer_ = cache_.bytes().subspan(old_cache_size, new_buffer_size);
    }
    return new_buffer_;
}

// Each chunk has one possible slot: chunks 3 and old_cache_chunks + 3 both use slot 3 and displace
// each other. The returned slot holds its chunk only until another load reuses it.
const file_old_source::slot& file_old_source::load(uint64_t chunk) {
    const std::size_t index = static_cast<std::size_t>(chunk % old_cache_chunks);
    if (slots_[index].chunk == chunk) return slots_[index];
    make_cache();
    // After the chunk before it (reading on), read ahead into the slots
    // that follow, as far as the end of the cache.
    bool reading_on = chunk > 0 && index > 0 && slots_[index - 1].chunk == chunk - 1;
    (void)read_chunks(chunk, reading_on ? std::min(old_read_ahead, old_cache_chunks - index) : 1);
    return slots_[index];
}

std::size_t file_old_source::read_chunks(uint64_t chunk, std::size_t count) {
    const std::size_t index = static_cast<std::size_t>(chunk % old_cache_chunks);
    ++file_reads_;
    std::size_t got =
        chunk > UINT64_MAX / old_chunk_size
            ? 0
            : file_.read_at(chunk * old_chunk_size, {slot_data(index), count * old_chunk_size});
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t start = k * old_chunk_size;
        slots_[index + k] = {chunk + k, got > start ? std::min(got - start, old_chunk_size) : 0};
    }
    return got;
}

bool file_old_source::map_window(std::size_t capacity, uint32_t& value, uint64_t& offset) {
    window_map_ = base::map_file(file_, 0, capacity);
    if (!window_map_) return false;
    window_data_ = window_map_.bytes().data();
    value = crc32_update(value, {window_data_, capacity});
    offset = capacity;
    window_length_ = capacity;
    return true;
}

bool file_old_source::read_window(std::size_t capacity, uint32_t& value, uint64_t& offset) {
    // Reading in steps that stay in the processor's cache for the CRC.
    constexpr std::size_t step = 256 * 1024;
    try {
        window_ = base::allocate_large_buffer(capacity + new_buffer_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    new_buffer_ = window_.bytes().subspan(capacity, new_buffer_size);
    window_data_ = window_.data();
    while (offset < capacity) {
        const std::size_t want =
            std::min<std::size_t>(step, capacity - static_cast<std::size_t>(offset));
        ++file_reads_;
        const std::size_t got = file_.read_at(offset, window_.bytes().subspan(offset, want));
        value = crc32_update(value, window_.bytes().subspan(offset, got));
        offset += got;
        if (got < want) break;
    }
    window_length_ = static_cast<std::size_t>(offset);
    return true;
}

bool file_old_source::fill_window(uint32_t& value, uint64_t& offset) {
    const uint64_t file_size = file_.size();
    const std::size_t capacity =
        static_cast<std::size_t>(std::min<uint64_t>(file_size, window_capacity_));
    // An empty OLD or a window size of 0 gets no window, and checksum() falls back to the chunk
    // cache.
    if (capacity == 0) return false;
    // For blocks that seek often, a window of a few huge pages or more is
    // read into them where the system offers them: seeks all over a large
    // mapping keep missing the processor's cache of address translations,
    // which costs more than the copy where seeks are many (0.89x the time
    // with 290,000 seeks into 4.5 MB, but 1.05x with 2,400 into 9.4 MB).
    // Mapped, the window costs neither a copy nor fresh memory.
    const bool read_first =
        many_seeks_ && capacity >= huge_window_size && base::huge_pages_offered();
    if ((read_first && read_window(capacity, value, offset)) ||
        map_window(capacity, value, offset)) {
        // Not set when the window was read because its mapping was refused: positions beyond it
        // then go straight to the chunk cache.
        map_beyond_ = true;
        return true;
    }
    // Read where it was not tried first: there it found no memory.
    return !read_first && read_window(capacity, value, offset);
}

uint32_t file_old_source::checksum() {
    uint32_t value = 0;
    uint64_t offset = 0;
    if (fill_window(value, offset)) {
        value = file_crc_from(file_, value, offset);
        // All of OLD is in the window: reads past it are at the end.
        window_is_file_ = offset == window_length_;
        return value;
    }
    // The first chunks are read into their slots, the rest through a
    // buffer small enough to stay in the processor's cache for the CRC.
    make_cache();
    constexpr std::size_t step = 8;  // chunks per read
    for (uint64_t chunk = 0; chunk < old_cache_chunks; chunk += step) {
        std::size_t count = std::min<std::size_t>(step, old_cache_chunks - chunk);
        std::size_t got = read_chunks(chunk, count);
        value = crc32_update(value, {slot_data(static_cast<std::size_t>(chunk)), got});
        offset += got;
        if (got < count * old_chunk_size) return value;
    }
    return file_crc_from(file_, value, offset);
}

std::span<const uint8_t> file_old_source::beyond_window(uint64_t position) {
    return map_beyond_ ? beyond_.at(position) : std::span<const uint8_t>{};
}

std::size_t file_old_source::read(std::span<uint8_t> out) {
    const std::size_t n = out.size();
    std::size_t done = 0;
    if (position_ < window_length_) {
        done = std::min(n, window_length_ - static_cast<std::size_t>(position_));
        std::memcpy(out.data(), window_data_ + position_, done);
        position_ += done;
    }
    while (done < n && !window_is_file_) {
        if (const std::span<const uint8_t> mapped = beyond_window(position_); !mapped.empty()) {
            const std::size_t count = std::min(n - done, mapped.size());
            std::memcpy(out.data() + done, mapped.data(), count);
            done += count;
            position_ += count;
            continue;
        }
        if (map_beyond_ && !beyond_.failed()) break;  // the end of OLD
        const slot& s = load(position_ / old_chunk_size);
        std::size_t at = static_cast<std::size_t>(position_ % old_chunk_size);
        if (at >= s.length) break;
        std::size_t count = std::min(n - done, s.length - at);
        std::memcpy(out.data() + done,
                    slot_data(static_cast<std::size_t>(s.chunk % old_cache_chunks)) + at, count);
        done += count;
        position_ += count;
    }
    return done;
}

old_view file_old_source::view(uint64_t position) {
    if (position < window_length_) return {{window_data_, window_length_}, 0};
    if (window_is_file_) return {};
    if (const std::span<const uint8_t> mapped = beyond_window(position); !mapped.empty())
        return {mapped, position};
    if (map_beyond_ && !beyond_.failed()) return {};  // the end of OLD
    const uint64_t chunk = position / old_chunk_size;
    const slot& first = load(chunk);
    if (position % old_chunk_size >= first.length) return {};
    const std::size_t index = static_cast<std::size_t>(chunk % old_cache_chunks);
    std::size_t size = first.length;
    for (std::size_t k = index + 1; k < old_cache_chunks && size == (k - index) * old_chunk_size;
         ++k) {
        if (slots_[k].chunk != chunk + (k - index)) break;
        size += slots_[k].length;
    }
    return {{slot_data(index), size}, chunk * old_chunk_size};
}

file_literal_source::file_literal_source(base::file& file, int64_t offset)
    : map_(file),
      input_(file),
      position_(offset < 0 ? 0 : static_cast<uint64_t>(offset)),
      empty_(offset < 0) {}

std::size_t file_literal_source::read(std::span<uint8_t> out) {
    const std::size_t n = out.size();
    std::size_t done = 0;
    while (done < n && !empty_) {
        const std::span<const uint8_t> mapped = map_.at(position_);
        if (mapped.empty()) break;
        const std::size_t count = std::min(n - done, mapped.size());
        std::memcpy(out.data() + done, mapped.data(), count);
        done += count;
        position_ += count;
    }
    if (done < n && !empty_ && map_.failed()) {
        input_.seek(position_);
        const std::size_t got = input_.read(out.subspan(done));
        done += got;
        position_ += got;
    }
    return done;
}

std::span<const uint8_t> file_literal_source::peek() {
    if (empty_) return {};
    if (const std::span<const uint8_t> mapped = map_.at(position_); !mapped.empty()) return mapped;
    if (!map_.failed()) return {};  // the end of the file
    input_.seek(position_);
    return input_.peek();
}

file_new_sink::file_new_sink(base::file& file)
    : file_(file), own_buffer_(std::make_unique_for_overwrite<uint8_t[]>(new_buffer_size)) {
    buffer_ = {own_buffer_.get(), new_buffer_size};
}

file_new_sink::file_new_sink(base::file& file, std::span<uint8_t> buffer)
    : file_(file), buffer_(buffer) {}

void file_new_sink::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        std::size_t count = std::min(data.size(), buffer_.size() - length_);
        std::memcpy(buffer_.data() + length_, data.data(), count);
        length_ += count;
        data = data.subspan(count);
        if (buffer_.size() - length_ < new_min_room) write_out();
    }
}

std::span<uint8_t> file_new_sink::room() {
    if (buffer_.size() - length_ < new_min_room) write_out();
    return buffer_.subspan(length_);
}

void file_new_sink::note_failure() {
    if (!failed_) failure_ = base::last_error_text();
    failed_ = true;
}

void file_new_sink::write_out() {
    if (!file_.write_all({buffer_.data(), new_write_size})) note_failure();
    length_ -= new_write_size;
    std::memmove(buffer_.data(), buffer_.data() + new_write_size, length_);
}

bool file_new_sink::flush() {
    if (length_ > 0 && !file_.write_all({buffer_.data(), length_})) note_failure();
    length_ = 0;
    return !failed_;
}

}  // namespace updzolt::patch::internal
